// Tests of the name comparison of /N: only the name part of each path
// counts, and only the ASCII letters fold.
#include "dupscan/finder/compare.h"

#include <gtest/gtest.h>

namespace {

TEST(equalnames, NamePartsIgnoringTheCaseOfAsciiLetters) {
    const struct {
        const char* s1;
        const char* s2;
        int equal;
    } cases[] = {
        {"C:\\A\\X.TXT", "C:\\B\\x.txt", 1}, // the directories differ, the names fold
        {"C:\\A\\X.TXT", "C:\\A\\X.TX", 0},  // a prefix is not the name
        {"C:\\A\\X.TX", "C:\\A\\X.TXT", 0},
        {"D:NAME", "C:\\DIR\\name", 1}, // after ':' when there is no '\'
        {"C:\\A\\", "C:\\B\\", 1},      // two empty names
        {"C:\\A\\@", "C:\\A\\`", 0},    // the neighbours of the letters stay apart
        {"C:\\A\\[", "C:\\A\\{", 0},
        {"C:\\A\\\xe4", "C:\\A\\\xc4", 0}, // bytes above 127 do not fold
        {"C:\\A\\\xe4", "C:\\A\\\xe4", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(equalnames(c.s1, c.s2), c.equal) << c.s1 << " ~ " << c.s2;
}

} // namespace
