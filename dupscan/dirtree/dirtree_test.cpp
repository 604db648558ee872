// Tests of the walk: a small tree on drives C and D mapped to a temporary
// folder, walked by a dirtree that records every call back in order.
#include "dupscan/dirtree/dirtree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dupscan/dirtree/pathname.h"

namespace fs = std::filesystem;

namespace {

using Calls = std::vector<std::string>;

// Records "E path" for every entering and "F path" for every found. Stops
// the walk at call number stopat (1-based) when that is set.
class recorder : public dirtree {
public:
    int found(const char* s) override {
        // The found entry must still be in fcb while the call back runs, so its name is compared
        // with the last part of the path. A mismatch only sets the flag, which walkcases checks
        // after the walk.
        if (std::strcmp(fcb.ff_name, removepath(s)) != 0)
            fcbmismatch = true;
        return note("F ", s);
    }
    int entering(const char* s) override { return note("E ", s); }

    Calls calls;              // every call back, in order
    size_t stopat = 0;        // call that answers 0, 0 = none
    bool fcbmismatch = false; // fcb did not hold the reported entry

private:
    // The call is stored before it is counted, so call number stopat is itself recorded and then
    // answers 0. With stopat 0 the walk goes on, since the count is at least 1 here.
    int note(const char* kind, const char* s) {
        calls.push_back(kind + std::string(s));
        return calls.size() != stopat;
    }
};

// A temporary folder holding the host roots of the mapped drives. Sets
// DUPSCAN_DRIVES and the working directory, and puts both back afterwards.
class drivetree : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/dirtreeXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        _top = templ;
        _oldcwd = fs::current_path();
        // The old value is copied into a string because a later setenv may change what getenv
        // points to. _hadold keeps an unset variable apart from an empty one, so TearDown knows
        // whether to set or unset it.
        const char* old = std::getenv("DUPSCAN_DRIVES");
        _hadold = old != nullptr;
        if (_hadold)
            _olddrives = old;
    }

    void TearDown() override {
        // The working directory may lie inside the temporary folder, so the process leaves it
        // before the folder is removed.
        fs::current_path(_oldcwd);
        if (_hadold)
            setenv("DUPSCAN_DRIVES", _olddrives.c_str(), 1);
        else
            unsetenv("DUPSCAN_DRIVES");
        dos::reset();
        fs::permissions(_top, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(_top);
    }

    // Host path of a drive's root folder, the drive being a letter.
    fs::path root(char drive) const { return _top / std::string(1, drive); }

    // Maps the given drive letters to folders of their own, the current
    // directory being cwd on drive C (a path below its root, "/" separated).
    void mapdrives(const std::string& letters, const std::string& cwd = "") {
        // For "CD" the loop builds "C=<top>/C;D=<top>/D": the separator goes ahead of each pair
        // but the first, and a root folder exists before it is named.
        std::string spec;
        for (char d : letters) {
            fs::create_directories(root(d));
            spec += std::string(spec.empty() ? "" : ";") + d + "=" + root(d).string();
        }
        setenv("DUPSCAN_DRIVES", spec.c_str(), 1);
        // The folder of C is made and entered even when letters leaves C out. The reset comes
        // last, once both the variable and the working directory are in place.
        fs::create_directories(root('C') / cwd);
        fs::current_path(root('C') / cwd);
        dos::reset();
    }

    // Makes a file (or, with a trailing '/', a folder) below a drive root.
    fs::path make(char drive, const std::string& rel, size_t length = 0) {
        fs::path p = root(drive) / rel;
        // rel must not be empty, because its last character is read.
        if (rel.back() == '/') {
            fs::create_directories(p);
        } else {
            fs::create_directories(p.parent_path());
            // The temporary stream is closed at the end of this statement, so the file has its
            // full length before a caller resizes or stamps it.
            std::ofstream(p) << std::string(length, 'x');
        }
        return p;
    }

    fs::path _top;
    fs::path _oldcwd;
    std::string _olddrives;
    bool _hadold = false;
};

struct WalkCase {
    const char* expression;
    std::function<void(dirtree&)> setup; // filters for the walk
    Calls calls;                         // expected call backs, in order
};

