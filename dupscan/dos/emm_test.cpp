// The emulated EMS manager, driven through interrupt 67h as a program would.
#include "dupscan/dos/emm.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dupscan/dos/memmgr.h"

namespace dos {
namespace {

class Emm : public ::testing::Test {
protected:
    void SetUp() override { memory_managers_install(256, 0); } // 16 pages
    void TearDown() override { memory_managers_reset(); }

    // Calls function ah; returns the status in AH.
    uint8_t call(uint8_t ah, uint16_t bx = 0, uint16_t dx = 0, uint8_t al = 0) {
        r = REGS{};
        r.h.ah = ah;
        r.h.al = al;
        r.x.bx = bx;
        r.x.dx = dx;
        int86x(0x67, &r, &r, &s);
        return r.h.ah;
    }
    uint16_t alloc(uint16_t pages) {
        EXPECT_EQ(call(0x43, pages), 0);
        return r.x.dx;
    }
    uint8_t* frame(int physical) {
        call(0x41);
        return farptr_host(MK_FP(r.x.bx, uint16_t(physical * 16384)));
    }

    REGS r{};
    SREGS s{};
};

TEST_F(Emm, DeviceHeaderNamesTheManagerAtOffset10OfTheVectorSegment) {
    const uint8_t* name = farptr_host(MK_FP(FP_SEG(getvect(0x67)), 10));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::memcmp(name, "EMMXXXX0", 8), 0);
    EXPECT_EQ(call(0x40), 0);
    EXPECT_EQ(call(0x46), 0);
    EXPECT_EQ(r.h.al, 0x40);
    call(0x54, 0, 0, 0x02);
    EXPECT_EQ(r.x.bx, 255);
}

TEST_F(Emm, PageCountsFollowAllocationAndRelease) {
    call(0x42);
    EXPECT_EQ(r.x.dx, 16);
    EXPECT_EQ(r.x.bx, 16);
    uint16_t h = alloc(5);
    call(0x42);
    EXPECT_EQ(r.x.bx, 11);
    call(0x4C, 0, h);
    EXPECT_EQ(r.x.bx, 5);
    call(0x4B);
    EXPECT_EQ(r.x.bx, 1);
    EXPECT_EQ(call(0x45, 0, h), 0);
    call(0x42);
    EXPECT_EQ(r.x.bx, 16);
}

TEST_F(Emm, StatusCodes) {
    uint16_t h = alloc(2);
    struct row {
        const char* what;
        uint8_t ah, al;
        uint16_t bx, dx;
        uint8_t status;
    };
    const row rows[] = {
        {"unknown function", 0x70, 0, 0, 0, 0x84},
        {"zero pages", 0x43, 0, 0, 0, 0x89},
        {"more pages than exist", 0x43, 0, 17, 0, 0x87},
        {"more pages than are free", 0x43, 0, 15, 0, 0x88},
        {"map with a bad handle", 0x44, 0, 0, 99, 0x83},
        {"map beyond the handle", 0x44, 0, 2, h, 0x8A},
        {"map into physical page 4", 0x44, 4, 0, h, 0x8B},
        {"pages of a bad handle", 0x4C, 0, 0, 0, 0x83},
        {"release a bad handle", 0x45, 0, 0, 77, 0x83},
        {"restore with nothing saved", 0x48, 0, 0, h, 0x8E},
        {"unknown subfunction", 0x54, 0x07, 0, 0, 0x8F},
    };
    for (const row& t : rows)
        EXPECT_EQ(call(t.ah, t.bx, t.dx, t.al), t.status) << t.what;
}

TEST_F(Emm, GrantsAtMost255Handles) {
    memory_managers_install(16 * 300, 0);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(call(0x43, 1), 0) << i;
    EXPECT_EQ(call(0x43, 1), 0x85);
    EXPECT_EQ(call(0x45, 0, 7), 0);
    EXPECT_EQ(call(0x43, 1), 0);
    EXPECT_EQ(r.x.dx, 7);
}

TEST_F(Emm, MappingShowsTheSameBytesThroughEveryPhysicalPage) {
    uint16_t h = alloc(3);
    ASSERT_EQ(call(0x44, 2, h, 0), 0);
    ASSERT_EQ(call(0x44, 2, h, 3), 0);
    frame(0)[100] = 0x5A;
    EXPECT_EQ(frame(3)[100], 0x5A);
    EXPECT_EQ(installed_emm()->page(h, 2)[100], 0x5A);
    ASSERT_EQ(call(0x44, 1, h, 0), 0);
    EXPECT_NE(frame(0), frame(3));
}

TEST_F(Emm, SaveAndRestoreTheMapping) {
    uint16_t h = alloc(2);
    call(0x44, 0, h, 1);
    EXPECT_EQ(call(0x47, 0, h), 0);
    EXPECT_EQ(call(0x47, 0, h), 0x8D);
    uint8_t* before = frame(1);
    call(0x44, 1, h, 1);
    EXPECT_NE(frame(1), before);
    EXPECT_EQ(call(0x45, 0, h), 0x86); // a saved mapping still held
    EXPECT_EQ(call(0x48, 0, h), 0);
    EXPECT_EQ(frame(1), before);
    EXPECT_EQ(call(0x45, 0, h), 0);
}

TEST_F(Emm, ReleasingAMappedHandleUnmapsItsPages) {
    uint16_t h = alloc(1);
    call(0x44, 0, h, 2);
    uint8_t* mapped = frame(2);
    call(0x45, 0, h);
    EXPECT_NE(frame(2), mapped);
    frame(2)[0] = 1; // an unmapped page can be touched safely
}

TEST_F(Emm, ListsEveryHandleWithItsPages) {
    uint16_t a = alloc(1);
    uint16_t b = alloc(4);
    uint16_t list[2 * 255];
    farptr at = host_farptr(list);
    r = REGS{};
    r.h.ah = 0x4D;
    s.es = FP_SEG(at);
    r.x.di = FP_OFF(at);
    int86x(0x67, &r, &r, &s);
    EXPECT_EQ(r.h.ah, 0);
    ASSERT_EQ(r.x.bx, 2);
    EXPECT_EQ(list[0], a);
    EXPECT_EQ(list[1], 1);
    EXPECT_EQ(list[2], b);
    EXPECT_EQ(list[3], 4);
}

} // namespace
} // namespace dos
