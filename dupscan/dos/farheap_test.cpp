// The far heap's free figure.
#include "dupscan/dos/farheap.h"

#include "dupscan/dos/hostops.h"

#include <gtest/gtest.h>

namespace {

// Tests the far heap through its public calls, with the free-memory hook of host() replaced by a
// function that returns a figure each case sets.
uint64_t fakeavail;
uint64_t fake() {
    return fakeavail;
}

TEST(farheap, FreeFigureIsCappedAt32Bits) {
    dos::host().memavail = fake;
    // Covers a small figure, the exact limit and one beyond it; 2^40 cut to 32 bits would give 0.
    for (auto [avail, want] : {std::pair<uint64_t, uint32_t>{1000, 1000},
                               {0xFFFFFFFFull, 0xFFFFFFFFu},
                               {uint64_t(1) << 40, 0xFFFFFFFFu}}) {
        fakeavail = avail;
        EXPECT_EQ(dos::farcoreleft(), want) << avail;
    }
    dos::host_reset();
    EXPECT_GT(dos::farcoreleft(), 0u);
}

TEST(farheap, Blocks) {
    EXPECT_EQ(dos::farmalloc(0), nullptr);
    char* p = static_cast<char*>(dos::farmalloc(70000)); // beyond one segment
    ASSERT_NE(p, nullptr);
    p[69999] = 1;
    p = static_cast<char*>(dos::farrealloc(p, 100));
    ASSERT_NE(p, nullptr);
    dos::farfree(p);
    dos::farfree(nullptr);
}

} // namespace
