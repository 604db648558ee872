// Tests of the header-word cache: which words a store write or a cut of
// the store makes it forget.
#include "dupscan/heap/headercache.h"

#include <gtest/gtest.h>

namespace {

TEST(HeaderCache, StoreAndLookupInAnyOrder) {
    headercache c;
    for (coreptr p : {40, 20, 60, 24, 44})
        c.store(p, p * 3);
    c.store(20, 7); // replaces
    int32_t w = 0;
    for (coreptr p : {20, 24, 40, 44, 60, 44, 20, 60}) {
        ASSERT_TRUE(c.lookup(p, w)) << p;
        EXPECT_EQ(w, p == 20 ? 7 : p * 3) << p;
    }
    EXPECT_FALSE(c.lookup(22, w));
    EXPECT_FALSE(c.lookup(64, w));
}

// Words at 100 (bytes 100 to 103) and 200; one write or cut.
TEST(HeaderCache, ForgetsOverlappedWords) {
    enum { WRITE, CUT };
    struct {
        const char* name;
        int op;
        coreptr p;
        uint32_t len; // of a write
        bool kept100, kept200;
    } cases[] = {
        {"write ending just before", WRITE, 96, 4, true, true},
        {"write over its first byte", WRITE, 96, 5, false, true},
        {"write over its last byte", WRITE, 103, 1, false, true},
        {"write just after", WRITE, 104, 8, true, true},
        {"write around both", WRITE, 50, 200, false, false},
        {"empty write", WRITE, 101, 0, true, true},
        {"cut at its end", CUT, 104, 0, true, false},
        {"cut inside it", CUT, 103, 0, false, false},
        {"cut above both", CUT, 204, 0, true, true},
    };
    for (auto c : cases) {
        headercache h;
        h.store(100, 1);
        h.store(200, 2);
        if (c.op == WRITE)
            h.overwrite(c.p, c.len);
        else
            h.cut(c.p);
        int32_t w;
        EXPECT_EQ(h.lookup(100, w), c.kept100) << c.name;
        EXPECT_EQ(h.lookup(200, w), c.kept200) << c.name;
    }
}

} // namespace
