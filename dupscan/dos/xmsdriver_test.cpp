// The emulated XMS driver, found through 2Fh and called at its entry point.
#include "dupscan/dos/xmsdriver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dupscan/dos/memmgr.h"
#include "dupscan/dos/xmscodes.h"

namespace dos {
namespace {

// Drives the emulated driver the way a DOS program would: SetUp installs it, asks the multiplex
// interrupt for its entry point, and keeps that far pointer for every later call. The helpers
// leave the returned registers in r, so a test must read BL or DX before it makes the next call.
// TearDown resets the managers, so handles and memory taken by one test don't carry over to the
// next.
class Xms : public ::testing::Test {
protected:
    void SetUp() override {
        memory_managers_install(0, 64);
        REGS q{};
        SREGS qs{};
        q.x.ax = XMSMUX_ENTRY;
        int86x(multiplex_interrupt, &q, &q, &qs);
        entry = MK_FP(qs.es, q.x.bx);
    }
    void TearDown() override { memory_managers_reset(); }

    // Calls function ah with DX; returns AX.
    uint16_t call(uint8_t ah, uint16_t dx = 0) {
        r = REGS{};
        r.h.ah = ah;
        r.x.dx = dx;
        // Checks only that the far call was carried out; a refused function shows as AX 0 with its
        // code in BL.
        EXPECT_TRUE(farcall(entry, r, s));
        return r.x.ax;
    }
    uint16_t alloc(uint16_t kb) {
        EXPECT_EQ(call(XMSFN_ALLOCATE, kb), 1);
        return r.x.dx;
    }
    // Function 0Bh on a 16-byte record laid out by hand.
    uint8_t move(uint32_t len, uint16_t sh, uint32_t sl, uint16_t dh, uint32_t dl) {
        uint8_t rec[16];
        // The fields are packed at offsets 0, 4, 6, 10 and 12; a naturally aligned struct would
        // put the source offset at 8. Handle 0 stands for conventional memory, and its offset
        // field then holds a far pointer.
        std::memcpy(rec, &len, 4);
        std::memcpy(rec + 4, &sh, 2);
        std::memcpy(rec + 6, &sl, 4);
        std::memcpy(rec + 10, &dh, 2);
        std::memcpy(rec + 12, &dl, 4);
        farptr at = host_farptr(rec);
        r = REGS{};
        r.h.ah = XMSFN_MOVE;
        s.ds = FP_SEG(at);
        r.x.si = FP_OFF(at);
        farcall(entry, r, s);
        return r.x.ax ? 0 : r.h.bl;
    }

