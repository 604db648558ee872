// The run index against the plain scan: on runs of many files of one
// length, both must pick the same record for every file, also while files
// disappear, with and without the name test.
#include "dupscan/finder/contentindex.h"

#include <algorithm>
#include <cstring>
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

    // The table read as it lies, and through an order of its places (a
    // table sorted apart from its pages).
    std::vector<int32_t> shuffled(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        shuffled[size_t(i)] = i;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    // The index of the record whose path text is f, as a caller that knows
    // it (a walk over the same listings) names it; -1 for the strangers.
    auto ownof = [&](const int32_t* order, const char* f) {
        for (int32_t k = 0; k < n; ++k)
            if (std::strcmp(table.read(order ? order[k] : k)->fullname, f) == 0)
                return k;
        return int32_t(-1);
    };
    const int32_t* const orders[] = {nullptr, shuffled.data()};
    for (const int32_t* order : orders)
        for (bool byname : {false, true})
            for (bool named : {false, true}) {
                contentindex index;
                for (size_t k = 0; k < second.size(); ++k) {
                    const char* f = second[k].c_str();
                    int32_t plain = plainscan(table, 0, n - 1, f, byname, order);
                    int32_t own = named ? ownof(order, f) : -1;
                    EXPECT_EQ(index.search(table, 0, n - 1, f, byname, order, named ? 0 : -1, own),
                              plain)
                        << f << " " << byname << " " << (order != nullptr) << " " << own;
                    // As /Kill1 would: the found record's file goes,
                    // unless it is the file itself.
                    const char* found =
                        plain >= 0 ? table.read(order ? order[plain] : plain)->fullname : nullptr;
                    if (k % 7 == 0 && found && !dos::samefile(found, f))
                        dos::unlink(found);
                }
            }
}

} // namespace
