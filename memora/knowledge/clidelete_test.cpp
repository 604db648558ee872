// Tests of memora-cli delete-known and delete-copies as real processes:
// aliases of one file, changes by another process between the listing and
// the deletions, dry runs, a full output and the Trash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "memora/knowledge/clirun_test.h"
#include "memora/knowledge/scratchdir_test.h"
#include "memora/knowledge/testmounts_test.h"

namespace {

bool Exists(const std::string& strPath) {
    struct stat st;
    return ::lstat(strPath.c_str(), &st) == 0;
}

// x/1 and x/2 with their copies y/1 and y/2; with bKnown, y added to the
// base k.mdb too. False when that add failed.
bool MakeTwoPairs(const CScratchDir& dir, bool bKnown) {
    dir.File("x/1", "one\n");
    dir.File("x/2", "two\n");
    dir.File("y/1", "one\n");
    dir.File("y/2", "two\n");
    return !bKnown || RunCli(dir, {"add", dir.Path("k.mdb"), dir.Path("y")}).nExit == 0;
}

// t/d3 holds A and its copy Acopy; t/lnk links to d3; t/bind (a bind
// mount of d3), and t/lower with its only file x and its overlay view
// t/merged, are made by the cases that need them.
class CAliasTree {
public:
    enum class EMount { None, Bind, Overlay };
    explicit CAliasTree(const CScratchDir& dir) : m_dir(dir) {
        dir.File("t/d3/A", "one content\n");
        dir.File("t/d3/Acopy", "one content\n");
        EXPECT_EQ(::symlink("d3", dir.Path("t/lnk").c_str()), 0);
    }
    std::string operator()(const std::string& strRel) const { return m_dir.Path("t/" + strRel); }
    // Mounts the view; empty, or why the kernel refused.
    std::string Mount(CTestMounts& mounts, EMount mount) const {
        if (mount == EMount::Bind)
            return mounts.Bind((*this)("d3"), (*this)("bind"));
        if (mount != EMount::Overlay)
            return std::string();
        m_dir.File("t/lower/x", "one content\n");
        return mounts.Overlay((*this)(""));
    }

private:
    const CScratchDir& m_dir;
};

// The expected text with each '@' standing for the scratch folder and a slash.
std::string InScratch(const CScratchDir& dir, std::string strText) {
    for (size_t n = strText.find('@'); n != std::string::npos; n = strText.find('@', n))
        strText.replace(n, 1, dir.Root() + "/");
    return strText;
}

} // namespace