void nofilter(dirtree&) {}
// With maxdown 0 a matching directory is still reported by found but not entered, so C:\*.* lists
// DOCS without a call for C:\DOCS\.
void nodescent(dirtree& t) {
    t.maxdown = 0;
}

// Walks every case and compares the calls, the result and matchcount.
void walkcases(const std::vector<WalkCase>& cases) {
    // A fresh recorder per case keeps the filters, matchcount and calls of one case out of the
    // next.
    for (const WalkCase& c : cases) {
        recorder t;
        c.setup(t);
        // A walk that finds or even enters nothing still answers 1; a zero is the sign of a walk
        // that a call back stopped.
        EXPECT_EQ(t.searchtree(c.expression), 1) << c.expression;
        EXPECT_EQ(t.calls, c.calls) << c.expression;
        size_t founds = 0;
        for (const std::string& call : t.calls)
            founds += call[0] == 'F';
        EXPECT_EQ(static_cast<size_t>(t.matchcount), founds) << c.expression;
        EXPECT_FALSE(t.fcbmismatch) << c.expression;
    }
}

// The tree of most walks:
//   C:\ .DOTDIR\X.TXT  .HIDDEN.TXT  A.TXT  B.C
//       DOCS\ (DEEP\ (DEEPER\X.TXT  LOW.TXT)  NOTE.TXT  OTHER\)
//       SRC\ (MAIN.C  SUB\UTIL.C)
//       WORK\ (SUB\ (S.C  S.H)  W.TXT), the current directory of C
//   D:\ D.TXT
class walk : public drivetree {
protected:
    void SetUp() override {
        // The base SetUp goes first because make builds its paths from _top. The files are written
        // straight to the host folders, so the mapping can wait until the tree is complete.
        drivetree::SetUp();
        for (const char* rel :
             {".DOTDIR/X.TXT", ".HIDDEN.TXT", "A.TXT", "B.C", "DOCS/DEEP/DEEPER/X.TXT",
              "DOCS/DEEP/LOW.TXT", "DOCS/NOTE.TXT", "DOCS/OTHER/", "SRC/MAIN.C", "SRC/SUB/UTIL.C",
              "WORK/SUB/S.C", "WORK/SUB/S.H", "WORK/W.TXT"})
            make('C', rel);
        make('D', "D.TXT");
        mapdrives("CD", "WORK");
    }
};

// The whole of C:\ with every filter at its default.
const Calls wholec = {
    "E C:\\",
    "F C:\\A.TXT",
    "F C:\\B.C",
    "F C:\\DOCS",
    "E C:\\DOCS\\",
    "F C:\\DOCS\\DEEP",
    "E C:\\DOCS\\DEEP\\",
    "F C:\\DOCS\\DEEP\\DEEPER",
    "E C:\\DOCS\\DEEP\\DEEPER\\",
    "F C:\\DOCS\\DEEP\\DEEPER\\X.TXT",
    "F C:\\DOCS\\DEEP\\LOW.TXT",
    "F C:\\DOCS\\NOTE.TXT",
    "F C:\\DOCS\\OTHER",
    "E C:\\DOCS\\OTHER\\",
    "F C:\\SRC",
    "E C:\\SRC\\",
    "F C:\\SRC\\MAIN.C",
    "F C:\\SRC\\SUB",
    "E C:\\SRC\\SUB\\",
    "F C:\\SRC\\SUB\\UTIL.C",
    "F C:\\WORK",
    "E C:\\WORK\\",
    "F C:\\WORK\\SUB",
    "E C:\\WORK\\SUB\\",
    "F C:\\WORK\\SUB\\S.C",
    "F C:\\WORK\\SUB\\S.H",
    "F C:\\WORK\\W.TXT",
};

