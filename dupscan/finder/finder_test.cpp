// The finder run end to end: the built program on temporary trees, with
// exact expected output.
#include "dupscan/finder/runtree_test.h"

#include <csignal>
#include <cstdlib>
#include <new>
#include <sys/stat.h>

#include "dupscan/finder/finder.h"
#include "dupscan/finder/loadtree.h"

namespace {

const char* USAGE = "usage: dupscan [/S][/C][/N] dir1[\\[filter]] [dir2][\\[filter]]\n"
                    "dir1,dir2:  path of directories to compare (default dir2 is .)\n"
                    "filter:     unix wildcards *,?,[a-z] can be used (default is *.*)\n"
                    "/S:         find duplicate files in subdirectories\n"
                    "/C:         match file content\n"
                    "/N:         match file name\n"
                    "/L:         match file length\n"
                    "/V:         show version\n"
                    "default options: /C\n";
const char* VERSION = "dupscan v1.1 (Sep 26 1998), written by the dupscan developers\n";

std::size_t failsize = 0; // the next nothrow allocation of this size fails

struct runcase {
    std::vector<std::string> args; // command line
    std::string out;               // standard output
    std::string err;               // standard error
    int status;                    // exit code
};

// Two trees whose load pass, with /S, records
//   e(0) n.txt(6) sub\w.txt(12) sub\z.txt(6) w.txt(5) x.txt(6)
// which the sort leaves as e, w.txt, x.txt, sub\z.txt, n.txt, sub\w.txt:
// x.txt ends up ahead of sub\z.txt, where a stable sort would keep it
// behind.
class finder : public runtree {
protected:
    void SetUp() override {
        runtree::SetUp();
        file("a/e", "");
        file("a/n.txt", "other\n");
        file("a/sub/w.txt", "longer text\n");
        file("a/sub/z.txt", "hello\n");
        file("a/w.txt", "tiny\n");
        file("a/x.txt", "hello\n");
        file("b/e", "");
        file("b/n.txt", "diff!\n");
        file("b/q.txt", "longer text\n");
        file("b/w.txt", "tiny\n");
        file("b/y.txt", "hello\n");
        file("S", "hello\n");
        mkdir("none/inner");
        file("t/a", "same\n");
        file("t/b", "same\n");
        file("t/c", "same\n");
    }

    void TearDown() override {
        EXPECT_FALSE(exists("GROWPOOL.$$$")) << "the heap file outlived the run";
        runtree::TearDown();
    }

