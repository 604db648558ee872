// The EMS calls and the page-wise transfer, against the emulated manager.
#include "dupscan/pools/ems.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "dupscan/dos/emm.h"
#include "dupscan/dos/emscodes.h"
#include "dupscan/dos/memmgr.h"

namespace {

using mapcall = dos::emm::mapcall;

// Gives each test a fresh manager and one handle with logical pages 0 to 5, and records the
// mapping calls made after that.
class Ems : public ::testing::Test {
protected:
    // The manager has to be in place before EMSInst looks for it, and EMSAlloc fails until that
    // detection has succeeded.
    void SetUp() override {
        dos::memory_managers_install(1024, 0); // 64 pages
        ASSERT_EQ(EMSInst(), 0);
        handle = EMSAlloc(6);
        ASSERT_GT(handle, 0);
        dos::installed_emm()->trace_maps(&maps);
    }
    void TearDown() override { dos::memory_managers_reset(); }

    // Reads the manager's memory directly, so a check does not depend on the transfer code it
    // tests and adds nothing to the mapping trace.
    uint8_t* page(int logical) {
        return dos::installed_emm()->page(uint16_t(handle), uint16_t(logical));
    }

    // The mapping calls seen, as (logical, physical) pairs.
    std::vector<std::pair<int, int>> mapped() const {
        std::vector<std::pair<int, int>> v;
        for (const mapcall& m : maps)
            v.emplace_back(m.logical, m.physical);
        return v;
    }

    int handle = -1;
    // The manager is given the address of this vector and appends to it while a test runs.
    std::vector<mapcall> maps;
};

// The values repeat every 256 bytes and so look alike at the same position of every page; the
// order of the pages is checked through mapped().
std::vector<unsigned char> pattern(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + 3);
    return v;
}

// Page 0 takes 16384 - 10000 = 6384 bytes and page 1 the other 13616. The bytes just outside the
// range, 9999 on page 0 and 13616 on page 1, act as guards.
TEST_F(Ems, Transfer20000BytesAtOffset10000UsesTwoSlots) {
    std::vector<unsigned char> data = pattern(20000);
    page(1)[13616] = 0xEE;
    page(0)[9999] = 0xEE;
    ASSERT_EQ(EMSSave(handle, data.data(), 10000, 20000), 0);
    // Checked before the load, which adds mapping calls of its own.
    EXPECT_EQ(mapped(), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}}));
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 6384, page(0) + 10000));
    EXPECT_TRUE(std::equal(data.begin() + 6384, data.end(), page(1)));
    EXPECT_EQ(page(1)[13616], 0xEE);
    EXPECT_EQ(page(0)[9999], 0xEE);

    std::vector<unsigned char> back(20000);
    ASSERT_EQ(EMSLoad(handle, back.data(), 10000, 20000), 0);
    EXPECT_EQ(back, data);
}

// The pieces are 1 byte, three full pages and 16382 bytes, together 65535. The fifth finds the
// slots emptied by the first flush and so goes to physical page 0 again.
TEST_F(Ems, Transfer65535BytesAtOffset16383FlushesFourPiecesThenTheFifth) {
    std::vector<unsigned char> data = pattern(65535);
    ASSERT_EQ(EMSSave(handle, data.data(), 16383, 65535), 0);
    EXPECT_EQ(mapped(), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}}));
    EXPECT_EQ(page(0)[16383], data[0]);
    EXPECT_TRUE(std::equal(data.begin() + 1, data.begin() + 16385, page(1)));
    EXPECT_TRUE(std::equal(data.end() - 16382, data.end(), page(4)));

    std::vector<unsigned char> back(65535);
    ASSERT_EQ(EMSLoad(handle, back.data(), 16383, 65535), 0);
    EXPECT_EQ(back, data);
}

// The 8 bytes from 16380 straddle a page border: four end page 0 and four begin page 1.
TEST_F(Ems, FillSetsOnlyTheRange) {
    page(0)[16379] = 0; // fresh pages hold whatever was there
    page(1)[4] = 0;
    ASSERT_EQ(EMSFill(handle, 0xAB, 16380, 8), 0);
    EXPECT_EQ(page(0)[16379], 0);
    EXPECT_EQ(page(0)[16380], 0xAB);
    EXPECT_EQ(page(1)[3], 0xAB);
    EXPECT_EQ(page(1)[4], 0);
}

