// Moving the table's records: every record ends at the place the sort
// gives it, whether the table fits one window or takes many, with windows
// of whole pages or not, and for tables already in order.
#include "dupscan/finder/permute.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

#include "dupscan/finder/shellsort.h"
#include "dupscan/pools/mempool.h"

namespace {

enum class order { random, sorted, reversed };

struct testcase {
    int32_t records;
    int32_t window;
    order start;
};

TEST(permute, RecordsEndWhereTheSortPutsThem) {
    const testcase cases[] = {
        {40, 246, order::random},    // fewer records than cache slots
        {1000, 246, order::random},  // windows of two pages, the last one short
        {1000, 123, order::random},  // windows of one page
        {2000, 1000, order::random}, // windows that end inside pages
        {1000, 246, order::sorted},  // nothing moves
        {1000, 246, order::reversed},
    };
    for (const testcase& c : cases) {
        std::mt19937 rng(uint32_t(c.records + c.window));
        MemPool pool(2147483647, 1, 2147483647);
        dynarr_fileinfo_t table(&pool, 16384);
        std::vector<fileinfo> before(size_t(c.records));
        for (int32_t k = 0; k < c.records; ++k) {
            fileinfo& r = before[size_t(k)];
            r.size = c.start == order::random   ? int32_t(rng() % 50)
                     : c.start == order::sorted ? k
                                                : c.records - k;
            std::snprintf(r.fullname, sizeof r.fullname, "C:\\F%07d", int(k));
            *table[k] = r;
        }
        std::vector<int32_t> keys(size_t(c.records));
        for (int32_t k = 0; k < c.records; ++k)
            keys[size_t(k)] = before[size_t(k)].size;
        std::vector<int32_t> from = shellsort(keys);
        const std::vector<int32_t> expected = from;
        permute(table, from, c.window);
        SCOPED_TRACE(testing::Message() << c.records << " records, window " << c.window);
        ASSERT_EQ(table.Elements(), c.records);
        for (int32_t p = 0; p < c.records; ++p) {
            const fileinfo* r = table.read(p);
            const fileinfo& want = before[size_t(expected[size_t(p)])];
            ASSERT_EQ(r->size, want.size) << p;
            ASSERT_STREQ(r->fullname, want.fullname) << p;
        }
        EXPECT_EQ(table.check(), 0);
    }
}

} // namespace
