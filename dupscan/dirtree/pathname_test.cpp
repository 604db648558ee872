// Tests of the path text helpers.
#include "dupscan/dirtree/pathname.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// An empty text must stay empty, since a lone backslash would name the root directory.
TEST(PathName, AppendBackslashOnlyWhereMissing) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"C:", "C:\\"}, {"C:\\", "C:\\"}, {"C:\\DOS", "C:\\DOS\\"}};
    for (const Case& c : cases) {
        // The helper grows the text in place, so the buffer needs one byte beyond the input and
        // its terminator.
        char buf[16];
        std::strcpy(buf, c.in);
        appendbkslash(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(PathName, RemoveBackslashDropsLastDirectory) {
    struct Case {
        const char* in;
        const char* out;
        int result;
    } cases[] = {
        {"C:\\DOS\\SUB\\", "C:\\DOS\\", 1},
        {"C:\\DOS\\", "C:\\", 1},
        {"C:\\", "", 0}, // the root goes entirely
        {"\\", "", 0},
        {"DOS\\", "", 0},
        {"C:\\DOS", "C:\\DOS", 0}, // no trailing backslash: unchanged
        {"", "", 0},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        // The result tells whether text remains, not whether anything was cut: "C:\" is emptied
        // and "C:\DOS" left alone, yet both give 0. Only the text check below separates them.
        EXPECT_EQ(removebkslash(buf), c.result) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    EXPECT_EQ(removebkslash(nullptr), 0);
}

TEST(PathName, DepthCountsBackslashes) {
    EXPECT_EQ(calcdepth(""), 0);
    EXPECT_EQ(calcdepth("C:"), 0);
    // The root's own backslash counts, so the root is level 1, not 0.
    EXPECT_EQ(calcdepth("C:\\"), 1);
    EXPECT_EQ(calcdepth("C:\\DOS\\EDIT.COM"), 2);
}

// In each row dir followed by name gives back in, so a new row should keep that.
TEST(PathName, RemovePathAndRemoveNameSplitAtTheSameSpot) {
    struct Case {
        const char* in;
        const char* name; // what removepath leaves
        const char* dir;  // what removename leaves
    } cases[] = {
        {"C:\\DOS\\EDIT.COM", "EDIT.COM", "C:\\DOS\\"},
        {"C:\\DOS\\", "", "C:\\DOS\\"},
        {"C:EDIT.COM", "EDIT.COM", "C:"},
        {"z:A", "A", "z:"},
        {"EDIT.COM", "EDIT.COM", ""},
        {"1:X", "1:X", ""}, // not a drive letter
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // removepath only returns a pointer into its argument and can take the literal; removename
        // writes a terminator and needs the copy.
        EXPECT_STREQ(removepath(c.in), c.name) << c.in;
        char buf[32];
        std::strcpy(buf, c.in);
        removename(buf);
        EXPECT_STREQ(buf, c.dir) << c.in;
    }
}

} // namespace