TEST_F(Ems, FailedTransfers) {
    unsigned char buf[16];
    EXPECT_EQ(EMSSave(handle, nullptr, 0, 2), 1);
    EXPECT_EQ(EMSLoad(handle, buf, 0, 0), 0); // nothing to copy
    // The range starts on the last byte of page 5 and ends on page 6, which the six-page handle
    // lacks, so the second mapping fails.
    EXPECT_EQ(EMSLoad(handle, buf, 6 * 16384 - 1, 2), 1);
    EXPECT_EQ(emserr, EMSERR_NOPAGE);
    EXPECT_EQ(EMSLoad(99, buf, 0, 2), 1);
    EXPECT_EQ(emserr, EMSERR_BADHANDLE);
    // The range would end at -1, and the refusal comes from transfer itself, not from the manager.
    EXPECT_EQ(EMSLoad(handle, buf, -2, 2), 1);
    EXPECT_EQ(emserr, EMSERR_NOPAGE);
    // Emptied so that the check at the end proves the next two loads were refused without a
    // mapping call.
    maps.clear();
    EXPECT_EQ(EMSLoad(handle, buf, 0x3FFFC000, 2), 1); // page 65535, which no handle has
    EXPECT_EQ(emserr, EMSERR_NOPAGE);
    EXPECT_EQ(EMSLoad(handle, buf, 0x40000000, 2), 1); // page 65536 must not wrap to 0
    EXPECT_TRUE(maps.empty());
}

TEST_F(Ems, ManagerQueries) {
    EXPECT_EQ(EMSReady(), 0);
    EXPECT_EQ(EMSVersion(), EMS_VERSION40);
    EXPECT_EQ(EMSTotal(), 64);
    // 64 pages less the 6 of the fixture's handle.
    EXPECT_EQ(EMSAvail(), 58);
    EXPECT_NE(EMSFrameSeg(), 0);
    EXPECT_EQ(EMSPagesOfHandle(handle), 6);
    EXPECT_EQ(EMMHandles(), 1);
    EXPECT_EQ(EMMTotalHandles(), 255);
    EMSHandlePages list[255];
    ASSERT_EQ(EMSGetAllHandles(list), 1);
    EXPECT_EQ(list[0].EMM_handle, handle);
    EXPECT_EQ(list[0].pages, 6);
    EXPECT_EQ(EMSSaveMap(handle), 0);
    EXPECT_EQ(EMSRestoreMap(handle), 0);
    // One page more than the 58 that are free.
    EXPECT_EQ(EMSAlloc(59), -1);
    EXPECT_EQ(emserr, EMSERR_NOTENOUGH);
    EXPECT_EQ(EMSFree(handle), 0);
    // The handle is gone after the first release, so the manager rejects it.
    EXPECT_EQ(EMSFree(handle), 1);
    EXPECT_EQ(emserr, EMSERR_BADHANDLE);
}

// Stands outside the fixture, whose SetUp insists on a manager.
TEST(EmsWithoutManager, EveryCallFailsAtOnce) {
    dos::memory_managers_install(0, 0);
    unsigned char buf[4];
    EMSHandlePages list[1];
    EXPECT_EQ(EMSInst(), 1);
    EXPECT_EQ(eminst, 0);
    EXPECT_EQ(emserr, EMSERR_NONE);
    EXPECT_EQ(EMSReady(), 1);
    EXPECT_EQ(EMSVersion(), -1);
    EXPECT_EQ(EMSTotal(), 0);
    EXPECT_EQ(EMSAvail(), 0);
    EXPECT_EQ(EMSFrameSeg(), 0);
    EXPECT_EQ(EMSAlloc(1), -1);
    EXPECT_EQ(EMSMap(1, 0, 0), nullptr);
    EXPECT_EQ(EMSFree(1), 1);
    EXPECT_EQ(EMMHandles(), 0);
    EXPECT_EQ(EMMTotalHandles(), 0);
    EXPECT_EQ(EMSPagesOfHandle(1), 0);
    // The one query here that answers 1 and not 0 without a manager, so its result alone does not
    // prove that an entry was written.
    EXPECT_EQ(EMSGetAllHandles(list), 1);
    EXPECT_EQ(EMSSave(1, buf, 0, 2), 1);
    EXPECT_EQ(EMSLoad(1, buf, 0, 2), 1);
    EXPECT_EQ(EMSFill(1, 0, 0, 2), 1);
    // Still clear from EMSInst, since none of the calls above reached the manager.
    EXPECT_EQ(emserr, EMSERR_NONE);
    dos::memory_managers_reset();
}

} // namespace