// Drives A and B are entered although only C and D are mapped here, whereas E gives no call at
// all. A lower-case drive letter in the expression comes back in upper case.
TEST_F(walk, DrivePatterns) {
    walkcases({
        {"[CD]:\\*.TXT", nodescent, {"E C:\\", "F C:\\A.TXT", "E D:\\", "F D:\\D.TXT"}},
        {"[^C]:\\*.TXT", nodescent, {"E A:\\", "E B:\\", "E D:\\", "F D:\\D.TXT"}},
        {"*:\\*.*",
         nodescent,
         {"E A:\\", "E B:\\", "E C:\\", "F C:\\A.TXT", "F C:\\B.C", "F C:\\DOCS", "F C:\\SRC",
          "F C:\\WORK", "E D:\\", "F D:\\D.TXT"}},
        // Every drive's current directory; A and B have none.
        {"",
         nofilter,
         {"E C:\\WORK\\", "F C:\\WORK\\SUB", "E C:\\WORK\\SUB\\", "F C:\\WORK\\SUB\\S.C",
          "F C:\\WORK\\SUB\\S.H", "F C:\\WORK\\W.TXT", "E D:\\", "F D:\\D.TXT"}},
        {"c:\\*.*", nofilter, wholec},
        {"E:\\*.*", nofilter, {}}, // beyond the last drive
    });
    // A null expression must walk just like an empty one, so the two recorded lists are compared
    // with each other.
    recorder empty, missing;
    EXPECT_EQ(empty.searchtree(""), 1);
    EXPECT_EQ(missing.searchtree(nullptr), 1);
    EXPECT_EQ(missing.calls, empty.calls);
}

// Plain relative expressions start at C:\WORK\, and D:*.* at the root of D. Dot components are
// resolved before the call backs see a path: .\SUB\..\W*.* reports C:\WORK\W.TXT. From C:\WORK one
// ".." reaches the root; a second would pass it, which gives an empty walk and not an error.
TEST_F(walk, RelativeAndParentPaths) {
    walkcases({
        {"SUB\\*.C", nofilter, {"E C:\\WORK\\SUB\\", "F C:\\WORK\\SUB\\S.C"}},
        {"*.TXT", nodescent, {"E C:\\WORK\\", "F C:\\WORK\\W.TXT"}},
        {"C:SUB\\S.?",
         nofilter,
         {"E C:\\WORK\\SUB\\", "F C:\\WORK\\SUB\\S.C", "F C:\\WORK\\SUB\\S.H"}},
        {"D:*.*", nofilter, {"E D:\\", "F D:\\D.TXT"}},
        {"..\\*.*",
         nodescent,
         {"E C:\\", "F C:\\A.TXT", "F C:\\B.C", "F C:\\DOCS", "F C:\\SRC", "F C:\\WORK"}},
        {".\\SUB\\..\\W*.*", nodescent, {"E C:\\WORK\\", "F C:\\WORK\\W.TXT"}},
        {"C:\\..\\*.*", nofilter, {}}, // nothing above the root
        {"D:..\\*.*", nofilter, {}},
        {"..\\..\\*.*", nofilter, {}},
    });
}

TEST_F(walk, DirectoryComponentsAndDepthLimits) {
    // The inner lambda holds its own copy of n, since it runs inside walkcases after the call to
    // down has returned.
    auto down = [](int n) { return [n](dirtree& t) { t.maxdown = static_cast<int16_t>(n); }; };
    walkcases({
        {"C:\\*\\*.TXT",
         down(0),
         {"E C:\\DOCS\\", "F C:\\DOCS\\NOTE.TXT", "E C:\\SRC\\", "E C:\\WORK\\",
          "F C:\\WORK\\W.TXT"}},
        {"C:\\*\\*.TXT",
         down(1),
         {"E C:\\DOCS\\", "E C:\\DOCS\\DEEP\\", "F C:\\DOCS\\DEEP\\LOW.TXT", "F C:\\DOCS\\NOTE.TXT",
          "E C:\\DOCS\\OTHER\\", "E C:\\SRC\\", "E C:\\SRC\\SUB\\", "E C:\\WORK\\",
          "E C:\\WORK\\SUB\\", "F C:\\WORK\\W.TXT"}},
        {"C:\\*\\*.TXT",
         down(2),
         {"E C:\\DOCS\\", "E C:\\DOCS\\DEEP\\", "E C:\\DOCS\\DEEP\\DEEPER\\",
          "F C:\\DOCS\\DEEP\\DEEPER\\X.TXT", "F C:\\DOCS\\DEEP\\LOW.TXT", "F C:\\DOCS\\NOTE.TXT",
          "E C:\\DOCS\\OTHER\\", "E C:\\SRC\\", "E C:\\SRC\\SUB\\", "E C:\\WORK\\",
          "E C:\\WORK\\SUB\\", "F C:\\WORK\\W.TXT"}},
        {"C:\\*.TXT",
         [](dirtree& t) { t.maxlevel = 2; },
         {"E C:\\", "F C:\\A.TXT", "E C:\\DOCS\\", "F C:\\DOCS\\NOTE.TXT", "E C:\\SRC\\",
          "E C:\\WORK\\", "F C:\\WORK\\W.TXT"}},
        {"C:\\*\\*\\*.*", [](dirtree& t) { t.maxlevel = 2; }, {}},
        {"C:\\*.*", [](dirtree& t) { t.minlevel = 2; }, {}},
        {"C:\\D*\\D*\\*.TXT",
         [](dirtree& t) { t.minlevel = 3; },
         {"E C:\\DOCS\\DEEP\\", "E C:\\DOCS\\DEEP\\DEEPER\\", "F C:\\DOCS\\DEEP\\DEEPER\\X.TXT",
          "F C:\\DOCS\\DEEP\\LOW.TXT"}},
        {"C:\\[ST]*\\SUB\\*.*", nofilter, {"E C:\\SRC\\SUB\\", "F C:\\SRC\\SUB\\UTIL.C"}},
    });
}

