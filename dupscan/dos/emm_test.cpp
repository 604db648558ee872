// The emulated EMS manager, driven through interrupt 67h as a program would.
#include "dupscan/dos/emm.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dupscan/dos/emscodes.h"
#include "dupscan/dos/memmgr.h"

namespace dos {
namespace {

// Drives the manager with registers loaded as a program would, on a 16-page machine set up afresh
// for each test. call() leaves its results in r, where a test must read them before the next call,
// including the one hidden in frame(), overwrites them. The tests follow page counts, status
// codes, handle reuse and what the frame shows, comparing host addresses to tell whether a
// physical page has changed its memory.
class Emm : public ::testing::Test {
protected:
    void SetUp() override { memory_managers_install(256, 0); } // 16 pages
    void TearDown() override { memory_managers_reset(); }

    // Calls function ah; returns the status in AH.
    uint8_t call(uint8_t ah, uint16_t bx = 0, uint16_t dx = 0, uint8_t al = 0) {
        // Clears what the previous call left, so a register not passed here reaches the manager as
        // 0.
        r = REGS{};
        r.h.ah = ah;
        r.h.al = al;
        r.x.bx = bx;
        r.x.dx = dx;
        int86x(EMS_INT, &r, &r, &s);
        return r.h.ah;
    }
    uint16_t alloc(uint16_t pages) {
        EXPECT_EQ(call(EMSFN_ALLOCATE, pages), EMSERR_NONE);
        return r.x.dx;
    }
    uint8_t* frame(int physical) {
        call(EMSFN_FRAME);
        // Physical page 3 starts at offset 49152, so all four pages fit the 16-bit offset of one
        // segment.
        return farptr_host(MK_FP(r.x.bx, uint16_t(physical * 16384)));
    }

