// CContentKeySet: every key inserted is found, through the table's growth,
// and no other key is, except that 0 and 1 stand for each other; a mark is
// handed out once, and kept through growth and through a second insert.
#include "memora/knowledge/contentkeyset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

TEST(ContentKeySetTest, FindsWhatWasInsertedThroughGrowth) {
    CContentKeySet keys;
    EXPECT_FALSE(keys.Contains(42));
    // Keys that share their low bits and keys that share their high bits:
    // both crowd one end of the table unless the hash spreads them.
    const uint64_t nCount = 50000;
    for (uint64_t i = 1; i <= nCount; ++i) {
        keys.Insert(i << 32);
        keys.Insert(i);
    }
    keys.Insert(nCount); // again: no second entry
    EXPECT_EQ(keys.Size(), 2 * nCount);
    for (uint64_t i = 1; i <= nCount; ++i) {
        ASSERT_TRUE(keys.Contains(i << 32)) << i;
        ASSERT_TRUE(keys.Contains(i)) << i;
        ASSERT_FALSE(keys.Contains((i << 32) + 7)) << i;
        ASSERT_FALSE(keys.Contains(nCount + i)) << i;
    }
}

TEST(ContentKeySetTest, KeyZeroIsKeptAsKeyOne) {
    CContentKeySet keys;
    keys.Insert(0);
    EXPECT_TRUE(keys.Contains(0));
    EXPECT_TRUE(keys.Contains(1));
    EXPECT_FALSE(keys.Contains(2));
    keys.Insert(1);
    EXPECT_EQ(keys.Size(), 1u);
}

TEST(ContentKeySetTest, HandsOutEachMarkOnce) {
    CContentKeySet keys;
    EXPECT_EQ(keys.TakeMark(7), CContentKeySet::NoMark);
    keys.Mark(7, 70);
    keys.Insert(7); // held already: keeps its mark
    keys.Insert(8);
    for (uint64_t i = 100; i < 5000; ++i) // grows the table under the marks
        keys.Mark(i, int32_t(i));
    EXPECT_TRUE(keys.Contains(7));
    EXPECT_EQ(keys.TakeMark(7), 70);
    EXPECT_EQ(keys.TakeMark(7), CContentKeySet::NoMark);
    EXPECT_TRUE(keys.Contains(7)); // the key stays
    EXPECT_EQ(keys.TakeMark(8), CContentKeySet::NoMark);
    EXPECT_EQ(keys.TakeMark(100), 100);
    std::vector<int32_t> rest = keys.TakeAllMarks();
    std::sort(rest.begin(), rest.end());
    ASSERT_EQ(rest.size(), 5000u - 101u);
    EXPECT_EQ(rest.front(), 101);
    EXPECT_EQ(rest.back(), 4999);
    EXPECT_TRUE(keys.TakeAllMarks().empty());
    EXPECT_EQ(keys.TakeMark(4999), CContentKeySet::NoMark);
    EXPECT_EQ(keys.Size(), 2u + (5000u - 100u));
}

} // namespace