TEST_F(walk, ParentComponentsLeavePathAndLevelsIntact) {
    walkcases({
        // Each subdirectory of C:\ leads back to C:\; its level stays 1.
        {"C:\\*\\..\\*.TXT",
         [](dirtree& t) {
             t.maxdown = 0;
             t.minlevel = 1;
         },
         {"E C:\\", "F C:\\A.TXT", "E C:\\", "F C:\\A.TXT", "E C:\\", "F C:\\A.TXT"}},
        {"C:\\*\\*\\..\\*.C",
         nodescent,
         {"E C:\\DOCS\\", "E C:\\DOCS\\", "E C:\\SRC\\", "F C:\\SRC\\MAIN.C", "E C:\\WORK\\"}},
        // Two climbs and a new name must not spoil C:\DOCS\ for OTHER.
        {"C:\\DOCS\\*\\..\\..\\S*\\*.C",
         nodescent,
         {"E C:\\SRC\\", "F C:\\SRC\\MAIN.C", "E C:\\SRC\\", "F C:\\SRC\\MAIN.C"}},
    });
}

// Names are matched without regard to case but reported as the disk spells them. A missing name
// still costs an entering of its directory, because the directory is listed to look for it.
TEST_F(walk, NamesWithoutWildcards) {
    walkcases({
        {"C:\\DOCS\\NOTE.TXT", nofilter, {"E C:\\DOCS\\", "F C:\\DOCS\\NOTE.TXT"}},
        {"C:\\docs\\note.txt", nofilter, {"E C:\\DOCS\\", "F C:\\DOCS\\NOTE.TXT"}},
        {"C:\\DOCS\\MISSING.TXT", nofilter, {"E C:\\DOCS\\"}},
        // Only a subdirectory of that name could be entered below it.
        {"C:\\WORK\\SUB", nofilter, {"E C:\\WORK\\", "F C:\\WORK\\SUB", "E C:\\WORK\\SUB\\"}},
        {"C:\\?DOTDIR\\X.TXT", nofilter, {}},       // never entered
        {"C:\\?HIDDEN.TXT", nodescent, {"E C:\\"}}, // never reported
    });
}

