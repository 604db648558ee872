// Far pointers, the vector table and the dispatch of interrupts and far calls.
#include "dupscan/dos/intvec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "dupscan/dos/memmgr.h"

namespace dos {
namespace {

// Checks the translation between host and far pointers, then the vector table, the dispatch
// through it and the choice of managers from the environment. The table and the registered code
// are shared by the whole process, so three of the vector tests start with
// memory_managers_install(0, 0) to drop handlers left by earlier ones. The last test changes
// environment variables and has to clear them again.
TEST(FarPtr, HostAddressesRoundTripAndStayInOneSegmentPerWindow) {
    static uint8_t area[200000];
    farptr a = host_farptr(area);
    farptr b = host_farptr(area + 1);
    EXPECT_EQ(farptr_host(a), area);
    EXPECT_EQ(farptr_host(b), area + 1);
    // An offset has 16 bits, so an address 150000 bytes on cannot share a's segment.
    EXPECT_EQ(farptr_host(host_farptr(area + 150000)), area + 150000);
    // With a at offset FFFFh the next byte falls in another segment, so equality is required only
    // below that.
    if (FP_OFF(a) < 0xFFFF) {
        EXPECT_EQ(FP_SEG(a), FP_SEG(b));
    }
    EXPECT_EQ(host_farptr(nullptr), 0u);
}

TEST(FarPtr, UnmappedSegmentsTranslateToNull) {
    EXPECT_EQ(farptr_host(MK_FP(0xFFFF, 0)), nullptr);
    uint8_t base[16];
    uint16_t seg = segment_map(base);
    ASSERT_NE(seg, 0);
    EXPECT_EQ(farptr_host(MK_FP(seg, 5)), base + 5);
    segment_unmap(seg);
    EXPECT_EQ(farptr_host(MK_FP(seg, 5)), nullptr);
}

TEST(FarPtr, BankedSegmentSwitchesEach16KBankOnItsOwn) {
    static uint8_t pages[3][bank_size];
    uint16_t seg = segment_map_banked(pages[0]);
    segment_set_bank(seg, 2, pages[1]);
    EXPECT_EQ(farptr_host(MK_FP(seg, 10)), pages[0] + 10);
    // Offset 2 * 16384 + 7 = 32775 is byte 7 of bank 2, the one just switched.
    EXPECT_EQ(farptr_host(MK_FP(seg, 2 * bank_size + 7)), pages[1] + 7);
    // Bank 3 still shows the first byte of pages[0], not a continuation 49152 bytes into the
    // array.
    EXPECT_EQ(farptr_host(MK_FP(seg, 3 * bank_size)), pages[0]);
    segment_unmap(seg);
}

TEST(Vectors, TableLivesAtSegmentZeroOffsetFirst) {
    memory_managers_install(0, 0);
    setvect(0x60, MK_FP(0x1234, 0x5678));
    // Reading through far memory at 0000:0180 shows that setvect writes the mapped table itself.
    const uint8_t* entry = farptr_host(MK_FP(0, 0x60 * 4));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry[0], 0x78);
    EXPECT_EQ(entry[1], 0x56);
    EXPECT_EQ(entry[2], 0x34);
    EXPECT_EQ(entry[3], 0x12);
    EXPECT_EQ(getvect(0x60), MK_FP(0x1234, 0x5678));
}

TEST(Vectors, DosGetAndSetVectorServices) {
    memory_managers_install(0, 0);
    REGS r{};
    SREGS s{};
    r.h.ah = 0x25;
    r.h.al = 0x61;
    s.ds = 0x2222;
    r.x.dx = 0x0010;
    // The same object can be input and output because int86x works on a copy and stores it last.
    int86x(0x21, &r, &r, &s);
    EXPECT_EQ(getvect(0x61), MK_FP(0x2222, 0x0010));

    // Clearing both register sets ensures that the values checked below come from the get service.
    r = REGS{};
    s = SREGS{};
    r.h.ah = 0x35;
    r.h.al = 0x61;
    int86x(0x21, &r, &r, &s);
    EXPECT_EQ(s.es, 0x2222);
    EXPECT_EQ(r.x.bx, 0x0010);
    EXPECT_EQ(r.x.cflag, 0);

    r = REGS{};
    r.h.ah = 0x99;
    int86x(0x21, &r, &r, &s);
    EXPECT_EQ(r.x.cflag, 1);
}

TEST(Vectors, InterruptRunsRegisteredCodeAndBareVectorsChangeNothing) {
    memory_managers_install(0, 0);
    code_register(MK_FP(0x3000, 0), [](REGS& r, SREGS& s) {
        r.x.ax = r.x.bx + 1;
        s.es = 0x4444;
    });
    setvect(0x62, MK_FP(0x3000, 0));
    REGS in{}, out{};
    SREGS s{};
    in.x.bx = 41;
    EXPECT_EQ(int86x(0x62, &in, &out, &s), 42);
    EXPECT_EQ(s.es, 0x4444);

    in.x.ax = 0x4300; // no driver has hooked 2Fh
    // The reset points 2Fh at an address with no code registered, so AX returns unchanged.
    EXPECT_EQ(int86(0x2F, &in, &out), 0x4300);
    EXPECT_EQ(int86(0x63, &in, &out), 0x4300); // vector 0:0

    REGS r{};
    // Code is looked up by exact address, so offset 2 misses the handler at offset 0.
    EXPECT_FALSE(farcall(MK_FP(0x3000, 2), r, s));
    EXPECT_TRUE(farcall(MK_FP(0x3000, 0), r, s));
    code_unregister(MK_FP(0x3000, 0));
}

TEST(Vectors, EnvironmentChoosesTheManagers) {
    struct row {
        const char* ems;
        const char* xms;
        bool has_ems;
        bool has_xms;
    };
    const row rows[] = {
        {nullptr, nullptr, true, true}, {"0", "0", false, false}, {"64", "0", true, false},
        {"0", "64", false, true},       {"x1", "", true, true},
    };
    for (const row& t : rows) {
        SCOPED_TRACE(std::string(t.ems ? t.ems : "unset") + "/" + (t.xms ? t.xms : "unset"));
        t.ems ? setenv("DUPSCAN_EMS_KB", t.ems, 1) : unsetenv("DUPSCAN_EMS_KB");
        t.xms ? setenv("DUPSCAN_XMS_KB", t.xms, 1) : unsetenv("DUPSCAN_XMS_KB");
        // First use reads the environment only once, so each row needs this explicit reload.
        memory_managers_reset();
        EXPECT_EQ(installed_emm() != nullptr, t.has_ems);
        EXPECT_EQ(installed_xms() != nullptr, t.has_xms);
        EXPECT_EQ(getvect(0x67) != 0, t.has_ems);
    }
    unsetenv("DUPSCAN_EMS_KB");
    unsetenv("DUPSCAN_XMS_KB");
    memory_managers_reset();
}

} // namespace
} // namespace dos