    REGS r{};
    SREGS s{};
};

TEST_F(Emm, DeviceHeaderNamesTheManagerAtOffset10OfTheVectorSegment) {
    // Takes only the segment from the vector; its offset leads to the entry point, not to the
    // header.
    const uint8_t* name = farptr_host(MK_FP(FP_SEG(getvect(EMS_INT)), 10));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::memcmp(name, "EMMXXXX0", 8), 0);
    EXPECT_EQ(call(EMSFN_STATUS), EMSERR_NONE);
    EXPECT_EQ(call(EMSFN_VERSION), EMSERR_NONE);
    EXPECT_EQ(r.h.al, EMS_VERSION40);
    call(EMSFN_HANDLEINFO, 0, 0, EMSSUB_TOTALHANDLES);
    EXPECT_EQ(r.x.bx, 255);
}

TEST_F(Emm, PageCountsFollowAllocationAndRelease) {
    call(EMSFN_PAGECOUNT);
    EXPECT_EQ(r.x.dx, 16);
    EXPECT_EQ(r.x.bx, 16);
    uint16_t h = alloc(5);
    call(EMSFN_PAGECOUNT);
    EXPECT_EQ(r.x.bx, 11);
    call(EMSFN_HANDLEPAGES, 0, h);
    EXPECT_EQ(r.x.bx, 5);
    call(EMSFN_HANDLECOUNT);
    EXPECT_EQ(r.x.bx, 1);
    EXPECT_EQ(call(EMSFN_RELEASE, 0, h), EMSERR_NONE);
    call(EMSFN_PAGECOUNT);
    EXPECT_EQ(r.x.bx, 16);
}

TEST_F(Emm, StatusCodes) {
    // Holding 2 of the 16 pages leaves 14 free, so asking for 15 is more than are free, while 17
    // is more than exist.
    uint16_t h = alloc(2);
    struct row {
        const char* what;
        uint8_t ah, al;
        uint16_t bx, dx;
        uint8_t status;
    };
    const row rows[] = {
        {"unknown function", 0x70, 0, 0, 0, EMSERR_BADFUNCTION},
        {"zero pages", EMSFN_ALLOCATE, 0, 0, 0, EMSERR_ZEROPAGES},
        {"more pages than exist", EMSFN_ALLOCATE, 0, 17, 0, EMSERR_TOOMANY},
        {"more pages than are free", EMSFN_ALLOCATE, 0, 15, 0, EMSERR_NOTENOUGH},
        {"map with a bad handle", EMSFN_MAP, 0, 0, 99, EMSERR_BADHANDLE},
        {"map beyond the handle", EMSFN_MAP, 0, 2, h, EMSERR_NOPAGE},
        {"map into physical page 4", EMSFN_MAP, 4, 0, h, EMSERR_NOPHYSICAL},
        {"pages of a bad handle", EMSFN_HANDLEPAGES, 0, 0, 0, EMSERR_BADHANDLE},
        {"release a bad handle", EMSFN_RELEASE, 0, 0, 77, EMSERR_BADHANDLE},
        {"restore with nothing saved", EMSFN_RESTOREMAP, 0, 0, h, EMSERR_NOTSAVED},
        {"unknown subfunction", EMSFN_HANDLEINFO, 0x07, 0, 0, EMSERR_BADSUB},
    };
    for (const row& t : rows)
        EXPECT_EQ(call(t.ah, t.bx, t.dx, t.al), t.status) << t.what;
}

TEST_F(Emm, GrantsAtMost255Handles) {
    // 300 pages for 255 one-page handles: the handles run out while 45 pages are still free, so
    // the refusal can only come from the handle limit.
    memory_managers_install(16 * 300, 0);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(call(EMSFN_ALLOCATE, 1), EMSERR_NONE) << i;
    EXPECT_EQ(call(EMSFN_ALLOCATE, 1), EMSERR_NOHANDLE);
    EXPECT_EQ(call(EMSFN_RELEASE, 0, 7), EMSERR_NONE);
    EXPECT_EQ(call(EMSFN_ALLOCATE, 1), EMSERR_NONE);
    // Number 7 is the only closed handle, so the new grant must reuse it.
    EXPECT_EQ(r.x.dx, 7);
}

TEST_F(Emm, MappingShowsTheSameBytesThroughEveryPhysicalPage) {
    uint16_t h = alloc(3);
    // Logical page 2 goes to physical pages 0 and 3, so a byte written through one must show in
    // the other and in the handle's own memory.
    ASSERT_EQ(call(EMSFN_MAP, 2, h, 0), EMSERR_NONE);
    ASSERT_EQ(call(EMSFN_MAP, 2, h, 3), EMSERR_NONE);
    frame(0)[100] = 0x5A;
    EXPECT_EQ(frame(3)[100], 0x5A);
    EXPECT_EQ(installed_emm()->page(h, 2)[100], 0x5A);
    // Remapping physical page 0 moves that bank alone; page 3 stays on logical page 2.
    ASSERT_EQ(call(EMSFN_MAP, 1, h, 0), EMSERR_NONE);
    EXPECT_NE(frame(0), frame(3));
}

TEST_F(Emm, SaveAndRestoreTheMapping) {
    uint16_t h = alloc(2);
    call(EMSFN_MAP, 0, h, 1);
    EXPECT_EQ(call(EMSFN_SAVEMAP, 0, h), EMSERR_NONE);
    // A handle holds one saved mapping, and a second save is refused rather than replacing it.
    EXPECT_EQ(call(EMSFN_SAVEMAP, 0, h), EMSERR_SAVED);
    // The host address stands for logical page 0 here; mapping logical page 1 must change it and
    // the restore must bring it back.
    uint8_t* before = frame(1);
    call(EMSFN_MAP, 1, h, 1);
    EXPECT_NE(frame(1), before);
    EXPECT_EQ(call(EMSFN_RELEASE, 0, h), EMSERR_MAPSAVED); // a saved mapping still held
    EXPECT_EQ(call(EMSFN_RESTOREMAP, 0, h), EMSERR_NONE);
    EXPECT_EQ(frame(1), before);
    // Succeeds now because the restore used up the saved mapping that blocked the release above.
    EXPECT_EQ(call(EMSFN_RELEASE, 0, h), EMSERR_NONE);
}

TEST_F(Emm, ReleasingAMappedHandleUnmapsItsPages) {
    uint16_t h = alloc(1);
    call(EMSFN_MAP, 0, h, 2);
    // Only the address is kept for comparison; the release frees the memory behind it, so it must
    // not be read through afterwards.
    uint8_t* mapped = frame(2);
    call(EMSFN_RELEASE, 0, h);
    EXPECT_NE(frame(2), mapped);
    frame(2)[0] = 1; // an unmapped page can be touched safely
}

TEST_F(Emm, ListsEveryHandleWithItsPages) {
    uint16_t a = alloc(1);
    uint16_t b = alloc(4);
    // Two words for each of at most 255 handles, the handle number and then its page count.
    uint16_t list[2 * 255];
    farptr at = host_farptr(list);
    // Filled by hand because call() has no parameter for DI, which with ES carries the list
    // address.
    r = REGS{};
    r.h.ah = EMSFN_ALLHANDLES;
    s.es = FP_SEG(at);
    r.x.di = FP_OFF(at);
    int86x(EMS_INT, &r, &r, &s);
    EXPECT_EQ(r.h.ah, EMSERR_NONE);
    ASSERT_EQ(r.x.bx, 2);
    // Entries come in ascending handle order, and a was granted the lower number.
    EXPECT_EQ(list[0], a);
    EXPECT_EQ(list[1], 1);
    EXPECT_EQ(list[2], b);
    EXPECT_EQ(list[3], 4);
}

} // namespace
} // namespace dos
