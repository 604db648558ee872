// The run index against the plain scan: on runs of many files of one
// length, both must pick the same record for every file, also while files
// disappear, with and without the name test.
#include "dupscan/finder/contentindex.h"

#include <random>

#include "dupscan/dos/dos.h"
#include "dupscan/finder/compare.h"
#include "dupscan/finder/runtree_test.h"
#include "dupscan/pools/mempool.h"

namespace {

class scans : public runtree {
protected:
    void SetUp() override {
        runtree::SetUp();
        setenv("DUPSCAN_DRIVES", ("C=" + root).c_str(), 1);
        dos::reset();
        equalfiles_reset();
    }
    void TearDown() override {
        equalfiles_reset();
        unsetenv("DUPSCAN_DRIVES");
        dos::reset();
        runtree::TearDown();
    }
};

// 300 files of 4096 bytes in a few content classes, some differing only in
// the last byte (same first chunk), some case twins, names repeating
// across folders; the second list holds them all and a few strangers.
TEST_F(scans, IndexPicksWhatThePlainScanPicks) {
    std::mt19937 rng(7);
    MemPool pool(2147483647, 1, 2147483647);
    dynarr_fileinfo_t table(&pool, 16384);
    std::vector<std::string> second;
    for (int i = 0; i < 300; ++i) {
        std::string content(4096, char('a' + rng() % 5));
        content.back() = char('0' + rng() % 3);
        std::string dir = "d" + std::to_string(rng() % 4);
        std::string name = (rng() % 2 ? "N" : "n") + std::to_string(rng() % 40);
        std::string rel = dir + "/" + name;
        if (exists(rel))
            continue;
        file(rel, content);
        std::string dos = "C:\\" + dir + "\\" + name;
        fileinfo* rec = table[table.Elements()];
        rec->size = 4096;
        std::snprintf(rec->fullname, sizeof rec->fullname, "%s", dos.c_str());
        second.push_back(dos);
    }
    file("x/stranger", std::string(4096, 'a'));
    second.push_back("C:\\x\\stranger");
    second.push_back("C:\\x\\missing");
    const int32_t n = table.Elements();
    ASSERT_GT(n, 100);

    for (bool byname : {false, true}) {
        contentindex index;
        for (size_t k = 0; k < second.size(); ++k) {
            const char* f = second[k].c_str();
            int32_t plain = plainscan(table, 0, n - 1, f, byname);
            EXPECT_EQ(index.search(table, 0, n - 1, f, byname), plain) << f << " " << byname;
            // As /Kill1 would: the found record's file goes, unless it is
            // the file itself.
            if (k % 7 == 0 && plain >= 0 && !dos::samefile(table.read(plain)->fullname, f))
                dos::unlink(table.read(plain)->fullname);
        }
    }
}

} // namespace