TEST(CliDelete, KnownFilesThroughEveryAliasKeepTheLastCopy) {
    using EMount = CAliasTree::EMount;
    struct Case {
        const char* name;
        EMount mount;
        std::vector<std::string> recorded; // added to the base, under t/
        std::vector<std::string> listed;   // given to delete-known, under t/
        std::string out;                   // standard output, @ for the scratch folder
        std::string err;                   // standard error, the same
        std::vector<std::string> kept;     // files still there, under t/
    } cases[] = {
        {"records through a linked folder",
         EMount::None,
         {"lnk/A", "lnk/Acopy"},
         {"d3"},
         "deleted: @t/d3/Acopy\n",
         "kept (known only through files deleted just now): @t/d3/A\n",
         {"d3/A"}},
        {"files listed through a linked folder",
         EMount::None,
         {"d3/A", "d3/Acopy"},
         {"lnk"},
         "deleted: @t/lnk/Acopy\n",
         "kept (known only through files deleted just now): @t/lnk/A\n",
         {"d3/A"}},
        {"records through a bind mount",
         EMount::Bind,
         {"bind/A", "bind/Acopy"},
         {"d3"},
         "deleted: @t/d3/Acopy\n",
         "kept (known only through files deleted just now): @t/d3/A\n",
         {"d3/A"}},
        {"files listed through a bind mount",
         EMount::Bind,
         {"d3/A", "d3/Acopy"},
         {"bind"},
         "deleted: @t/bind/Acopy\n",
         "kept (known only through files deleted just now): @t/bind/A\n",
         {"d3/A"}},
        {"a hard link recorded",
         EMount::None,
         {"d3/H"},
         {"d3/A"},
         "",
         "kept (known only through its own record): @t/d3/A\n",
         {"d3/A", "d3/H"}},
        {"records through an overlay",
         EMount::Overlay,
         {"merged/x"},
         {"lower/x"},
         "",
         "kept (known only through its own record): @t/lower/x\n",
         {"lower/x"}},
        {"files listed through an overlay",
         EMount::Overlay,
         {"lower/x"},
         {"merged"},
         "",
         "kept (known only through its own record): @t/merged/x\n",
         {"lower/x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        CAliasTree t(dir);
        if (c.recorded == std::vector<std::string>{"d3/H"}) {
            ASSERT_EQ(::link(t("d3/A").c_str(), t("d3/H").c_str()), 0);
        }
        CTestMounts mounts;
        const std::string strRefused = t.Mount(mounts, c.mount);
        if (!strRefused.empty())
            GTEST_SKIP() << strRefused;
        std::vector<std::string> add = {"add", dir.Path("k.mdb")};
        for (const std::string& rel : c.recorded)
            add.push_back(t(rel));
        ASSERT_EQ(RunCli(dir, add).nExit, 0);
        std::vector<std::string> del = {"delete-known", dir.Path("k.mdb")};
        for (const std::string& rel : c.listed)
            del.push_back(t(rel));
        const CRun run = RunCli(dir, del);
        EXPECT_EQ(run.strOut, InScratch(dir, c.out));
        EXPECT_EQ(run.strErr, InScratch(dir, c.err));
        EXPECT_EQ(run.nExit, 1);
        for (const std::string& rel : c.kept)
            EXPECT_TRUE(Exists(t(rel))) << rel;
    }
}

TEST(CliDelete, CopiesSeenThroughAnotherNameAreNeverTheirOwnCopy) {
    using EMount = CAliasTree::EMount;
    struct Case {
        const char* name;
        EMount mount;
        std::string first, second; // the two directories, under t/
        std::string out, err;      // @ for the scratch folder
        int nExit;
    } cases[] = {
        // d3/A is paired with lnk/Acopy, another file: A goes, Acopy stays.
        {"a linked folder", EMount::None, "d3", "lnk", "deleted: @t/d3/A\n", "", 0},
        {"a bind mount", EMount::Bind, "d3", "bind", "deleted: @t/d3/A\n", "", 0},
        {"an overlay, lower first", EMount::Overlay, "lower", "merged", "",
         "kept (its copy may be the same file seen through another mount): @t/lower/x\n", 1},
        {"an overlay, merged first", EMount::Overlay, "merged", "lower", "",
         "kept (its copy may be the same file seen through another mount): @t/merged/x\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        CAliasTree t(dir);
        CTestMounts mounts;
        const std::string strRefused = t.Mount(mounts, c.mount);
        if (!strRefused.empty())
            GTEST_SKIP() << strRefused;
        const CRun run = RunCli(dir, {"delete-copies", t(c.first), t(c.second)});
        EXPECT_EQ(run.strOut, InScratch(dir, c.out));
        EXPECT_EQ(run.strErr, InScratch(dir, c.err));
        EXPECT_EQ(run.nExit, c.nExit);
        EXPECT_TRUE(c.mount == EMount::Overlay ? Exists(t("lower/x")) : Exists(t("d3/Acopy")));
    }
}

// The second process waits until memora-cli is blocked writing its first
// "deleted:" line into a full pipe, changes a file, then drains the pipe:
// the change falls between the listing and the next deletion.
TEST(CliDelete, ChangesWhileTheRunIsUnderWayKeepTheFile) {
    struct Case {
        const char* name;
        bool bKnown;                                    // delete-known, else delete-copies
        std::function<void(const CScratchDir&)> change; // made while the run waits
        std::string err;                                // about x/1; empty: x/1 went too
    } cases[] = {
        {"partner removed", false, [](const CScratchDir& d) { ::unlink(d.Path("y/1").c_str()); },
         "kept (its copy is gone): "},
        {"partner replaced by a folder", false,
         [](const CScratchDir& d) {
             ::unlink(d.Path("y/1").c_str());
             ::mkdir(d.Path("y/1").c_str(), 0755);
         },
         "kept (its copy is gone): "},
        {"partner changed to another content", false,
         [](const CScratchDir& d) { d.File("y/1", "ONE\n"); }, "kept (its copy differs now): "},
        {"file changed to another content", true,
         [](const CScratchDir& d) { d.File("x/1", "ONE\n"); }, "kept (not known any more): "},
        // The knowledge lists archived files: a record whose file is gone counts.
        {"recorded file removed", true,
         [](const CScratchDir& d) { ::unlink(d.Path("y/1").c_str()); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        const std::string x1 = dir.Path("x/1"), x2 = dir.Path("x/2");
        ASSERT_TRUE(MakeTwoPairs(dir, c.bKnown));
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
        ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
        const std::string strFill(4096, '.');
        while (::write(pipeEnds[1], strFill.data(), strFill.size()) > 0) {
        }
        ::fcntl(pipeEnds[1], F_SETFL, 0);
        CCliOptions options;
        options.hOut = pipeEnds[1];
        const std::vector<std::string> args =
            c.bKnown ? std::vector<std::string>{"delete-known", dir.Path("k.mdb"), dir.Path("x")}
                     : std::vector<std::string>{"delete-copies", dir.Path("x"), dir.Path("y")};
        CCliProcess process(dir.Path(".out"), dir.Path(".err"), args, options);
        ::close(pipeEnds[1]);
        ASSERT_TRUE(CCliProcess::WaitUntilWritingToStdout(process.Pid()));
        c.change(dir);
        std::string strOut;
        char buf[4096];
        for (ssize_t n; (n = ::read(pipeEnds[0], buf, sizeof buf)) > 0;)
            strOut.append(buf, size_t(n));
        ::close(pipeEnds[0]);
        const int nExit = process.Wait();
        strOut = strOut.substr(strOut.find_first_not_of('.'));
        if (c.err.empty()) {
            EXPECT_EQ(strOut, "deleted: " + x2 + "\ndeleted: " + x1 + "\n");
            EXPECT_EQ(nExit, 0);
            continue;
        }
        EXPECT_EQ(strOut, "deleted: " + x2 + "\n");
        EXPECT_EQ(process.Err(), c.err + x1 + "\n");
        EXPECT_EQ(nExit, 1);
        EXPECT_TRUE(Exists(x1));
        EXPECT_FALSE(Exists(x2));
    }
}

// A dry run lists what would go and why, and deletes nothing; a full output
// stops a real run before its first deletion.
TEST(CliDelete, DryRunAndFullOutputDeleteNothing) {
    struct Case {
        const char* name;
        bool bKnown;
        bool bDryRun;
        std::string out; // @ for the scratch folder
        std::string err;
        int nExit;
    } cases[] = {
        {"delete-copies, dry run", false, true,
         "would delete: @x/2\tcopy of: @y/2\nwould delete: @x/1\tcopy of: @y/1\n", "", 0},
        {"delete-known, dry run", true, true,
         "would delete: @x/2\tknown as: @y/2\nwould delete: @x/1\tknown as: @y/1\n", "", 0},
        {"delete-copies, full output", false, false, "",
         "kept (the output could not be written): @x/2\n"
         "kept (the output could not be written): @x/1\n"
         "memora-cli: cannot write the output: No space left on device\n",
         2},
        {"delete-known, full output", true, false, "",
         "kept (the output could not be written): @x/2\n"
         "kept (the output could not be written): @x/1\n"
         "memora-cli: cannot write the output: No space left on device\n",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        const std::string x1 = dir.Path("x/1"), x2 = dir.Path("x/2");
        ASSERT_TRUE(MakeTwoPairs(dir, c.bKnown));
        std::vector<std::string> args = {c.bKnown ? "delete-known" : "delete-copies"};
        if (c.bDryRun)
            args.push_back("--dry-run");
        if (c.bKnown)
            args.push_back(dir.Path("k.mdb"));
        args.push_back(dir.Path("x"));
        if (!c.bKnown)
            args.push_back(dir.Path("y"));
        CCliOptions options;
        const int hFull = c.bDryRun ? -1 : ::open("/dev/full", O_WRONLY);
        options.hOut = hFull;
        const CRun run = RunCli(dir, args, options);
        if (hFull >= 0)
            ::close(hFull);
        if (c.bDryRun) {
            EXPECT_EQ(run.strOut, InScratch(dir, c.out));
        }
        EXPECT_EQ(run.strErr, InScratch(dir, c.err));
        EXPECT_EQ(run.nExit, c.nExit);
        EXPECT_TRUE(Exists(x1) && Exists(x2));
    }
}

// A path that is not there is named, not passed over as if nothing were known.
TEST(CliDelete, MissingPathIsNamed) {
    CScratchDir dir;
    dir.File("y/1", "one\n");
    ASSERT_EQ(RunCli(dir, {"add", dir.Path("k.mdb"), dir.Path("y")}).nExit, 0);
    const CRun run = RunCli(dir, {"delete-known", dir.Path("k.mdb"), dir.Path("nothing")});
    EXPECT_EQ(run.strOut, "");
    EXPECT_EQ(run.strErr, "cannot read: " + dir.Path("nothing") + ": No such file or directory\n");
    EXPECT_EQ(run.nExit, 1);
}

TEST(CliDelete, TrashKeepsWhatItTakesRestorable) {
    CScratchDir dir;
    const std::string x1 = dir.File("x/my file", "one\n");
    dir.File("y/1", "one\n");
    ::setenv("XDG_DATA_HOME", dir.Path("data").c_str(), 1);
    const CRun run = RunCli(dir, {"delete-copies", "--trash", dir.Path("x"), dir.Path("y")});
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(run.strOut, "deleted: " + x1 + "\n");
    EXPECT_EQ(run.nExit, 0);
    EXPECT_FALSE(Exists(x1));
    EXPECT_EQ(CScratchDir::Read(dir.Path("data/Trash/files/my file")), "one\n");
    const std::string strInfo = CScratchDir::Read(dir.Path("data/Trash/info/my file.trashinfo"));
    EXPECT_EQ(strInfo.rfind("[Trash Info]\nPath=" + dir.Path("x/my%20file") + "\nDeletionDate=", 0),
              0u)
        << strInfo;
}
