// The XMS calls and the extended-memory pool over the emulated driver.
#include "dupscan/pools/xmspool.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dupscan/dos/memmgr.h"
#include "dupscan/dos/xmscodes.h"
#include "dupscan/dos/xmsdriver.h"
#include "dupscan/pools/xms.h"

namespace {

// The tests run the XMS calls and the pool against an emulated driver that the fixture installs
// with 128 KB and removes after each test, so the expected figures are what is left of 128. Blocks
// are taken through the pool, while bytes and kb look them up in the driver by handle. A transfer
// is thereby checked against the stored memory and not against the pool's own account of it.
class XmsPoolTest : public ::testing::Test {
protected:
    void SetUp() override { dos::memory_managers_install(0, 128); }
    void TearDown() override { dos::memory_managers_reset(); }

    POOLBUF alloc(XmsPool& pool, POOLSIZE size) {
        POOLBUF mb;
        mb.size = size;
        EXPECT_EQ(pool.Alloc(mb), 0) << size;
        return mb;
    }
    uint8_t* bytes(const POOLBUF& mb) { return dos::installed_xms()->block(uint16_t(mb.pid)); }
    uint32_t kb(const POOLBUF& mb) {
        return dos::installed_xms()->block_size(uint16_t(mb.pid)) / 1024;
    }
};

// The driver reads the record by fixed offsets. With default alignment two padding bytes would
// follow each handle and push dst from 10 to 12.
TEST_F(XmsPoolTest, MoveRecordIsSixteenPackedBytes) {
    EXPECT_EQ(offsetof(XMSTRANSFER, src), 4u);
    EXPECT_EQ(offsetof(XMSTRANSFER, dst), 10u);
    EXPECT_EQ(offsetof(XMSTRANSFER, dst.loc), 12u);
}

TEST_F(XmsPoolTest, LibraryCalls) {
    ASSERT_EQ(XMSInst(), 0);
    EXPECT_NE(xms_call_adr, 0u);
    EXPECT_EQ(XMSVersion(), XMS_VERSION30);
    EXPECT_EQ(XMSTotal(), 128);
    EXPECT_EQ(XMSAvail(), 128);
    int h = XMSAlloc(2);
    ASSERT_GT(h, 0);
    unsigned char out[4] = {1, 2, 3, 4}, in[4] = {};
    // The block is 2 KB, so offset 2046 with 2 bytes ends exactly at 2048, its last byte.
    EXPECT_EQ(XMSSave(h, out, 2046, 2), 0);
    EXPECT_EQ(XMSSave(h, out, 0, 3), 1);
    EXPECT_EQ(xmserr, XMSERR_BADLENGTH);
    EXPECT_EQ(XMSLoad(h, in, 2046, 2), 0);
    EXPECT_EQ(std::memcmp(in, out, 2), 0);
    // 2046 + 4 = 2050 runs past the 2048 bytes; the driver reports this with the same code as an
    // odd length.
    EXPECT_EQ(XMSLoad(h, in, 2046, 4), 1);
    EXPECT_EQ(xmserr, XMSERR_BADLENGTH);
    EXPECT_EQ(XMSLoad(h, nullptr, 0, 2), 1);
    EXPECT_EQ(XMSRequest(0xFFFF), 0);
    EXPECT_EQ(XMSRelease(), 0);
    EXPECT_EQ(XMSRelease(), 1);
    EXPECT_EQ(xmserr, XMSERR_HMANOTTAKEN);
    // The function number travels in AH, hence the shift. DX returns the total free memory: 128 KB
    // less the 2 KB still held.
    unsigned ax = XMSFN_QUERYFREE << 8, dx = 0;
    XMSCALL(nullptr, &ax, nullptr, nullptr, &dx);
    EXPECT_EQ(dx, 126u);
    XMSFree(h);
    EXPECT_EQ(xmserr, XMSERR_NONE);
    XMSFree(h);
    EXPECT_EQ(xmserr, XMSERR_BADHANDLE);
}

// The size is made even first, then rounded up to KB: 1025 becomes 1026 and needs 2, 1023 becomes
// 1024 and fits in 1.
TEST_F(XmsPoolTest, BlockTakesWholeKilobytesOfItsEvenSize) {
    const struct {
        POOLSIZE size;
        uint32_t kb;
    } rows[] = {{1024, 1}, {1025, 2}, {1023, 1}, {16256, 16}};
    XmsPool pool(2147483647, 1, 2147483647);
    for (const auto& t : rows) {
        POOLBUF mb = alloc(pool, t.size);
        EXPECT_EQ(kb(mb), t.kb) << t.size;
        EXPECT_EQ(pool.Free(mb), 0);
    }
}

TEST_F(XmsPoolTest, NamesLimitsAndErrors) {
    XmsPool pool(2147483647, 1, 2147483647);
    EXPECT_STREQ(pool.Name(), "XMS");
    EXPECT_EQ(pool.Type(), 'x');
    EXPECT_EQ(pool.Error(), POOLERR_NONE);
    POOLBUF mb = alloc(pool, 100 * 1024);
    EXPECT_EQ(pool.Avail(), 28u * 1024);
    EXPECT_EQ(pool.Total(), 28u * 1024); // the free memory
    EXPECT_EQ(pool.Used(), 100u * 1024);
    POOLBUF more;
    more.size = 29 * 1024;
    EXPECT_EQ(pool.Alloc(more), -1);
    EXPECT_EQ(pool.Error(), XMSERR_NOMEMORY);
    // Made even this is 0xFFFFFC02, or 4194304 KB. Adding 1023 in 32 bits would wrap, and the KB
    // count cut to 16 bits would be 0, so the refusal must come before either can pass as a small
    // request.
    more.size = 0xFFFFFC01u;
    XmsPool wide(0xFFFFFFFFu, 1, 0xFFFFFFFFu);
    EXPECT_EQ(wide.Alloc(more), -1);
    EXPECT_EQ(wide.Error(), XMSERR_NOMEMORY);
    unsigned char buf[4] = {};
    EXPECT_EQ(pool.Read(buf, 100 * 1024 - 2, 4, mb), -1);
    EXPECT_EQ(pool.Error(), XMSERR_BADLENGTH);
    // The null buffer is turned down without touching the error byte, which still holds the code
    // of the read before.
    EXPECT_EQ(pool.Write(nullptr, 0, 2, mb), -1);
    EXPECT_EQ(pool.Error(), XMSERR_BADLENGTH); // unchanged
    EXPECT_EQ(pool.Free(mb), 0);
    EXPECT_EQ(pool.Error(), POOLERR_NONE);
    EXPECT_EQ(pool.Buffers(), 0);
    EXPECT_EQ(pool.Read(buf, 0, 2, mb), -1);
}

// Five bytes at offset 10 cover 10 to 14. The 0x11 fill shows whether the 2-byte transfer for the
// odd tail spills into byte 15.
TEST_F(XmsPoolTest, OddLengthsLeaveTheNeighbouringBytesAlone) {
    XmsPool pool(2147483647, 1, 2147483647);
    POOLBUF mb = alloc(pool, 1024);
    std::memset(bytes(mb), 0x11, 1024);
    unsigned char five[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(pool.Write(five, 10, 5, mb), 0);
    EXPECT_EQ(bytes(mb)[9], 0x11);
    EXPECT_EQ(bytes(mb)[14], 5);
    EXPECT_EQ(bytes(mb)[15], 0x11);
    unsigned char back[6] = {9, 9, 9, 9, 9, 9};
    ASSERT_EQ(pool.Read(back, 10, 5, mb), 0);
    EXPECT_EQ(std::memcmp(back, five, 5), 0);
    EXPECT_EQ(back[5], 9);

    // Up to the very last byte of the block.
    ASSERT_EQ(pool.Write(five, 1019, 5, mb), 0);
    EXPECT_EQ(bytes(mb)[1018], 0x11);
    EXPECT_EQ(bytes(mb)[1023], 5);
    unsigned char one = 0;
    ASSERT_EQ(pool.Read(&one, 1023, 1, mb), 0);
    EXPECT_EQ(one, 5);
    one = 8;
    // A lone byte at 1023 has no room for a pair starting there, so the pair has to include 1022,
    // whose 4 must survive.
    ASSERT_EQ(pool.Write(&one, 1023, 1, mb), 0);
    EXPECT_EQ(bytes(mb)[1022], 4);
    EXPECT_EQ(bytes(mb)[1023], 8);
    pool.Free(mb);
}

// This stands outside the fixture because it needs an install with no extended memory, and so it
// must reset the managers itself.
TEST(XmsPoolWithoutDriver, ReportsNoDriver) {
    dos::memory_managers_install(0, 0);
    XmsPool pool(2147483647, 1, 2147483647);
    EXPECT_EQ(pool.Error(), XMSNODRIVER);
    EXPECT_EQ(pool.MaxSum(), 0u);
    EXPECT_EQ(pool.Avail(), 0u);
    EXPECT_EQ(XMSAvail(), 0);
    EXPECT_EQ(XMSAlloc(1), -1);
    dos::memory_managers_reset();
}

} // namespace