TEST_F(walk, NameMasks) {
    walkcases({
        {"C:\\*.*",
         [](dirtree& t) { std::strcpy(t.filemask, "*.C"); },
         {"E C:\\", "F C:\\B.C", "E C:\\DOCS\\", "E C:\\DOCS\\DEEP\\", "E C:\\DOCS\\DEEP\\DEEPER\\",
          "E C:\\DOCS\\OTHER\\", "E C:\\SRC\\", "F C:\\SRC\\MAIN.C", "E C:\\SRC\\SUB\\",
          "F C:\\SRC\\SUB\\UTIL.C", "E C:\\WORK\\", "E C:\\WORK\\SUB\\", "F C:\\WORK\\SUB\\S.C"}},
        {"C:\\*.TXT",
         [](dirtree& t) { std::strcpy(t.dirmask, "D*"); },
         {"E C:\\", "F C:\\A.TXT", "E C:\\DOCS\\", "E C:\\DOCS\\DEEP\\",
          "E C:\\DOCS\\DEEP\\DEEPER\\", "F C:\\DOCS\\DEEP\\DEEPER\\X.TXT",
          "F C:\\DOCS\\DEEP\\LOW.TXT", "F C:\\DOCS\\NOTE.TXT"}},
        {"C:\\*\\*.TXT",
         [](dirtree& t) {
             t.maxdown = 0;
             std::strcpy(t.dirmask, "[SW]*");
         },
         {"E C:\\SRC\\", "E C:\\WORK\\", "F C:\\WORK\\W.TXT"}},
        {"*:\\*.TXT",
         [](dirtree& t) {
             t.maxdown = 0;
             std::strcpy(t.drivemask, "[BD]");
         },
         {"E B:\\", "E D:\\", "F D:\\D.TXT"}},
    });
}

// The uninterrupted walk supplies the expected calls. Stopping at each of its positions in turn
// covers entering and found, on the several drives and directories, and the recorded calls must be
// the first stop entries, with nothing after the zero.
TEST_F(walk, CallbackAnsweringZeroEndsTheWholeWalk) {
    recorder whole;
    ASSERT_EQ(whole.searchtree("*:\\*.*"), 1);
    for (size_t stop = 1; stop <= whole.calls.size(); ++stop) {
        recorder t;
        t.stopat = stop;
        EXPECT_EQ(t.searchtree("*:\\*.*"), 0) << "stopped at " << whole.calls[stop - 1];
        Calls want(whole.calls.begin(), whole.calls.begin() + stop);
        EXPECT_EQ(t.calls, want) << "stopped at " << whole.calls[stop - 1];
    }
}

TEST_F(walk, BaseFoundPrintsThePath) {
    dirtree t;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(t.searchtree("C:\\DOCS\\N*.*"), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "C:\\DOCS\\NOTE.TXT\n");
    EXPECT_EQ(t.matchcount, 1);
    // fcb keeps the last entry found after the walk has ended, so a caller may read it then.
    EXPECT_STREQ(t.fcb.ff_name, "NOTE.TXT");
}

