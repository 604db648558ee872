// Drive mapping, current drive and directory, path translation, identity.
#include "dupscan/dos/treefixture_test.h"

#include <cstring>

namespace {

class drives : public dostree {};

std::string curdir(int drive) {
    char dir[dos::MAXDIR];
    if (dos::getcurdir(drive, dir) != 0)
        return "<fail>";
    return dir;
}

TEST_F(drives, MappingAndCurrentDrive) {
    mkdir("a");
    mkdir("ab");
    mkdir("ab/deep");
    mkdir("ab/deep/er");
    struct testcase {
        std::string drives; // DUPSCAN_DRIVES; @ stands for the tree
        std::string cwd;    // below the tree
        int count;          // drivecount()
        int current;        // getdisk()
        std::string dir;    // getcurdir(0)
    };
    const testcase cases[] = {
        {"C=@", "ab/deep", 3, 2, "ab\\deep"},
        {"C=@;E=@/ab", "ab/deep/er", 5, 4, "deep\\er"}, // longest prefix wins
        {"C=@/a;D=@/ab", "ab/deep", 4, 3, "deep"},      // "a" is no prefix of "ab"
        {"D=@/a;F=@/ab", "", 6, 3, ""},                 // outside every drive: first one
        {"d=@/ab/;x;Q;=;7=@", "ab/deep", 4, 3, "deep"}, // lower case, slash, junk skipped
        {"C=@/ab/deep/../..", "ab", 3, 2, "ab"},        // root taken as its real path
    };
    for (const testcase& c : cases) {
        std::string d;
        for (char ch : c.drives)
            d += ch == '@' ? root : std::string(1, ch);
        map(d, at(c.cwd));
        EXPECT_EQ(dos::drivecount(), c.count) << c.drives;
        EXPECT_EQ(dos::getdisk(), c.current) << c.drives;
        EXPECT_EQ(curdir(0), c.dir) << c.drives;
        EXPECT_EQ(curdir(c.current + 1), c.dir) << c.drives;
    }
}

TEST_F(drives, DefaultIsRootAsC) {
    mkdir("w");
    std::string expect = root.substr(1) + "/w";
    for (char& ch : expect)
        ch = ch == '/' ? '\\' : ch;
    for (const char* value : {static_cast<const char*>(nullptr), "", "x;junk"}) {
        map(value ? value : "", at("w"), value != nullptr);
        EXPECT_EQ(dos::drivecount(), 3);
        EXPECT_EQ(dos::getdisk(), 2);
        EXPECT_EQ(dos::driveroot(2), "/");
        EXPECT_EQ(curdir(0), expect);
    }
}

TEST_F(drives, OtherDrivesSitAtRootAndUnmappedHoldNothing) {
    mkdir("a");
    mkdir("b");
    map("C=" + at("a") + ";D=" + at("b"), at("a"));
    EXPECT_EQ(curdir(4), "");
    EXPECT_EQ(curdir(1), "<fail>"); // A
    EXPECT_EQ(dos::doserrno(), 15);
    EXPECT_EQ(dos::setdisk(0), 4); // unmapped: stays
    EXPECT_EQ(dos::getdisk(), 2);
    EXPECT_EQ(dos::setdisk(3), 4);
    EXPECT_EQ(dos::getdisk(), 3);
    char small[2];
    EXPECT_EQ(dos::getcurdir(0, small, sizeof small), 0); // "" fits
}

TEST_F(drives, CurrentDirectoryTooLongForBuffer) {
    mkdir("long");
    map("C=" + root, at("long"));
    char small[4];
    EXPECT_EQ(dos::getcurdir(0, small, sizeof small), -1);
    char fits[5];
    EXPECT_EQ(dos::getcurdir(0, fits, sizeof fits), 0);
    EXPECT_STREQ(fits, "long");
}

TEST_F(drives, DosPathToHostPath) {
    mkdir("cur");
    mkdir("d");
    map("C=" + root + ";D=" + at("d"), at("cur"));
    struct testcase {
        const char* dos;  // path as written
        std::string host; // expected, or "" for failure
    };
    const testcase cases[] = {
        {"NAME.TXT", at("cur/NAME.TXT")},
        {"sub\\x", at("cur/sub/x")},
        {"sub/x", at("cur/sub/x")},
        {"\\top", at("top")},
        {"C:\\a\\.\\b\\..\\c", at("a/c")},
        {"C:x", at("cur/x")},
        {"..\\..\\..\\up", at("up")}, // never above the root
        {"C:\\..\\..", root},
        {"D:rel", at("d/rel")},
        {"d:\\Deep\\Name", at("d/Deep/Name")}, // no case folding
        {"\\", root},
        {"A:\\x", ""},
        {"Z:x", ""},
    };
    for (const testcase& c : cases) {
        std::string host;
        int r = dos::hostpath(c.dos, host);
        if (c.host.empty()) {
            EXPECT_EQ(r, -1) << c.dos;
        } else {
            EXPECT_EQ(r, 0) << c.dos;
            EXPECT_EQ(host, c.host) << c.dos;
        }
    }
}

TEST_F(drives, SameFileByInodeElseByText) {
    mkfile("f");
    mkfile("F");
    ASSERT_EQ(link(at("f").c_str(), at("hard").c_str()), 0);
    mkdir("sub");
    map("C=" + root, at("sub"));
    struct testcase {
        const char* a;
        const char* b;
        int same;
    };
    const testcase cases[] = {
        {"C:\\f", "..\\f", 1},                              // one file, two spellings
        {"C:\\f", "C:\\F", 0},                              // case twins are two files
        {"C:\\f", "C:\\hard", 1},                           // hard link: same inode
        {"C:\\gone", "C:\\gone", 1},                        // missing: same text
        {"C:\\gone", "C:\\GONE", 0},                        // missing: letter case counts
        {"C:\\gone", "..\\gone", 1},                        // missing: same host path
        {"C:\\f", "C:\\gone", 0},    {"A:\\x", "A:\\x", 1}, // untranslatable: raw text
    };
    for (const testcase& c : cases)
        EXPECT_EQ(dos::samefile(c.a, c.b), c.same) << c.a << " " << c.b;
}

} // namespace
