// Tests of memora-cli with other processes around its knowledge base: many
// adders at once, a base replaced or removed under a running add, signals
// while a base is made, a full temporary folder, and bases the user may
// only read. Every case runs real processes, several rounds each, and
// waits for states (a record count, a file appearing, a pipe), never for a
// time.
#include "memora/knowledge/clirun_test.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/newdatabasefile.h"
#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

int CountOf(const CScratchDir& dir, const std::string& strDb) {
    return std::atoi(RunCli(dir, {"count", strDb}).strOut.c_str());
}

// The entries of a folder whose names begin with strPrefix.
std::vector<std::string> EntriesStartingWith(const std::string& strFolder,
                                             const std::string& strPrefix) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(strFolder, ec)) {
        const std::string strName = entry.path().filename().string();
        if (strName.compare(0, strPrefix.size(), strPrefix) == 0)
            found.push_back(strName);
    }
    return found;
}

// memora-cli started in the background with standard output thrown away;
// its standard error goes to strErr.
pid_t StartCli(const std::vector<std::string>& args, const std::string& strErr) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::open("/dev/null", O_WRONLY), 1);
        ::dup2(::open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        ExecCli(args);
    }
    return pid;
}

// Eight adders at once over two trees that overlap, with a thousand copies
// of one content in each: every adder ends with exit 0, whoever held the
// base while it waited, and each file is stored once.
TEST(CliCrowds, EveryAdderFinishesAndStoresEachFileOnce) {
    CScratchDir dir;
    const int nFiles = 2000, nAdders = 8, nRounds = 3;
    for (int i = 0; i < nFiles; ++i)
        dir.File("tree/" + std::string(i < nFiles / 2 ? "a" : "b") + "/d" + std::to_string(i % 10) +
                     "/f" + std::to_string(i),
                 i % 2 == 0 ? std::string("one content of many copies\n")
                            : PatternBytes(64 + i % 7, unsigned(i)));
    for (int nRound = 0; nRound < nRounds; ++nRound) {
        const std::string strDb = dir.Path("k" + std::to_string(nRound) + ".mdb");
        std::vector<pid_t> adders;
        for (int i = 0; i < nAdders; ++i) // half the whole tree, half one part of it
            adders.push_back(StartCli({"add", strDb, dir.Path(i % 2 ? "tree" : "tree/a")},
                                      dir.Path(".adder" + std::to_string(i))));
        for (int i = 0; i < nAdders; ++i)
            EXPECT_EQ(WaitForExit(adders[i]), 0)
                << "round " << nRound << ": "
                << CScratchDir::Read(dir.Path(".adder" + std::to_string(i)));
        auto [names, nLines] = DumpedNames(dir, strDb);
        EXPECT_EQ(nLines, nFiles) << "round " << nRound;
        EXPECT_EQ(int(names.size()), nFiles) << "round " << nRound;
    }
}