// Files in C:\F\ with different lengths, attributes and times:
//   BIG.BIN      2 GiB (sparse)       2000-01-01 10:00
//   EMPTY.TXT    0 bytes              2000-01-01 10:00
//   HUNDRED.TXT  100 bytes            2010-06-15 12:00
//   RO.TXT       10 bytes, read-only  2010-06-15 13:00
//   SUBDIR\      directory            2020-01-01 08:00
//   TEN.TXT      10 bytes             2010-06-15 11:00
class filters : public drivetree {
protected:
    void SetUp() override {
        drivetree::SetUp();
        fs::path big = make('C', "F/BIG.BIN");
        // The length is one above 2147483647, the default maxsize, so BIG.BIN is missing from each
        // expected list below, even with no size filter set. The cast comes before the shift
        // because 1 << 31 does not fit a signed int.
        fs::resize_file(big, uint64_t(1) << 31);
        // Stamping follows the resize, since changing the contents or length would set a new
        // modification time.
        stamp(big, 2000, 1, 1, 10);
        stamp(make('C', "F/EMPTY.TXT"), 2000, 1, 1, 10);
        stamp(make('C', "F/HUNDRED.TXT", 100), 2010, 6, 15, 12);
        fs::path ro = make('C', "F/RO.TXT", 10);
        stamp(ro, 2010, 6, 15, 13);
        fs::permissions(ro,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        stamp(make('C', "F/SUBDIR/"), 2020, 1, 1, 8);
        stamp(make('C', "F/TEN.TXT", 10), 2010, 6, 15, 11);
        mapdrives("C");
        // This is the very time stamped on HUNDRED.TXT, so that file sits exactly on the limits
        // used in the cases. packtime takes the time before the date.
        time_t mid = localtime(2010, 6, 15, 12);
        dos::packtime(mid, &midtime, &middate);
    }

    static time_t localtime(int year, int month, int day, int hour) {
        std::tm tm = {};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        // A negative value lets mktime work out whether daylight saving applies, so the hour given
        // is the local clock hour in summer and winter alike.
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    }

    static void stamp(const fs::path& p, int year, int month, int day, int hour) {
        auto sys = std::chrono::system_clock::from_time_t(localtime(year, month, day, hour));
        fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
    }

    uint16_t midtime = 0; // 2010-06-15 12:00, packed
    uint16_t middate = 0;
};

// Builds the calls of a walk that enters only C:\F\: infolder({"SUBDIR"}) gives "E C:\F\" and "F
// C:\F\SUBDIR". An empty list leaves the entering alone, as the directory is visited even when
// nothing passes the filters.
Calls infolder(std::initializer_list<const char*> names) {
    Calls calls = {"E C:\\F\\"};
    for (const char* name : names)
        calls.push_back(std::string("F C:\\F\\") + name);
    return calls;
}

TEST_F(filters, AttributesLengthsDatesAndTimes) {
    // Local copies let the lambdas below capture the two values themselves instead of the fixture.
    uint16_t date = middate, time = midtime;
    auto with = [](std::function<void(dirtree&)> f) {
        return [f](dirtree& t) {
            t.maxdown = 0;
            f(t);
        };
    };
    // attrib 0 filters nothing, and a mask with several bits does not demand them all: EMPTY.TXT
    // passes FA_ARCH | FA_RDONLY without being read-only. Size limits include their own value, so
    // minsize and maxsize both at 10 keep the files of 10 bytes. A directory passes maxsize 10 but
    // not minsize 10.
    walkcases({
        {"C:\\F\\*.*", nodescent,
         infolder({"EMPTY.TXT", "HUNDRED.TXT", "RO.TXT", "SUBDIR", "TEN.TXT"})},
        {"C:\\F\\*.*", with([](dirtree& t) { t.attrib = dos::FA_ARCH; }),
         infolder({"EMPTY.TXT", "HUNDRED.TXT", "TEN.TXT"})},
        {"C:\\F\\*.*", with([](dirtree& t) { t.attrib = dos::FA_ARCH | dos::FA_RDONLY; }),
         infolder({"EMPTY.TXT", "HUNDRED.TXT", "RO.TXT", "TEN.TXT"})},
        {"C:\\F\\*.*", with([](dirtree& t) { t.attrib = dos::FA_DIREC; }), infolder({"SUBDIR"})},
        {"C:\\F\\*.*", with([](dirtree& t) { t.minsize = 10; }),
         infolder({"HUNDRED.TXT", "RO.TXT", "TEN.TXT"})},
        {"C:\\F\\*.*", with([](dirtree& t) { t.maxsize = 10; }),
         infolder({"EMPTY.TXT", "RO.TXT", "SUBDIR", "TEN.TXT"})},
        {"C:\\F\\*.*", with([](dirtree& t) { t.minsize = t.maxsize = 10; }),
         infolder({"RO.TXT", "TEN.TXT"})},
        {"C:\\F\\*.*", with([](dirtree& t) { t.minsize = 1 << 30; }), infolder({})},
        {"C:\\F\\*.*", with([=](dirtree& t) { t.mindate = date; }),
         infolder({"HUNDRED.TXT", "RO.TXT", "SUBDIR", "TEN.TXT"})},
        {"C:\\F\\*.*", with([=](dirtree& t) {
             // Date and time form one moment, not two separate filters: SUBDIR passes with its
             // 08:00 because its date is later, while TEN.TXT, at 11:00 on the limiting date
             // itself, is dropped.
             t.mindate = date;
             t.mintime = time;
         }),
         infolder({"HUNDRED.TXT", "RO.TXT", "SUBDIR"})},
        {"C:\\F\\*.*", with([=](dirtree& t) {
             // On the limiting date 12:00 still passes and 13:00 does not, so RO.TXT drops out.
             // EMPTY.TXT passes by its earlier date.
             t.maxdate = date;
             t.maxtime = time;
         }),
         infolder({"EMPTY.TXT", "HUNDRED.TXT", "TEN.TXT"})},
        {"C:\\F\\*.*", with([=](dirtree& t) {
             // Equal limits leave a single moment, which shows that both ends are included.
             t.mindate = t.maxdate = date;
             t.mintime = t.maxtime = time;
         }),
         infolder({"HUNDRED.TXT"})},
    });
}

// Names that make paths of 78, 79, 80 and 81 characters in C:\LONG\.
class longpaths : public drivetree {
protected:
    void SetUp() override {
        // No drive is mapped here; each test calls mapdrives itself, because they need different
        // current directories.
        drivetree::SetUp();
        make('C', "LONG/" + d70 + "/A");
        make('C', "LONG/" + e71 + "/B");
        make('C', "LONG/" + f72);
        make('C', "LONG/Z.TXT");
    }

