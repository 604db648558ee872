// The expanded-memory pool over the emulated manager.
#include "dupscan/pools/emspool.h"

#include <gtest/gtest.h>

#include <vector>

#include "dupscan/dos/emm.h"
#include "dupscan/dos/emscodes.h"
#include "dupscan/dos/memmgr.h"
#include "dupscan/pools/ems.h"

namespace {

class EmsPoolTest : public ::testing::Test {
protected:
    // Runs before a test builds its pool, because the pool's limits depend on the manager it
    // finds.
    void SetUp() override { dos::memory_managers_install(512, 0); } // 32 pages
    void TearDown() override { dos::memory_managers_reset(); }

    // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a
    // value. After a failure the caller still gets the buffer.
    POOLBUF alloc(EmsPool& pool, POOLSIZE size) {
        POOLBUF mb;
        mb.size = size;
        EXPECT_EQ(pool.Alloc(mb), 0) << size;
        return mb;
    }
    // The block's bytes as the manager holds them.
    uint8_t* bytes(const POOLBUF& mb, int logical = 0) {
        // Goes past the pool to the manager's own page, so that a test can also see bytes outside
        // a transfer.
        return dos::installed_emm()->page(uint16_t(mb.pid), uint16_t(logical));
    }
};

// Sizes are rounded up to pages of 16384 bytes: one byte more than a page takes a second one, and
// a single byte still takes a whole one.
TEST_F(EmsPoolTest, BlockTakesWholePages) {
    const struct {
        POOLSIZE size;
        uint16_t pages;
    } rows[] = {{16384, 1}, {16385, 2}, {1, 1}, {16256, 1}};
    EmsPool pool(2147483647, 1, 2147483647);
    for (const auto& t : rows) {
        POOLBUF mb = alloc(pool, t.size);
        EXPECT_EQ(EMSPagesOfHandle(mb.pid), t.pages) << t.size;
        EXPECT_EQ(pool.Free(mb), 0);
    }
}

TEST_F(EmsPoolTest, NamesLimitsAndCounters) {
    EmsPool pool(2147483647, 1, 2147483647);
    EXPECT_STREQ(pool.Name(), "EMS");
    EXPECT_EQ(pool.Type(), 'e');
    EXPECT_EQ(pool.Error(), POOLERR_NONE);
    EXPECT_EQ(pool.Avail(), 32u * 16384);
    EXPECT_EQ(pool.Total(), 32u * 16384);
    POOLBUF mb = alloc(pool, 20000);
    // Used counts the bytes asked for, while Avail falls by whole pages: 20000 bytes take 2 of the
    // 32.
    EXPECT_EQ(pool.Used(), 20000u);
    EXPECT_EQ(pool.Buffers(), 1);
    EXPECT_EQ(pool.Avail(), 30u * 16384);
    EXPECT_EQ(pool.Total(), 32u * 16384);
    EXPECT_EQ(pool.Free(mb), 0);
    EXPECT_EQ(mb.pid, -1);
    // The first Free set the id to -1, so the second has no block to release and the counters drop
    // just once.
    EXPECT_EQ(pool.Free(mb), -1);
    EXPECT_EQ(pool.Used(), 0u);
    EXPECT_EQ(pool.Buffers(), 0);
}

TEST_F(EmsPoolTest, FailedAllocationsKeepTheManagersStatus) {
    EmsPool pool(2147483647, 1, 2147483647);
    POOLBUF mb;
    // More than the 32 pages of the whole machine, which gets a different status from a request
    // that merely exceeds the free pages.
    mb.size = 33 * 16384;
    EXPECT_EQ(pool.Alloc(mb), -1);
    EXPECT_EQ(pool.Error(), EMSERR_TOOMANY);
    EXPECT_EQ(mb.pid, -1);
    POOLBUF big = alloc(pool, 31 * 16384);
    // With 31 pages held one is left, so a request for two fails for want of free pages.
    mb.size = 2 * 16384;
    EXPECT_EQ(pool.Alloc(mb), -1);
    EXPECT_EQ(pool.Error(), EMSERR_NOTENOUGH);
    mb.size = 0xFFFF0001u; // more pages than a 16-bit count holds
    // The first pool's limit of 2147483647 would refuse this size by itself. With the limit
    // raised, the request gets as far as the page count, 262141.
    EmsPool wide(0xFFFFFFFFu, 1, 0xFFFFFFFFu);
    EXPECT_EQ(wide.Alloc(mb), -1);
    EXPECT_EQ(wide.Error(), EMSERR_TOOMANY);
    // Below the minimum block size of 1, so the pool refuses it with its own code.
    mb.size = 0;
    EXPECT_EQ(pool.Alloc(mb), -1);
    EXPECT_EQ(pool.Error(), POOLERR_REFUSED);
    pool.Free(big);
}

TEST_F(EmsPoolTest, OddLengthsLeaveTheNeighbouringBytesAlone) {
    EmsPool pool(2147483647, 1, 2147483647);
    POOLBUF mb = alloc(pool, 16384);
    // A known background value makes any byte written outside the range show up.
    for (int i = 0; i < 16384; ++i)
        bytes(mb)[i] = 0x11;

    // Covers bytes 100 to 102, so 99 and 103 must keep the background.
    unsigned char three[3] = {1, 2, 3};
    ASSERT_EQ(pool.Write(three, 100, 3, mb), 0);
    EXPECT_EQ(bytes(mb)[99], 0x11);
    EXPECT_EQ(bytes(mb)[102], 3);
    EXPECT_EQ(bytes(mb)[103], 0x11);
    unsigned char back[4] = {9, 9, 9, 9};
    ASSERT_EQ(pool.Read(back, 100, 3, mb), 0);
    EXPECT_EQ(back[2], 3);
    EXPECT_EQ(back[3], 9);

    // Up to the very last byte of the block: the 2-byte transfer moves back.
    ASSERT_EQ(pool.Write(three, 16381, 3, mb), 0);
    EXPECT_EQ(bytes(mb)[16380], 0x11);
    EXPECT_EQ(bytes(mb)[16383], 3);
    unsigned char one = 7;
    // The pair moved back covers 16382 and 16383, so the 2 written before at 16382 has to survive.
    ASSERT_EQ(pool.Write(&one, 16383, 1, mb), 0);
    EXPECT_EQ(bytes(mb)[16382], 2);
    EXPECT_EQ(bytes(mb)[16383], 7);
    unsigned char last[3] = {};
    ASSERT_EQ(pool.Read(last, 16381, 3, mb), 0);
    EXPECT_EQ(last[2], 7);
    // Offset 16384 is the start of page 1, and the block has page 0 alone.
    EXPECT_EQ(pool.Read(&one, 16384, 1, mb), -1);
    EXPECT_EQ(pool.Error(), EMSERR_NOPAGE);
    pool.Free(mb);
}

// The block of 100 bytes owns a full page. A write ending at 16200 fits in it, while one ending at
// 16500 crosses into a page the handle lacks.
TEST_F(EmsPoolTest, TransfersAreBoundByPagesNotBySize) {
    EmsPool pool(2147483647, 1, 2147483647);
    POOLBUF mb = alloc(pool, 100);
    unsigned char buf[200] = {};
    EXPECT_EQ(pool.Write(buf, 16000, 200, mb), 0);
    EXPECT_EQ(pool.Write(buf, 16300, 200, mb), -1);
    EXPECT_EQ(pool.Error(), EMSERR_NOPAGE);
    // A null buffer is refused before the manager is called, so the error byte still shows the
    // failure before it.
    EXPECT_EQ(pool.Read(nullptr, 0, 2, mb), -1);
    EXPECT_EQ(pool.Error(), EMSERR_NOPAGE); // unchanged
    POOLBUF none;
    EXPECT_EQ(pool.Read(buf, 0, 2, none), -1);
    pool.Free(mb);
}

TEST(EmsPoolWithoutManager, JoinsWithZeroLimits) {
    dos::memory_managers_install(0, 0);
    EmsPool pool(2147483647, 1, 2147483647);
    EXPECT_EQ(pool.Error(), POOLERR_NONE);
    EXPECT_EQ(pool.MaxSum(), 0u);
    EXPECT_EQ(pool.Avail(), 0u);
    EXPECT_EQ(pool.Total(), 0u);
    POOLBUF mb;
    // Even the smallest size allowed by the constructor's arguments is refused, because the limits
    // are zero without a manager.
    for (POOLSIZE size : {1u, 16384u}) {
        mb.size = size;
        EXPECT_EQ(pool.Alloc(mb), -1);
        EXPECT_EQ(pool.Error(), POOLERR_REFUSED);
    }
    dos::memory_managers_reset();
}

} // namespace