// An add that finds the base held by another writer says so on a terminal
// after a while, waits, and stores its file once the writer is done.
TEST(CliCrowds, AnAdderWaitingForAnotherWriterSaysSo) {
    CScratchDir dir;
    const std::string strDb = dir.Path("k.mdb");
    ASSERT_EQ(RunCli(dir, {"add", strDb, dir.File("seed", "made first")}).nExit, 0);
    const std::string strFile = dir.File("tree/a", "added while another writer waits");
    const std::string strNotice = "memora-cli: waiting for another writer of " + strDb;
    for (int nRound = 0; nRound < 3; ++nRound) {
        sqlite3* pWriter = nullptr;
        ASSERT_EQ(sqlite3_open(strDb.c_str(), &pWriter), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(pWriter, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        int hMaster = -1;
        const pid_t pid = StartOnTerminal({"add", strDb, dir.Path("tree")}, false, &hMaster);
        ASSERT_GE(pid, 0);
        std::string strTerminal;
        char buffer[4096];
        ssize_t n;
        bool bReleased = false;
        while ((n = ::read(hMaster, buffer, sizeof buffer)) > 0) { // EIO once the child is gone
            strTerminal.append(buffer, size_t(n));
            if (!bReleased && strTerminal.find(strNotice) != std::string::npos) {
                sqlite3_exec(pWriter, "COMMIT", nullptr, nullptr, nullptr);
                bReleased = true;
            }
        }
        ::close(hMaster);
        EXPECT_EQ(WaitForExit(pid), 0) << strTerminal;
        EXPECT_TRUE(bReleased) << strTerminal;
        sqlite3_close(pWriter);
        EXPECT_EQ(RunCli(dir, {"check", strDb, strFile}).nExit, 0);
    }
}

// A writer that holds the base and makes no progress at all (a process
// stopped while it holds the lock) fails the waiting add with the engine's
// reason and exit 2, rather than keeping it waiting for ever or letting it
// look done.
TEST(CliCrowds, AWriterThatNeverMovesFailsTheWaitingAdd) {
    CScratchDir dir;
    const std::string strDb = dir.Path("k.mdb");
    ASSERT_EQ(RunCli(dir, {"add", strDb, dir.File("seed", "made first")}).nExit, 0);
    int hPipe[2];
    ASSERT_EQ(::pipe(hPipe), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        // A group of its own: the kernel hangs up a stopped process whose
        // group is left orphaned, as the test's own group is once the shell
        // that started the tests has gone.
        ::setpgid(0, 0);
        sqlite3* pWriter = nullptr;
        const char byHeld = 'h';
        if (sqlite3_open(strDb.c_str(), &pWriter) != SQLITE_OK ||
            sqlite3_exec(pWriter, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK ||
            ::write(hPipe[1], &byHeld, 1) != 1)
            std::_Exit(1);
        ::raise(SIGSTOP);
        std::_Exit(0);
    }
    ::close(hPipe[1]);
    char byHeld = 0;
    ASSERT_EQ(::read(hPipe[0], &byHeld, 1), 1);
    ::close(hPipe[0]);
    int nStatus = 0;
    ASSERT_EQ(::waitpid(holder, &nStatus, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(nStatus));
    CRun add = RunCli(dir, {"add", strDb, dir.File("tree/a", "never added")});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, &nStatus, 0);
    EXPECT_EQ(add.nExit, 2);
    EXPECT_EQ(add.strErr, "memora-cli: database is locked (1 addition not stored)\n");
    EXPECT_EQ(RunCli(dir, {"check", strDb, dir.Path("tree/a")}).nExit, 1);
}

// A base renamed over or removed while an add runs: the add stops at its
// next commit with the reason and exit 2; the file now at the path keeps
// exactly its own records, and no log of the add is left beside it.
TEST(CliCrowds, AddStopsWhenTheBaseIsReplacedOrRemoved) {
    CScratchDir dir;
    const int nFiles = 10000;
    for (int i = 0; i < nFiles; ++i)
        dir.File("tree/d" + std::to_string(i % 20) + "/f" + std::to_string(i),
                 PatternBytes(64 + i % 7, unsigned(i)));
    for (int i = 0; i < 3; ++i)
        dir.File("other/f" + std::to_string(i), "other file " + std::to_string(i));
    for (bool bReplace : {true, false}) {
        for (int nRound = 0; nRound < 3; ++nRound) {
            const std::string strDb = dir.Path("k.mdb"), strOther = dir.Path("other.mdb");
            ASSERT_EQ(RunCli(dir, {"add", strOther, dir.Path("other")}).nExit, 0);
            const std::string strOtherDump = RunCli(dir, {"dump", strOther}).strOut;
            ASSERT_EQ(RunCli(dir, {"add", strDb, dir.File("seed", "made first")}).nExit, 0);
            pid_t pid = StartCli({"add", strDb, dir.Path("tree")}, dir.Path(".adder"));
            // Acted on once the adder has committed part of the tree.
            int nCount = 1;
            for (int nWait = 0; nCount < 2 && nWait < 5000; ++nWait)
                nCount = CountOf(dir, strDb);
            ASSERT_GE(nCount, 2);
            if (bReplace)
                ASSERT_EQ(::rename(strOther.c_str(), strDb.c_str()), 0);
            else
                ASSERT_EQ(::unlink(strDb.c_str()), 0);
            EXPECT_EQ(WaitForExit(pid), 2) << bReplace;
            EXPECT_EQ(CScratchDir::Read(dir.Path(".adder")),
                      "memora-cli: the knowledge base " + strDb +
                          " was replaced or removed during the run; nothing more was added\n");
            EXPECT_FALSE(fs::exists(strDb + "-wal")) << bReplace;
            EXPECT_FALSE(fs::exists(strDb + "-shm")) << bReplace;
            if (bReplace) {
                EXPECT_EQ(RunCli(dir, {"dump", strDb}).strOut, strOtherDump);
            } else {
                EXPECT_FALSE(fs::exists(strDb));
            }
            fs::remove(strDb);
        }
    }
}

// A walk passes over the files of a knowledge base that another process is
// making, by their names, whatever the process.
TEST(CliCrowds, WalksPassOverBasesInTheMaking) {
    struct CCase {
        const char* pszName;
        bool bInTheMaking;
    };
    const CCase cases[] = {
        {".k.mdb.new-17561-0d052d96", true},
        {".k.mdb.new-17561-0d052d96-wal", true},
        {".k.mdb.new-17561-0D052D96-journal", true},
        {".knAb12Cd.mdb.new-1-ffffffff-shm", true},
        {".k.mdb.new-17561-0d052d9", false}, // seven hex digits
        {".k.mdb.new--0d052d96", false},     // no process
        {"k.mdb.new-17561-0d052d96", false}, // not hidden
        {"..new-1-0d052d96", false},         // no database name
        {".k.mdb.new-17561-0d052d96.txt", false},
    };
    CScratchDir dir;
    std::set<std::string> expected;
    for (const CCase& c : cases) {
        EXPECT_EQ(CNewDatabaseFile::IsCreationName(c.pszName), c.bInTheMaking) << c.pszName;
        const std::string strPath = dir.File(std::string("tree/") + c.pszName, c.pszName);
        if (!c.bInTheMaking)
            expected.insert(strPath);
    }
    const std::string strDb = dir.Path("k.mdb");
    ASSERT_EQ(RunCli(dir, {"add", strDb, dir.Path("tree")}).nExit, 0);
    EXPECT_EQ(DumpedNames(dir, strDb).first, expected);
}

// An add of the folder that holds the base, beside adders that are making
// that very base: no record and no message names a file of a base in the
// making.
TEST(CliCrowds, AnAddBesideMakersStoresNothingOfTheirs) {
    CScratchDir dir;
    dir.File("db/note", "a file of the folder");
    for (int nRound = 0; nRound < 30; ++nRound) {
        const std::string strDb = dir.Path("db/k" + std::to_string(nRound) + ".mdb");
        std::vector<pid_t> makers;
        for (int i = 0; i < 6; ++i)
            makers.push_back(StartCli({"add", strDb, dir.Path("db/note")},
                                      dir.Path(".maker" + std::to_string(i))));
        const std::string strWalkDb = dir.Path("walk.mdb");
        CRun walk = RunCli(dir, {"add", strWalkDb, dir.Path("db")});
        for (pid_t pid : makers)
            EXPECT_EQ(WaitForExit(pid), 0);
        EXPECT_EQ(walk.strErr.find(".new-"), std::string::npos) << walk.strErr;
        for (const std::string& strName : DumpedNames(dir, strWalkDb).first)
            EXPECT_FALSE(CNewDatabaseFile::IsCreationName(fs::path(strName).filename().string()))
                << strName;
    }
}

// Creation steps that block on the pipe: the test signals the child while
// the new database is complete in its hidden file, not yet at its path.
int g_hReached = -1; // the pipe the child's creation writes to
int SyncAndBlock(int) {
    const char byReached = 'r';
    if (::write(g_hReached, &byReached, 1) != 1)
        return -1;
    for (;;)
        ::pause();
}

// SIGINT, SIGTERM and SIGHUP while a base is being made remove the hidden
// file it is made in, with its side files, and leave nothing at the path.
TEST(CliCrowds, SignalsDuringCreationLeaveNothing) {
    CScratchDir dir;
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
        for (int nRound = 0; nRound < 3; ++nRound) {
            const std::string strFolder =
                dir.Path("s" + std::to_string(nSignal) + "-" + std::to_string(nRound));
            fs::create_directory(strFolder);
            int hPipe[2];
            ASSERT_EQ(::pipe(hPipe), 0);
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(hPipe[0]);
                g_hReached = hPipe[1];
                CFileOps ops = DefaultFileOps();
                ops.fsync = SyncAndBlock;
                SetFileOps(&ops);
                CKnowledgeBase base;
                base.Open((strFolder + "/k.mdb").c_str());
                std::_Exit(0);
            }
            ::close(hPipe[1]);
            char byReached = 0;
            ASSERT_EQ(::read(hPipe[0], &byReached, 1), 1);
            ::close(hPipe[0]);
            EXPECT_EQ(EntriesStartingWith(strFolder, ".k.mdb.new-").size(), 1u);
            ::kill(pid, nSignal);
            int nStatus = 0;
            ::waitpid(pid, &nStatus, 0);
            EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == nSignal) << nSignal;
            EXPECT_TRUE(fs::is_empty(strFolder)) << nSignal;
        }
    }
}