    const std::string d70 = std::string(70, 'D'); // C:\LONG\D..D\ has 79 characters
    const std::string e71 = std::string(71, 'E'); // C:\LONG\E..E has 79
    const std::string f72 = std::string(72, 'F'); // C:\LONG\F..F has 80
};

TEST_F(longpaths, EntriesThatDoNotFitAreSkippedAndNamed) {
    mapdrives("C");
    struct Case {
        const char* expression;
        Calls calls;
        std::string errors;
    } cases[] = {
        {"C:\\LONG\\*.*",
         {"E C:\\LONG\\", "F C:\\LONG\\" + d70, "E C:\\LONG\\" + d70 + "\\", "F C:\\LONG\\" + e71,
          "F C:\\LONG\\Z.TXT"},
         "path too long: C:\\LONG\\" + d70 + "\\A\n" + "path too long: C:\\LONG\\" + e71 + "\\\n" +
             "path too long: C:\\LONG\\" + f72 + "\n"},
        {"C:\\LONG\\*\\*.*",
         {"E C:\\LONG\\" + d70 + "\\"},
         "path too long: C:\\LONG\\" + d70 + "\\A\n" + "path too long: C:\\LONG\\" + e71 + "\\\n"},
    };
    for (const Case& c : cases) {
        recorder t;
        ::testing::internal::CaptureStderr();
        // Skipped entries do not stop the walk or change its answer: Z.TXT is still found after
        // them.
        EXPECT_EQ(t.searchtree(c.expression), 1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.errors) << c.expression;
        EXPECT_EQ(t.calls, c.calls) << c.expression;
    }
}

// The current directory needs 8 + 71 + 1 = 80 characters with its backslash. The drive is then
// left out before the first entering, so the message is the only trace.
TEST_F(longpaths, CurrentDirectoryThatDoesNotFitSkipsTheDrive) {
    mapdrives("C", "LONG/" + e71);
    recorder t;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(t.searchtree("*.*"), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "path too long: C:\\LONG\\" + e71 + "\\\n");
    EXPECT_TRUE(t.calls.empty());
}

// Each field first gets a value other than its default, so one that clearattr forgot would show
// up. The upper limits return to the largest values of their signed or unsigned types, the lower
// ones to 0, and the result count is cleared along with the filters.
TEST(dirtreefields, ClearattrRestoresDefaults) {
    dirtree t;
    t.attrib = 0x21;
    t.minsize = 5;
    t.maxsize = 6;
    t.minlevel = t.maxlevel = t.maxdown = 1;
    t.mintime = t.mindate = 7;
    t.maxtime = t.maxdate = 8;
    std::strcpy(t.drivemask, "C");
    std::strcpy(t.filemask, "*.C");
    std::strcpy(t.dirmask, "S*");
    t.matchcount = 9;
    t.clearattr();
    EXPECT_EQ(t.attrib, 0);
    EXPECT_EQ(t.minsize, 0);
    EXPECT_EQ(t.maxsize, 2147483647);
    EXPECT_EQ(t.minlevel, 0);
    EXPECT_EQ(t.maxlevel, 32767);
    EXPECT_EQ(t.maxdown, 32767);
    EXPECT_EQ(t.mintime, 0);
    EXPECT_EQ(t.mindate, 0);
    EXPECT_EQ(t.maxtime, 0xFFFF);
    EXPECT_EQ(t.maxdate, 0xFFFF);
    EXPECT_STREQ(t.drivemask, "");
    EXPECT_STREQ(t.filemask, "");
    EXPECT_STREQ(t.dirmask, "");
    EXPECT_EQ(t.matchcount, 0);
}

} // namespace
