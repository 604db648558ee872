// Directory search: resolution, order, attributes, entry rules, patterns.
#include "dupscan/dos/treefixture_test.h"

#include <cstring>
#include <ctime>
#include <sys/time.h>

namespace {

using names = std::vector<std::string>;
using namespace dos;

class findfile : public dostree {};

// FA_LABEL stays out because a mask equal to it makes findfirst fail before listing anything.
// FA_RDONLY and FA_ARCH change nothing in the mask: qualifies tests only the hidden, system and
// directory bits.
constexpr int ALL = FA_RDONLY | FA_HIDDEN | FA_SYSTEM | FA_DIREC | FA_ARCH;

// Files are made out of order so that the expected order can come only from the byte-wise sort in
// readnames: '.' (0x2E) sorts before 'B' (0x42), which sorts before 'a' (0x61).
TEST_F(findfile, OrderAttributesAndLengths) {
    mkfile("b", "12345");
    mkfile("B");
    mkfile("a.txt", "x");
    mkfile(".hid");
    mkfile("ro", "", 0444);
    mkdir("sub");
    struct expected {
        const char* name;
        uint8_t attrib;
        int64_t size;
    };
    const expected want[] = {
        {".hid", FA_HIDDEN | FA_ARCH, 0},
        {"B", FA_ARCH, 0},
        {"a.txt", FA_ARCH, 1},
        {"b", FA_ARCH, 5},
        {"ro", FA_RDONLY | FA_ARCH, 0},
        {"sub", FA_DIREC, 0},
    };
    ffblk blk;
    // r carries the result of the latest call into the next turn of the loop, where it is checked
    // before blk is read. After the last entry it holds the -1 of the findnext that ran off the
    // end.
    int r = findfirst("C:\\*.*", &blk, ALL);
    for (const expected& w : want) {
        ASSERT_EQ(r, 0) << w.name;
        EXPECT_STREQ(blk.ff_name, w.name);
        EXPECT_EQ(blk.ff_attrib, w.attrib) << w.name;
        EXPECT_EQ(blk.ff_fsize, w.size) << w.name;
        r = findnext(&blk);
    }
    EXPECT_EQ(r, -1);
    // The failing findnext before this one dropped the snapshot, so this call takes the null
    // branch. Asking again after the end must keep failing without touching entries.
    EXPECT_EQ(findnext(&blk), -1);
}

TEST_F(findfile, AttributeMask) {
    mkfile("plain");
    mkfile("ro", "", 0444);
    mkfile(".hid");
    mkdir("dir");
    // This directory carries two bits, FA_HIDDEN | FA_DIREC (0x12), and needs both in the mask.
    // With FA_HIDDEN alone, 0x12 & ~0x02 & 0x16 leaves 0x10, so it does not qualify.
    mkdir(".hdir");
    struct testcase {
        int mask;
        names want;
    };
    const testcase cases[] = {
        {0, {"plain", "ro"}},
        {FA_RDONLY | FA_ARCH, {"plain", "ro"}}, // always qualify anyway
        {FA_HIDDEN, {".hid", "plain", "ro"}},
        {FA_DIREC, {"dir", "plain", "ro"}},
        {FA_HIDDEN | FA_DIREC, {".hdir", ".hid", "dir", "plain", "ro"}},
        {FA_SYSTEM, {"plain", "ro"}},
        {FA_LABEL, {}}, // volume label search: no drive has one
    };
    for (const testcase& c : cases)
        EXPECT_EQ(list("\\*.*", c.mask), c.want) << "mask " << c.mask;
}

TEST_F(findfile, DotEntriesOutsideRootOnly) {
    mkdir("sub");
    mkfile("sub/f");
    mkdir("sub/deeper");
    // The dot entries appear although the mask lacks FA_HIDDEN, because adddots tests only
    // FA_DIREC and the pattern. It runs before the sorted names are added, so they come first.
    EXPECT_EQ(list("C:\\sub\\*.*", FA_DIREC), (names{".", "..", "deeper", "f"}));
    EXPECT_EQ(list("C:\\sub\\*.*", 0), (names{"f"}));
    EXPECT_EQ(list("C:\\*.*", FA_DIREC), (names{"sub"}));
    // Only the text up to the last separator names the directory. The final `..` is the pattern,
    // so this lists sub and picks its `..` entry instead of moving up.
    EXPECT_EQ(list("C:\\sub\\..", FA_DIREC), (names{".."}));
    ffblk blk;
    ASSERT_EQ(findfirst("C:\\sub\\*.*", &blk, FA_DIREC | FA_HIDDEN), 0);
    EXPECT_EQ(blk.ff_attrib, FA_DIREC); // not hidden for its dot
    ASSERT_EQ(findnext(&blk), 0);
    EXPECT_STREQ(blk.ff_name, "..");
    EXPECT_EQ(blk.ff_attrib, FA_DIREC);
}

TEST_F(findfile, DotDotAtRoot) {
    mkdir("sub");
    mkfile("top");
    EXPECT_EQ(list("C:\\..\\*.*", FA_DIREC), (names{"sub", "top"}));
    EXPECT_EQ(list("C:\\sub\\..\\..\\*.*", FA_DIREC), (names{"sub", "top"}));
    // A root gets no dot entries, so the pattern `..` has nothing to match there.
    EXPECT_EQ(list("C:\\..", FA_DIREC), names{});
    // From here on a path without a leading separator starts in sub, not at the root.
    map("C=" + root, at("sub"));
    EXPECT_EQ(list("..\\*.*", FA_DIREC), (names{"sub", "top"}));
    // With no separator the whole text is the pattern and sub itself is listed. Being below the
    // root, it has a `..` entry to find.
    EXPECT_EQ(list("..", FA_DIREC), (names{".."}));
}

// Entries as a file system gives them without their type (DT_UNKNOWN).
struct dirent* untyped(DIR* d) {
    // The global readdir must be named here. Going through host() would call this function again
    // once it is installed.
    struct dirent* e = ::readdir(d);
    // The null at the end of the directory is passed on with errno untouched, since readnames
    // tells the end from a failure by errno being 0.
    if (e)
        e->d_type = DT_UNKNOWN;
    return e;
}

TEST_F(findfile, OnlyFilesAndDirectoriesAreListed) {
    mkfile("file");
    mkdir("dir");
    mkdir("dir/deeper");
    mkfile("dir/deeper/inside");
    mkfile(".hid");
    ASSERT_EQ(symlink("file", at("tofile").c_str()), 0);
    ASSERT_EQ(symlink("dir", at("todir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", at("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
    mkfile("back\\slash");
    // The two passes reach the same result by different checks. With a type given, ruledout drops
    // links and FIFOs without a status lookup. With DT_UNKNOWN they get as far as fstatat, which
    // does not follow links, and makeentry refuses them.
    for (bool typed : {true, false}) {
        if (!typed)
            host().readdir = untyped;
        EXPECT_EQ(list("C:\\*.*", ALL), (names{".hid", "dir", "file"})) << typed;
        EXPECT_EQ(list("C:\\*.*", 0), (names{"file"})) << typed;
        EXPECT_EQ(list("C:\\todir\\*.*", ALL), names{}) << typed;         // a link is not followed
        EXPECT_EQ(list("C:\\todir\\deeper\\*.*", ALL), names{}) << typed; // nor further up
        EXPECT_EQ(list("C:\\dir\\deeper\\*.*", 0), names{"inside"}) << typed;
    }
    // The loop uses only EXPECT checks, which do not leave the test on failure, so the replaced
    // readdir is undone in either case.
    host_reset();
}

TEST_F(findfile, DirectoryPartIgnoresCaseExactNameWins) {
    mkdir("Home");
    mkdir("Home/me");
    mkfile("Home/me/photo");
    mkdir("Dir");
    mkfile("Dir/upper");
    mkdir("dir");
    mkfile("dir/lower");
    mkfile("x");
    mkdir("X");
    mkfile("X/inside");
    struct testcase {
        const char* path;
        names want;
    };
    // DIR has no exact match, so resolvedir scans the sorted names Dir, Home, X, dir, x and takes
    // Dir, the first twin that is a directory. For x the exact name fails the directory check, and
    // the scan then finds X.
    const testcase cases[] = {
        {"C:\\HOME\\ME\\*.*", {"photo"}},
        {"C:\\dir\\*.*", {"lower"}}, // exact name
        {"C:\\Dir\\*.*", {"upper"}}, // exact name
        {"C:\\DIR\\*.*", {"upper"}}, // first twin in byte order
        {"C:\\dIR\\*.*", {"upper"}},
        {"C:\\x\\*.*", {"inside"}}, // the file x is no directory; its twin is
        {"C:\\nothere\\*.*", {}},
    };
    for (const testcase& c : cases)
        EXPECT_EQ(list(c.path, 0), c.want) << c.path;
    ffblk blk;
    EXPECT_EQ(findfirst("C:\\nothere\\*.*", &blk, 0), -1);
    EXPECT_EQ(doserrno(), 3); // path not found
}

TEST_F(findfile, NamePatterns) {
    for (const char* n : {"readme", "ReadMe", "a.txt", "A.TXT", "ab.c", "a.b.txt", "noext", ".rc"})
        mkfile(n);
    struct testcase {
        const char* pattern;
        names want;
    };
    // The split at the last dot decides most rows. a.b.txt becomes `a.b` and `txt`, so `*.txt`
    // takes it but `?.*` does not. .rc has no extension because its only dot leads, so `*` takes
    // it.
    const testcase cases[] = {
        {"README", {"ReadMe", "readme"}}, // no wildcard: itself ignoring case
        {"*.txt", {"A.TXT", "a.b.txt", "a.txt"}},
        {"*", {".rc", "ReadMe", "noext", "readme"}}, // no extension
        {"?.*", {"A.TXT", "a.txt"}},
        {"a?.*", {"A.TXT", "a.txt", "ab.c"}}, // ? may match nothing at the end
        {"?b.c", {"ab.c"}},
        {"*.?", {".rc", "ReadMe", "ab.c", "noext", "readme"}},
        {"zzz", {}},
    };
    // The mask lets .rc through; without FA_HIDDEN it would be dropped whatever the pattern says.
    for (const testcase& c : cases)
        EXPECT_EQ(list(c.pattern, FA_HIDDEN), c.want) << c.pattern;
}

TEST_F(findfile, DosMatch) {
    struct testcase {
        const char* pattern;
        const char* name;
        bool match;
    };
    const testcase cases[] = {
        {"*.*", "anything.at.all", true},
        {"*.*", ".", true},
        {"*", ".", true},
        {"*.*", "noext", true},
        {"*", "a.b", false},
        {"*.", "noext", true},
        {"A?C", "AC", false},
        {"AB??", "ab", true},
        {"*x*", "abxcd", true},
        {"*x*", "abcd", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"?", "", true},
        {"..", "..", true},
        {"*.TXT", "a.txt.bak", false},
        {"abc", "ABC", true}, // a name without wildcards matches itself only
        {"abc", "abc.", false},
        {"abc.", "abc", false},
        {"abc.", "ABC.", true},
        {"a.b", "a.b.", false},
        {"x:y", "X:Y", true},
    };
    for (const testcase& c : cases)
        EXPECT_EQ(dosmatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(findfile, SparseFileOfFourGiBKeepsItsLength) {
    int fd = ::open(at("big").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The cast comes before the shift because 4 << 30 does not fit an int. The result is
    // 4294967303; a length cut to 32 bits would show as 7.
    const int64_t len = (int64_t(4) << 30) + 7;
    ASSERT_EQ(ftruncate(fd, len), 0);
    ::close(fd);
    ffblk blk;
    ASSERT_EQ(findfirst("C:\\BIG", &blk, 0), 0);
    EXPECT_EQ(blk.ff_fsize, len);
}

// finddir opens the directory part of a path as findfirst resolves it,
// letter case included, and says why when it cannot.
TEST_F(findfile, FindDir) {
    mkdir("Sub");
    mkfile("Sub/f");
    // The last part of a path is never looked up, so `C:\Sub\nothing` succeeds. In `C:\Sub\f\*.*`
    // the file f stands where a directory must be, which gives the same code 3 as a missing one.
    struct {
        const char* path;
        int result;
        int doscode; // when it fails
    } cases[] = {
        {"C:\\*.*", 0, 0},   {"C:\\SUB\\*.*", 0, 0},   {"C:\\Sub\\nothing", 0, 0},
        {"Sub\\*.*", 0, 0},  {"C:\\none\\*.*", -1, 3}, {"C:\\Sub\\f\\*.*", -1, 3},
        {"B:\\*.*", -1, 15},
    };
    for (auto& c : cases) {
        EXPECT_EQ(finddir(c.path), c.result) << c.path;
        if (c.result != 0) {
            EXPECT_EQ(doserrno(), c.doscode) << c.path;
        }
    }
}

// A directory that may be read but not searched lists names whose status
// no call gives, so it cannot be searched. The host's rights, which root
// passes by, are stood in for: no lookup inside a directory without its
// search right.
TEST_F(findfile, FindDirNeedsTheRightToSearch) {
    mkdir("nosearch");
    mkfile("nosearch/f");
    ASSERT_EQ(::chmod(at("nosearch").c_str(), 0644), 0);
    // Opening the directory does not use fstatat, so finddir gets past the open and meets this
    // refusal only in searchdir, when it looks up `.`.
    host().fstatat = [](int fd, const char* name, struct stat* st, int flags) {
        struct stat dir;
        if (::fstat(fd, &dir) == 0 && S_ISDIR(dir.st_mode) && !(dir.st_mode & S_IXUSR)) {
            errno = EACCES;
            return -1;
        }
        return ::fstatat(fd, name, st, flags);
    };
    EXPECT_EQ(finddir("C:\\nosearch\\*.*"), -1);
    EXPECT_EQ(doserrno(), DOSERR_ACCESS_DENIED);
    // The drive's root has its search right, so the replacement passes the lookup on and finddir
    // succeeds.
    EXPECT_EQ(finddir("C:\\*.*"), 0);
    host_reset();
}

TEST_F(findfile, ListingIsASnapshot) {
    mkfile("a");
    mkfile("b");
    ffblk blk;
    ASSERT_EQ(findfirst("*.*", &blk, 0), 0);
    // The copy shares the snapshot but has its own ff_next, already 1. When blk reaches the end it
    // releases only its own reference, so the copy can still read b.
    ffblk copy = blk;
    ASSERT_EQ(::unlink(at("b").c_str()), 0);
    mkfile("c");
    ASSERT_EQ(findnext(&blk), 0);
    EXPECT_STREQ(blk.ff_name, "b");
    EXPECT_EQ(findnext(&blk), -1);
    ASSERT_EQ(findnext(&copy), 0); // a copy goes on from where it was taken
    EXPECT_STREQ(copy.ff_name, "b");
}

TEST_F(findfile, DriveRootReachedThroughALink) {
    mkdir("real");
    mkdir("real/sub");
    mkfile("real/sub/f");
    ASSERT_EQ(symlink("real", at("root").c_str()), 0);
    // openexact forbids links only below the root. The root itself is opened without O_NOFOLLOW,
    // so a drive may be mapped to a link.
    map("C=" + at("root"), at("real"));
    EXPECT_EQ(list("C:\\sub\\*.*", FA_DIREC), (names{".", "..", "f"}));
    // The differing case makes the exact open fail, so this path goes through resolvedir and
    // opendir instead.
    EXPECT_EQ(list("C:\\SUB\\*.*", 0), names{"f"});
}

TEST_F(findfile, KeptListingsAreHandedOutOnceAndForgottenOnDelete) {
    mkdir("sub");
    mkfile("sub/a");
    mkfile("sub/b");
    recordlistings();
    EXPECT_EQ(list("C:\\sub\\*.*", 0), (names{"a", "b"}));
    // The mask is part of the key, so this listing is kept beside the one above and does not
    // replace it.
    EXPECT_EQ(list("C:\\sub\\*.*", FA_DIREC), (names{".", "..", "a", "b"}));
    mkfile("sub/c");
    EXPECT_EQ(list("C:\\sub\\*.*", 0), (names{"a", "b", "c"})); // recording lists afresh

    replaylistings();
    EXPECT_EQ(list("C:\\sub\\*.*", FA_DIREC), (names{".", "..", "a", "b"}));      // kept
    EXPECT_EQ(list("C:\\sub\\*.*", FA_DIREC), (names{".", "..", "a", "b", "c"})); // once
    EXPECT_EQ(list("C:\\sub\\*.*", 0), (names{"a", "b", "c"}));                   // the newest kept
    EXPECT_EQ(list("C:\\SUB\\*.*", 0), (names{"a", "b", "c"})); // another text lists afresh

    recordlistings();
    EXPECT_EQ(list("C:\\sub\\*.*", 0), (names{"a", "b", "c"}));
    replaylistings();
    // This must be the dos call: the host's own unlink would leave the kept listing in place, and
    // the replay would still show a.
    EXPECT_EQ(dos::unlink("C:\\sub\\a"), 0);
    EXPECT_EQ(list("C:\\sub\\*.*", 0), (names{"b", "c"})); // no file the program deleted

    recordlistings();
    EXPECT_EQ(list("C:\\sub\\*.*", 0), (names{"b", "c"}));
    forgetlistings();
    // d marks a fresh listing: had the kept one survived forgetlistings, the replay would end at
    // c.
    mkfile("sub/d");
    replaylistings();
    EXPECT_EQ(list("C:\\sub\\*.*", 0), (names{"b", "c", "d"}));
}

TEST_F(findfile, ModificationTimePackedAndClamped) {
    // packtime converts to local time, so the expected values hold only in a fixed zone. tzset
    // makes the C library take up the change, which localtime_r alone need not do.
    setenv("TZ", "UTC0", 1);
    tzset();
    struct testcase {
        time_t t;
        uint16_t ftime, fdate;
    };
    // Seconds are stored halved and years count from 1980: 22:13:20 in 2023 packs second 10 and
    // year 43. An odd second rounds down, so 23:59:59 gives 29, the same as the upper clamp.
    const testcase cases[] = {
        {0, 0, (1 << 5) | 1},         // 1970: 1980-01-01 00:00:00
        {315532799, 0, (1 << 5) | 1}, // 1979-12-31 23:59:59
        {315532800, 0, (1 << 5) | 1}, // 1980-01-01 exactly
        {1700000000, (22 << 11) | (13 << 5) | 10,
         (43 << 9) | (11 << 5) | 14}, // 2023-11-14 22:13:20
        {4354819199, (23 << 11) | (59 << 5) | 29,
         (127 << 9) | (12 << 5) | 31}, // 2107-12-31 23:59:59
        {4354819200, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31}, // 2108: clamped
    };
    for (const testcase& c : cases) {
        uint16_t ft, fd;
        packtime(c.t, &ft, &fd);
        EXPECT_EQ(ft, c.ftime) << c.t;
        EXPECT_EQ(fd, c.fdate) << c.t;
    }
    mkfile("old");
    struct timeval tv[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(utimes(at("old").c_str(), tv), 0);
    ffblk blk;
    ASSERT_EQ(findfirst("old", &blk, 0), 0);
    EXPECT_EQ(blk.ff_fdate, (1 << 5) | 1);
    EXPECT_EQ(blk.ff_ftime, 0);
    unsetenv("TZ");
    tzset();
}

TEST_F(findfile, FailedListingGivesNothing) {
    mkfile("f");
    // A drive's root has no components, so openexact declines it and the listing goes through
    // opendir. A directory below the root could be opened by openat2 and fdopendir without
    // reaching this replacement.
    host().opendir = [](const char*) -> DIR* {
        errno = EACCES;
        return nullptr;
    };
    ffblk blk;
    EXPECT_EQ(findfirst("*.*", &blk, 0), -1);
    EXPECT_EQ(lasterror(), EACCES);
    // The empty pattern is refused before any directory is opened, so this fails whatever opendir
    // does.
    EXPECT_EQ(findfirst("C:\\", &blk, FA_DIREC), -1); // no name pattern
}

} // namespace
