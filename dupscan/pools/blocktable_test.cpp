// The block table: ids reused after removal, stale and unknown ids refused,
// spans bounded by the allocated length.
#include "dupscan/pools/blocktable.h"

#include <gtest/gtest.h>

namespace {

TEST(blocktable, IdsNameOnlyBlocksInTheTable) {
    unsigned char first[8], second[8], third[8];
    blocktable table;
    POOLID a = table.Add(first, 8);
    POOLID b = table.Add(second, 4);
    EXPECT_NE(a, b);
    ASSERT_NE(table.Find(b), nullptr);
    EXPECT_EQ(table.Find(b)->address, second);
    EXPECT_EQ(table.Find(b)->size, 4u);
    for (POOLID never : {-1, b + 1})
        EXPECT_EQ(table.Find(never), nullptr) << never;

    table.Remove(a);
    EXPECT_EQ(table.Find(a), nullptr);
    table.Remove(a); // a second removal must not hand the id out twice
    EXPECT_EQ(table.Add(third, 8), a);
    EXPECT_EQ(table.Find(a)->address, third);
    EXPECT_EQ(table.Add(first, 8), b + 1);
}

TEST(blocktable, SpansStayInsideTheBlock) {
    unsigned char bytes[10];
    blocktable table;
    POOLID id = table.Add(bytes, 10);
    struct {
        POOLSIZE start;
        unsigned len;
        POOLPTR expected;
    } cases[] = {
        {0, 10, bytes},            // the whole block
        {9, 1, bytes + 9},         // its last byte
        {10, 0, bytes + 10},       // nothing, at the end
        {9, 2, nullptr},           // one byte past the end
        {0xFFFFFFFFu, 2, nullptr}, // a start that would wrap around
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.Span(id, c.start, c.len), c.expected) << c.start << "+" << c.len;
    table.Remove(id);
    EXPECT_EQ(table.Span(id, 0, 1), nullptr);
}

} // namespace