    farptr entry = 0;
    REGS r{};
    SREGS s{};
};

TEST_F(Xms, MultiplexAnswersInstalledAndPassesOtherCallsOn) {
    REGS q{};
    q.x.ax = XMSMUX_INSTALLED;
    int86(multiplex_interrupt, &q, &q);
    EXPECT_EQ(q.h.al, XMSMUX_PRESENT);
    q.x.ax = 0x1600;
    int86(multiplex_interrupt, &q, &q);
    EXPECT_EQ(q.x.ax, 0x1600);
    EXPECT_EQ(call(XMSFN_VERSION), XMS_VERSION30);
}

TEST_F(Xms, FreeMemoryFollowsAllocation) {
    call(XMSFN_QUERYFREE);
    EXPECT_EQ(r.x.ax, 64);
    EXPECT_EQ(r.x.dx, 64);
    uint16_t h = alloc(40);
    call(XMSFN_QUERYFREE);
    EXPECT_EQ(r.x.dx, 24);
    // The driver's functions count in KB, block_size in bytes.
    EXPECT_EQ(installed_xms()->block_size(h), 40u * 1024);
    EXPECT_EQ(call(XMSFN_FREE, h), 1);
    call(XMSFN_QUERYFREE);
    EXPECT_EQ(r.x.dx, 64);
}

TEST_F(Xms, ErrorCodes) {
    uint16_t h = alloc(1);
    uint8_t buf[4096];
    uint32_t conv = host_farptr(buf);
    struct row {
        const char* what;
        uint8_t error;
        uint8_t got;
    };
    // The moves run here, in row order, as the initializers are evaluated. Block h has 1024 bytes:
    // 1022 + 4 = 1026 overruns and is a length error because the offset itself is inside, while
    // 1022 + 2 = 1024 just fits.
    const row rows[] = {
        {"odd length", XMSERR_BADLENGTH, move(3, 0, conv, h, 0)},
        {"bad source handle", XMSERR_BADSRCHANDLE, move(2, 99, 0, 0, conv)},
        {"bad destination handle", XMSERR_BADDSTHANDLE, move(2, 0, conv, 99, 0)},
        {"source offset past the block", XMSERR_BADSRCOFFSET, move(2, h, 1025, 0, conv)},
        {"destination offset past the block", XMSERR_BADDSTOFFSET, move(2, 0, conv, h, 1025)},
        {"move running past the block", XMSERR_BADLENGTH, move(4, 0, conv, h, 1022)},
        {"unmapped conventional address", XMSERR_BADSRCOFFSET, move(2, 0, MK_FP(0xFFFF, 0), h, 0)},
        {"move ending at the last byte", XMSERR_NONE, move(2, 0, conv, h, 1022)},
    };
    for (const row& t : rows)
        EXPECT_EQ(t.got, t.error) << t.what;
    // h still holds 1 KB of the 64, so a request for all 64 must fail.
    EXPECT_EQ(call(XMSFN_ALLOCATE, 64), 0);
    EXPECT_EQ(r.h.bl, XMSERR_NOMEMORY);
    EXPECT_EQ(call(XMSFN_FREE, 555), 0);
    EXPECT_EQ(r.h.bl, XMSERR_BADHANDLE);
    EXPECT_EQ(call(0x0C), 0);
    EXPECT_EQ(r.h.bl, XMSERR_NOTIMPLEMENTED);
    // Has to precede the requests below, since it expects the HMA to be free.
    EXPECT_EQ(call(XMSFN_RELEASEHMA), 0);
    EXPECT_EQ(r.h.bl, XMSERR_HMANOTTAKEN);
    EXPECT_EQ(call(XMSFN_REQUESTHMA, 0xFFFF), 1);
    EXPECT_EQ(call(XMSFN_REQUESTHMA, 0xFFFF), 0);
    EXPECT_EQ(r.h.bl, XMSERR_HMAINUSE);
}

TEST_F(Xms, MovesBetweenConventionalMemoryAndBlocks) {
    uint16_t a = alloc(2);
    uint16_t b = alloc(2);
    uint8_t out[6] = {1, 2, 3, 4, 5, 6}, in[6] = {};
    ASSERT_EQ(move(6, 0, host_farptr(out), a, 1000), 0);
    ASSERT_EQ(move(6, a, 1000, b, 2040), 0); // across a KB boundary, block to block
    ASSERT_EQ(move(6, b, 2040, 0, host_farptr(in)), 0);
    EXPECT_EQ(std::memcmp(in, out, 6), 0);
    // Bytes 1 2 3 4 go two places up; a naive ascending byte copy would reread its own output and
    // leave 1 2 1 2 1 2.
    ASSERT_EQ(move(4, a, 1000, a, 1002), 0); // overlapping, as if through a buffer
    EXPECT_EQ(std::memcmp(installed_xms()->block(a) + 1000, "\1\2\1\2\3\4", 6), 0);
}

TEST_F(Xms, GrantsAtMost4096Handles) {
    // Empty blocks use up handles but no memory, so the handle limit is reached first.
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(call(XMSFN_ALLOCATE, 0), 1) << i;
    EXPECT_EQ(call(XMSFN_ALLOCATE, 0), 0);
    EXPECT_EQ(r.h.bl, XMSERR_NOHANDLE);
}

TEST_F(Xms, A20Line) {
    // AX carries the line's state here, so 0 means off, not failure.
    EXPECT_EQ(call(XMSFN_QUERYA20), 0);
    call(XMSFN_LOCALENABLE);
    EXPECT_EQ(call(XMSFN_QUERYA20), 1);
    call(XMSFN_LOCALDISABLE);
    EXPECT_EQ(call(XMSFN_QUERYA20), 0);
    call(XMSFN_GLOBALENABLE);
    EXPECT_EQ(call(XMSFN_QUERYA20), 1);
}

} // namespace
} // namespace dos