    // Runs c's command line with these drives and checks what c expects;
    // "$R" in its standard error stands for root.
    void expectrun(const runcase& c, const std::string& drives = "C=$R") {
        std::string line = drives;
        for (auto& a : c.args)
            line += " " + a;
        std::string err = c.err;
        for (size_t at; (at = err.find("$R")) != std::string::npos;)
            err.replace(at, 2, root);
        runresult r = run(c.args, "", "", drives);
        EXPECT_EQ(r.out, c.out) << line;
        EXPECT_EQ(r.err, err) << line;
        EXPECT_EQ(r.status, c.status) << line;
    }
};

const char* SUBDIRS = "equal: C:\\a\\sub\\w.txt C:\\b\\q.txt\n"
                      "equal: C:\\a\\w.txt C:\\b\\w.txt\n"
                      "equal: C:\\a\\x.txt C:\\b\\y.txt\n";
const char* FLAT = "equal: C:\\a\\w.txt C:\\b\\w.txt\n"
                   "equal: C:\\a\\x.txt C:\\b\\y.txt\n";

TEST_F(finder, CommandLines) {
    const std::string toolong(124, 'x'), longest(123, 'x');
    const runcase cases[] = {
        {{}, USAGE, "", 1},
        {{"/V"}, std::string(VERSION) + USAGE, "", 1},
        {{"/C", "/s"}, USAGE, "", 1},
        {{"/s", "a", "b"}, SUBDIRS, "", 0},
        {{"-Sub", "a", "b"}, SUBDIRS, "", 0},
        {{"/Subdirs", "a", "b"}, SUBDIRS, "", 0},
        {{"/v", "a", "b"}, std::string(VERSION) + FLAT, "", 0},
        {{"a", "b"}, FLAT, "", 0},
        {{"C:/a", "C:/b/"}, FLAT, "", 0},
        {{"C:\\a\\", "C:b"}, FLAT, "", 0},
        {{"a", "b", "zzz"}, FLAT, "dupscan: 'zzz' after the second directory ignored\n", 0},
        {{"/kill1", "/x", "a", "b"}, FLAT, "invalid option: /kill1\ninvalid option: /x\n", 0},
        // An option after the first directory is the second directory:
        // "/S" names the file S in the root.
        {{"a", "/S"},
         "equal: C:\\a\\x.txt C:\\S\n",
         "dupscan: '/S' taken as the second directory; options go before the directories\n",
         0},
        // Unsorted: the first w.txt in walk order is sub\w.txt.
        {{"/S", "/N", "a", "b"},
         "equal: C:\\a\\e C:\\b\\e\n"
         "equal: C:\\a\\n.txt C:\\b\\n.txt\n"
         "equal: C:\\a\\sub\\w.txt C:\\b\\w.txt\n",
         "",
         0},
        {{"/L", "a", "b"},
         "equal: C:\\a\\e C:\\b\\e\n"
         "equal: C:\\a\\n.txt C:\\b\\n.txt\n"
         "equal: C:\\a\\w.txt C:\\b\\w.txt\n"
         "equal: C:\\a\\n.txt C:\\b\\y.txt\n",
         "",
         0},
        {{"/C", "/N", "a", "b"},
         "equal: C:\\a\\e C:\\b\\e\n"
         "equal: C:\\a\\w.txt C:\\b\\w.txt\n",
         "",
         0},
        {{"/L", "/N", "/S", "a", "b"},
         "equal: C:\\a\\e C:\\b\\e\n"
         "equal: C:\\a\\n.txt C:\\b\\n.txt\n"
         "equal: C:\\a\\w.txt C:\\b\\w.txt\n",
         "",
         0},
        // An existing file searches that name only, and /S enters nothing.
        {{"/S", "a/w.txt", "b"}, "equal: C:\\a\\w.txt C:\\b\\w.txt\n", "", 0},
        {{"/S", "a\\[wx]*.txt", "b"}, SUBDIRS, "", 0},
        {{"/S", "none", "b"}, "", "", 0},
        {{"missing", "b"}, "", "dupscan: nothing named 'missing' in .\n", 0},
        {{"/S", "a", "a"}, "equal: C:\\a\\x.txt C:\\a\\sub\\z.txt\n", "", 0},
        {{"/S", "a", "a/sub"}, "equal: C:\\a\\x.txt C:\\a\\sub\\z.txt\n", "", 0},
        {{"t", "t"}, "equal: C:\\t\\a C:\\t\\b\nequal: C:\\t\\a C:\\t\\c\n", "", 0},
        {{"a", toolong}, "", "dupscan: argument too long: " + toolong + "\n", 1},
        {{toolong, "b"}, "", "dupscan: argument too long: " + toolong + "\n", 1},
        {{"a", longest, toolong},
         "",
         "dupscan: '" + toolong + "' after the second directory ignored\n" +
             "dupscan: nothing named '" + longest + "' in .\n",
         0},
    };
    for (const runcase& c : cases)
        expectrun(c);
}

// Slips a new user makes get a line on standard error that says what the
// run made of them; standard output stays as it is.
TEST_F(finder, SlipsAreAnswered) {
    const struct {
        std::string drives;
        runcase want;
    } cases[] = {
        // Items that are no "letter=directory": nothing is searched.
        {"C:$R", {{"C:/a", "C:/b"}, "", "dupscan: DUPSCAN_DRIVES: cannot read item 'C:$R'\n", 2}},
        {"C = $R",
         {{"C:/a", "C:/b"}, "", "dupscan: DUPSCAN_DRIVES: cannot read item 'C = $R'\n", 2}},
        {"C=$R;D=;7=/",
         {{"a", "b"},
          "",
          "dupscan: DUPSCAN_DRIVES: cannot read item 'D='\n"
          "dupscan: DUPSCAN_DRIVES: cannot read item '7=/'\n",
          2}},
        {";C=$R;", {{"a", "b"}, FLAT, "", 0}}, // empty items are nothing
        // A last part that names nothing: the run goes on.
        {"C=$R", {{"C:/nodir"}, "", "dupscan: nothing named 'nodir' in C:\\\n", 0}},
        {"C=$R", {{"C:/a", "C:/nonexist"}, "", "dupscan: nothing named 'nonexist' in C:\\\n", 0}},
        {"C=$R",
         {{"a", "b/nonexist.txt"}, "", "dupscan: nothing named 'nonexist.txt' in b\\\n", 0}},
        {"C=$R", {{"a", "b/*.none"}, "", "", 0}},   // a pattern may match nothing
        {"C=$R", {{"a", "*/nonexist"}, "", "", 0}}, // each directory of a pattern is asked
        {"C=$R;D=$R/b", {{"a", "[CD]:/w.txt"}, "equal: C:\\a\\w.txt D:\\w.txt\n", "", 0}},
        // Options where directories are expected.
        {"C=$R",
         {{"C:/a", "/N", "C:/b"},
          "",
          "dupscan: '/N' taken as the second directory; options go before the directories\n"
          "dupscan: 'C:/b' after the second directory ignored\n"
          "dupscan: nothing named 'N' in \\\n",
          0}},
        {"C=$R", {{"a", "b", "/S"}, FLAT, "dupscan: '/S' after the second directory ignored\n", 0}},
        // Asked for help or the version: that alone, with 0.
        {"C=$R", {{"--help"}, USAGE, "", 0}},
        {"C=$R", {{"/S", "--help", "a", "b"}, USAGE, "", 0}},
        {"C=$R", {{"--version"}, VERSION, "", 0}},
        {"C=$R", {{"--version", "--help"}, VERSION, "", 0}},
        {"C=$R", {{"--helps", "a", "b"}, FLAT, "invalid option: --helps\n", 0}},
    };
    for (auto& c : cases)
        expectrun(c.want, c.drives);
}

// A link to a directory typed in a directory argument is followed, with
// or without a last '\', as the host's tools follow it; links inside the
// tree walked are still neither listed nor followed, so nothing is found
// or deleted through them.
TEST_F(finder, LinkNamedAsTheDirectoryIsFollowed) {
    file("s/real/y.txt", "hello\n");
    file("s/real/sub/v.txt", "tiny\n");
    ASSERT_EQ(symlink("real", (root + "/s/link").c_str()), 0);
    ASSERT_EQ(symlink("../../../a", (root + "/s/real/sub/back").c_str()), 0);
    ASSERT_EQ(symlink("../a/x.txt", (root + "/s/real/x.txt").c_str()), 0);
    const runcase cases[] = {
        {{"C:/s/link", "b"}, "equal: C:\\s\\link\\y.txt C:\\b\\y.txt\n", "", 0},
        {{"C:/s/link/", "b"}, "equal: C:\\s\\link\\y.txt C:\\b\\y.txt\n", "", 0},
        {{"/S", "s/link", "b"},
         "equal: C:\\s\\link\\sub\\v.txt C:\\b\\w.txt\n"
         "equal: C:\\s\\link\\y.txt C:\\b\\y.txt\n",
         "",
         0},
        {{"/S", "s/link/sub", "b"}, "equal: C:\\s\\link\\sub\\v.txt C:\\b\\w.txt\n", "", 0},
        {{"/S", "b", "s/link/"},
         "equal: C:\\b\\w.txt C:\\s\\link\\sub\\v.txt\n"
         "equal: C:\\b\\y.txt C:\\s\\link\\y.txt\n",
         "",
         0},
        // Matched by a pattern, a link is an entry of the tree.
        {{"/S", "s/l*", "b"}, "", "", 0},
        {{"/S", "/Kill2", "a", "s/link"},
         "equal: C:\\a\\w.txt C:\\s\\link\\sub\\v.txt\n"
         "C:\\s\\link\\sub\\v.txt killed.\n"
         "equal: C:\\a\\x.txt C:\\s\\link\\y.txt\n"
         "C:\\s\\link\\y.txt killed.\n",
         "",
         0},
    };
    for (const runcase& c : cases)
        expectrun(c);
    EXPECT_TRUE(exists("a/x.txt") && exists("a/w.txt") && exists("s/real/sub/back"));
    EXPECT_TRUE(std::filesystem::is_symlink(root + "/s/link"));
}

// The single argument D:\ compares the root of D with the current
// directory of the current drive.
TEST_F(finder, DriveRootAgainstCurrentDirectory) {
    runresult r = run({"D:\\"}, "", "b", "C=$R;D=$R/a");
    EXPECT_EQ(r.out, "equal: D:\\w.txt C:\\b\\w.txt\nequal: D:\\x.txt C:\\b\\y.txt\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(finder, KillOptions) {
    runresult r = run({"/Kill1", "/Kill2", "a", "b"});
    EXPECT_EQ(r.out, "equal: C:\\a\\w.txt C:\\b\\w.txt\n"
                     "C:\\b\\w.txt killed.\n"
                     "equal: C:\\a\\x.txt C:\\b\\y.txt\n"
                     "C:\\b\\y.txt killed.\n");
    EXPECT_TRUE(exists("a/w.txt") && exists("a/x.txt"));
    EXPECT_FALSE(exists("b/w.txt") || exists("b/y.txt"));
}

// After a deleted first record, the next file finds the next equal one.
TEST_F(finder, Kill1FindsTheNextEqualRecord) {
    runresult r = run({"/Kill1", "t", "t"});
    EXPECT_EQ(r.out, "equal: C:\\t\\a C:\\t\\b\n"
                     "C:\\t\\a killed.\n"
                     "equal: C:\\t\\b C:\\t\\c\n"
                     "C:\\t\\b killed.\n");
    EXPECT_TRUE(exists("t/c"));
    EXPECT_FALSE(exists("t/a") || exists("t/b"));
}

// A failed deletion names the path and the system's reason, after the
// report line it belongs to; the run goes on.
TEST_F(finder, FailedDeletions) {
    file("r/p", "keep\n");
    file("r/q", "keep\n");
    file("r/s", "keep\n");
    chmod((root + "/r/q").c_str(), 0444);
    runresult r = run({"/Kill2", "r", "r"}, "", "", "C=$R", {}, true);
    EXPECT_EQ(r.both, "equal: C:\\r\\p C:\\r\\q\n"
                      "C:\\r\\q: Permission denied\n"
                      "equal: C:\\r\\p C:\\r\\s\n"
                      "C:\\r\\s killed.\n");
    EXPECT_TRUE(exists("r/q"));

    // Under /N a directory of the second walk matches a recorded file's
    // name; it is reported and is not deleted.
    file("f/d", "x");
    mkdir("g/d");
    r = run({"/N", "/Kill2", "f", "g"}, "", "", "C=$R", {}, true);
    EXPECT_EQ(r.both, "equal: C:\\f\\d C:\\g\\d\nC:\\g\\d: Permission denied\n");
    EXPECT_TRUE(exists("g/d"));
}

// The same file under two drive mappings is never its own duplicate, and
// never deleted as one.
TEST_F(finder, OverlappingDrivesNeverPairAFileWithItself) {
    const std::string drives = "C=$R;D=$R/t";
    runresult r = run({"C:\\t", "D:\\"}, "", "", drives);
    EXPECT_EQ(r.out, "equal: C:\\t\\a D:\\b\nequal: C:\\t\\a D:\\c\n");
    r = run({"/Kill2", "C:\\t", "D:\\"}, "", "", drives);
    EXPECT_EQ(r.out, "equal: C:\\t\\a D:\\b\nD:\\b killed.\n"
                     "equal: C:\\t\\a D:\\c\nD:\\c killed.\n");
    EXPECT_TRUE(exists("t/a"));
    r = run({"/Kill1", "D:\\", "C:\\t"}, "", "", drives);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(exists("t/a"));
}

// Two names of one file (a hard link) are one file, found equal without a
// read and never paired; a copy beside them is paired with the first.
TEST_F(finder, HardLinksAreOneFile) {
    file("h/a", "linked\n");
    ASSERT_EQ(link((root + "/h/a").c_str(), (root + "/h/b").c_str()), 0);
    file("h/c", "linked\n");
    EXPECT_EQ(run({"h", "h"}).out, "equal: C:\\h\\a C:\\h\\c\n");
    EXPECT_EQ(run({"/Kill2", "h", "h"}).out, "equal: C:\\h\\a C:\\h\\c\nC:\\h\\c killed.\n");
    EXPECT_TRUE(exists("h/a") && exists("h/b"));
}

// Names that differ only in case are two files: compared by content, and
// never read through each other's open stream.
TEST_F(finder, CaseTwinsAreDifferentFiles) {
    file("ct/A.TXT", "twin\n");
    file("ct/a.txt", "twin\n");
    file("cd/0.txt", "xyz\n");
    file("cd/A.TXT", "one\n");
    file("cd/a.txt", "two\n");
    EXPECT_EQ(run({"ct", "ct"}).out, "equal: C:\\ct\\A.TXT C:\\ct\\a.txt\n");
    EXPECT_EQ(run({"cd", "cd"}).out, "");
}

TEST_F(finder, EscInTheLoadPass) {
    for (const char* keys : {"\x1b", "xy\x1bz"}) {
        runresult r = run({"/S", "a", "b"}, keys, "", "C=$R", {}, true);
        EXPECT_EQ(r.both, "dupscan aborted on user request.\n");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(run({"/S", "a", "b"}, "other keys").out, SUBDIRS);
}

// ESC reaches the compare pass once its first lines are out: the program
// cannot end before then, as its output does not fit the pipe.
TEST_F(finder, EscInTheComparePass) {
    for (int i = 0; i < 4000; ++i)
        file("big/f" + std::to_string(10000 + i), "x");
    const std::vector<std::string> args = {"/L", "big", "big"};
    const std::string full = run(args).out;
    ASSERT_GT(full.size(), 100000u);

    child c = start(args);
    char first[1];
    ASSERT_EQ(read(c.out, first, 1), 1);
    ASSERT_EQ(write(c.in, "\x1b", 1), 1);
    std::string out = first[0] + readall(c.out);
    std::string err = readall(c.errfd);
    EXPECT_EQ(wait(c.pid), 0);
    EXPECT_EQ(err, "dupscan aborted on user request.\n");
    EXPECT_LT(out.size(), full.size());
    EXPECT_EQ(full.compare(0, out.size(), out), 0) << "the lines so far stand";
    EXPECT_EQ(out.back(), '\n');
    for (int fd : {c.out, c.in, c.errfd})
        close(fd);
}

// A signal restores the terminal, removes the heap file and ends the run.
TEST_F(finder, SignalsRemoveTheHeapFile) {
    for (int i = 0; i < 4000; ++i)
        file("big/f" + std::to_string(10000 + i), "x");
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        child c = start({"/L", "big", "big"});
        char first[1];
        ASSERT_EQ(read(c.out, first, 1), 1);
        EXPECT_TRUE(exists("GROWPOOL.$$$"));
        kill(c.pid, sig);
        EXPECT_EQ(wait(c.pid), 128 + sig);
        EXPECT_FALSE(exists("GROWPOOL.$$$")) << sig;
        for (int fd : {c.out, c.in, c.errfd})
            close(fd);
    }
}

// Without memory managers and with the heap file taken, the table holds
// one page (123 records): the 124th file ends the run before any compare.
TEST_F(finder, FullTableEndsTheRun) {
    for (int i = 0; i < 130; ++i)
        file("many/f" + std::to_string(1000 + i), "dup");
    file("GROWPOOL.$$$", "");
    chmod((root + "/GROWPOOL.$$$").c_str(), 0444);
    const std::vector<std::string> env = {"DUPSCAN_XMS_KB=16", "DUPSCAN_EMS_KB=0"};
    runresult r = run({"/Kill2", "many", "many"}, "", "", "C=$R", env);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dupscan: out of memory for the file table\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(exists("many/f1129"));
    // One page is enough for 100 records.
    r = run({"/V", "many\\f10[0-9]?", "many\\f1129"}, "", "", "C=$R", env, true);
    EXPECT_EQ(r.both, std::string(VERSION) + "equal: C:\\many\\f1000 C:\\many\\f1129\n");
    std::filesystem::remove(root + "/GROWPOOL.$$$");
}

// Without memory for the walkers the run says so, as for a table that
// cannot be made, instead of ending quietly with 0. In this process: the
// next nothrow allocation of failsize bytes fails.
TEST(finderrun, NoMemoryForTheWalkersIsSaidAndEndsWith1) {
    failsize = sizeof(LoadTree);
    char prog[] = "dupscan", a[] = "a", b[] = "b";
    char* argv[] = {prog, a, b, nullptr};
    testing::internal::CaptureStderr();
    int rc = runfinder(3, argv);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failsize, 0u) << "the walker was never asked for";
    EXPECT_EQ(err, "dupscan: out of memory for the file table\n");
    EXPECT_EQ(rc, 1);
}

} // namespace

// Takes its memory from the ordinary operator new, so that every delete
// (sized or not) returns it where it came from.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (n == failsize) {
        failsize = 0;
        return nullptr;
    }
    try {
        return ::operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}