// A small file system of its own, mounted for the test and unmounted after.
class CSmallDisk {
public:
    CSmallDisk(const std::string& strFolder, int nKiB) : m_strFolder(strFolder) {
        fs::create_directories(strFolder);
        const std::string strOptions = "size=" + std::to_string(nKiB) + "k,mode=0777";
        m_bMounted = ::mount("tmpfs", strFolder.c_str(), "tmpfs", 0, strOptions.c_str()) == 0;
    }
    ~CSmallDisk() {
        if (m_bMounted)
            ::umount2(m_strFolder.c_str(), MNT_DETACH);
    }
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;
    bool IsMounted() const { return m_bMounted; }

    // Fills the disk until only about nKiB stay free.
    void LeaveFree(int nKiB) {
        const std::string strFiller = m_strFolder + "/filler";
        int hFile = ::open(strFiller.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string strBlock(1024, 'x');
        while (::write(hFile, strBlock.data(), strBlock.size()) == ssize_t(strBlock.size())) {
        }
        ::close(hFile);
        EXPECT_EQ(::truncate(strFiller.c_str(),
                             std::max<off_t>(0, fs::file_size(strFiller) - nKiB * 1024)),
                  0);
    }

private:
    std::string m_strFolder; // the mount point
    bool m_bMounted;         // the mount succeeded
};

// A temporary folder without room for the comparison's database: dups and
// compare end either with the whole answer or with exit 2 and the reason,
// never with an empty or partial answer; an add of a new base there that
// cannot make it fails the same way and leaves nothing behind.
TEST(CliCrowds, AFullDiskIsAFailureWithItsReason) {
    CScratchDir dir;
    for (int i = 0; i < 200; ++i)
        dir.File("tree/f" + std::to_string(i), PatternBytes(100, unsigned(i % 100)));
    const std::string strPairs = RunCli(dir, {"dups", dir.Path("tree")}).strOut;
    ASSERT_NE(strPairs, "");
    for (int nFree : {1, 8, 20, 50, 100}) {
        const std::string strTmp = dir.Path("tmp" + std::to_string(nFree));
        CSmallDisk disk(strTmp, 512);
        if (!disk.IsMounted())
            GTEST_SKIP() << "no tmpfs can be mounted here";
        disk.LeaveFree(nFree);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"dups", dir.Path("tree")},
              std::vector<std::string>{"compare", dir.Path("tree"), dir.Path("tree")}}) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::setenv("TMPDIR", strTmp.c_str(), 1);
                ::dup2(::open(dir.Path(".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
                ::dup2(::open(dir.Path(".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
                ExecCli(args);
            }
            const int nExit = WaitForExit(pid);
            const std::string strOut = CScratchDir::Read(dir.Path(".out"));
            const std::string strErr = CScratchDir::Read(dir.Path(".err"));
            if (nExit == 0) {
                EXPECT_EQ(strOut, strPairs) << nFree << " KiB free, " << args[0];
            } else {
                EXPECT_EQ(nExit, 2) << nFree << " KiB free, " << args[0];
                EXPECT_EQ(strOut, "") << nFree << " KiB free, " << args[0];
                EXPECT_EQ(strErr.rfind("memora-cli: ", 0), 0u) << nFree << " KiB free: " << strErr;
            }
            EXPECT_EQ(EntriesStartingWith(strTmp, "").size(), 1u) << nFree << " KiB free";
        }
        const std::string strDb = strTmp + "/k.mdb";
        CRun add = RunCli(dir, {"add", strDb, dir.Path("tree/f0")});
        EXPECT_TRUE(add.nExit == 0 || add.nExit == 2) << nFree << ": " << add.strErr;
        if (add.strErr.rfind("Cannot open or create", 0) == 0) { // nothing made, nothing left
            EXPECT_EQ(EntriesStartingWith(strTmp, "").size(), 1u) << nFree << " KiB free";
        }
    }
}

// A base the user may only read: a file of mode 444 answers check, count,
// dump and copy FROM as any other (the engine makes its -shm and -wal in
// the folder); in a folder of mode 555 it does so while its -shm and -wal
// are there (another process has it open), and otherwise each command
// says why it cannot read it, with exit 2.
TEST(CliCrowds, ABaseOneMayOnlyReadIsRead) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to run as the unprivileged user";
    CScratchDir dir;
    fs::permissions(dir.Root(), fs::perms(0755));
    const std::string strKnown = dir.File("tree/a", "a known file");
    fs::permissions(strKnown, fs::perms(0644));
    fs::permissions(dir.Path("tree"), fs::perms(0755));
    fs::create_directory(dir.Path("out"));
    fs::permissions(dir.Path("out"), fs::perms::all);
    struct CCase {
        const char* pszFolder;
        fs::perms fileMode, folderMode;
        bool bHeldOpen; // a process holds the base open meanwhile
        bool bReadable;
    };
    const CCase cases[] = {
        {"open", fs::perms(0444), fs::perms::all, false, true},
        {"closed", fs::perms(0644), fs::perms(0555), true, true},
        {"closed-unused", fs::perms(0644), fs::perms(0555), false, false},
    };
    for (const CCase& c : cases) {
        fs::create_directory(dir.Path(c.pszFolder));
        const std::string strDb = dir.Path(std::string(c.pszFolder) + "/k.mdb");
        ASSERT_EQ(RunCli(dir, {"add", strDb, strKnown}).nExit, 0);
        const std::string strDump = RunCli(dir, {"dump", strDb}).strOut;
        fs::permissions(strDb, c.fileMode);
        fs::permissions(dir.Path(c.pszFolder), c.folderMode);
        CKnowledgeBase holder; // as another process's, the -shm and -wal exist while it is open
        if (c.bHeldOpen) {
            ASSERT_TRUE(holder.Open(strDb.c_str()));
        }
        for (int nRound = 0; nRound < 3; ++nRound) {
            const std::string strCopy =
                dir.Path("out/" + std::string(c.pszFolder) + std::to_string(nRound) + ".mdb");
            const CRun runs[] = {RunCli(dir, {"check", strDb, strKnown}, "", true),
                                 RunCli(dir, {"count", strDb}, "", true),
                                 RunCli(dir, {"dump", strDb}, "", true),
                                 RunCli(dir, {"copy", strDb, strCopy}, "", true)};
            const std::string outputs[] = {"known: " + strKnown + "\n", "1\n", strDump,
                                           "copied: 1, held already: 0\n"};
            for (int i = 0; i < 4; ++i) {
                if (c.bReadable) {
                    EXPECT_EQ(runs[i].nExit, 0) << c.pszFolder << ": " << runs[i].strErr;
                    EXPECT_EQ(runs[i].strOut, outputs[i]) << c.pszFolder;
                } else {
                    EXPECT_EQ(runs[i].nExit, 2) << c.pszFolder;
                    EXPECT_EQ(runs[i].strErr, "memora-cli: cannot read the knowledge base " +
                                                  strDb +
                                                  ": it may only be read, and a reader needs its "
                                                  "-shm and -wal files beside it or a folder it "
                                                  "may make them in\n");
                }
            }
        }
        holder.Close();
        fs::permissions(dir.Path(c.pszFolder), fs::perms::all);
    }
}

} // namespace
