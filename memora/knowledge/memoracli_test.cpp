// Tests of memora-cli: its commands and exit codes, and its dump against
// fingerprints recomputed here straight from the rules, with the whole file
// in memory.
#include "memora/knowledge/clirun_test.h"
#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The fingerprint as one dump line, computed plainly: positions
// (i * size mod 2^32) / 12 pulled back to fit, the whole file when it has 42
// bytes or less, block i from i * step to i * step + step cut at the end.
std::string ReferenceLine(const std::string& strPath) {
    const std::string strData = CScratchDir::Read(strPath);
    const uint32_t nSize = uint32_t(strData.size());
    const int widths[12] = {1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 2, 1};
    std::vector<uint8_t> samples;
    if (nSize <= 42) {
        samples.assign(strData.begin(), strData.end());
    } else {
        for (uint32_t i = 0; i < 12; ++i) {
            uint32_t nPos = (i * nSize) / 12;
            if (nPos + widths[i] > nSize)
                nPos = nSize - widths[i];
            for (int k = 0; k < widths[i]; ++k)
                samples.push_back(uint8_t(strData[nPos + k]));
        }
    }
    samples.resize(42, 0);
    uint32_t nStep = nSize / 10 ? nSize / 10 : 1;
    std::ostringstream line;
    line << strPath << '\t' << nSize << '\t';
    char szHex[3];
    for (uint8_t by : samples) {
        std::snprintf(szHex, sizeof szHex, "%02x", by);
        line << szHex;
    }
    for (uint32_t b = 0; b < 10; ++b) {
        uint32_t nSum = 0;
        for (uint32_t k = std::min(b * nStep, nSize); k < std::min(b * nStep + nStep, nSize); ++k)
            nSum += uint8_t(strData[k]);
        line << (b ? ' ' : '\t') << int32_t(nSum);
    }
    return line.str() + "\n";
}

TEST(MemoraCli, DumpAgreesWithAPlainReadingOfTheRules) {
    CScratchDir dir;
    std::string strDb = dir.Path("k.mdb");
    std::vector<std::string> args = {"add", strDb};
    std::string strExpected;
    for (size_t nSize : {1, 3, 41, 42, 43, 99, 1000, 1005, 65537, 1234567}) {
        std::string strPath =
            dir.File("files/f" + std::to_string(nSize), PatternBytes(nSize, unsigned(nSize)));
        args.push_back(strPath);
        strExpected += ReferenceLine(strPath);
    }
    CRun add = RunCli(dir, args);
    ASSERT_EQ(add.nExit, 0) << add.strErr;
    CRun dump = RunCli(dir, {"dump", strDb});
    EXPECT_EQ(dump.nExit, 0);
    EXPECT_EQ(dump.strOut, strExpected);
}

TEST(MemoraCli, AddCheckCount) {
    CScratchDir dir;
    std::string strDb = dir.Path("k.mdb");
    std::string strA = dir.File("a", "alpha"), strB = dir.File("b", "bravo!");
    std::string strCopy = dir.File("sub/copy", "alpha"), strEmpty = dir.File("empty", "");
    EXPECT_EQ(RunCli(dir, {"add", strDb, strA, strB, strA}).nExit, 0);
    EXPECT_EQ(RunCli(dir, {"count", strDb}).strOut, "2\n");

    CRun known = RunCli(dir, {"check", strDb, strCopy, strB});
    EXPECT_EQ(known.nExit, 0);
    EXPECT_EQ(known.strOut, "known: " + strCopy + "\nknown: " + strB + "\n");
    CRun mixed = RunCli(dir, {"check", strDb, strEmpty, strA, dir.Path("missing")});
    EXPECT_EQ(mixed.nExit, 1);
    EXPECT_EQ(mixed.strOut, "unknown: " + strEmpty + "\nknown: " + strA +
                                "\nunknown: " + dir.Path("missing") + "\n");

    CRun bad = RunCli(dir, {"add", strDb, strEmpty, strCopy});
    EXPECT_EQ(bad.nExit, 1);
    EXPECT_NE(bad.strErr.find(strEmpty), std::string::npos);
    EXPECT_EQ(RunCli(dir, {"count", strDb}).strOut, "3\n");
}

TEST(MemoraCli, StoresAbsolutePaths) {
    CScratchDir dir;
    std::string strDb = dir.Path("k.mdb");
    dir.File("rel/file", "relative");
    ASSERT_EQ(RunCli(dir, {"add", "../k.mdb", "./file"}, dir.Path("rel")).nExit, 0);
    CRun dump = RunCli(dir, {"dump", strDb});
    EXPECT_EQ(dump.strOut.substr(0, dump.strOut.find('\t')), dir.Path("rel/file"));
}

// Files named one by one are added in the order given, whatever the
// number of threads that take their fingerprints; the messages come in that
// order too.
TEST(MemoraCli, NamedFilesAreAddedInTheirOrder) {
    CScratchDir dir;
    std::vector<std::string> args = {"add", dir.Path("k.mdb")};
    std::string strNames, strErr;
    for (int i = 0; i < 300; ++i) {
        std::string strPath = dir.File("f/" + std::to_string(i), PatternBytes(50 + i % 9, i));
        if (i % 37 == 5) {
            strPath = dir.File("f/empty" + std::to_string(i), "");
            strErr += "not added (empty): " + strPath + "\n";
        } else {
            strNames += strPath + "\n";
        }
        args.push_back(strPath);
    }
    for (const char* pszThreads : {"1", "4"}) {
        ::setenv("MEMORA_THREADS", pszThreads, 1);
        std::filesystem::remove(dir.Path("k.mdb"));
        CRun add = RunCli(dir, args);
        ::unsetenv("MEMORA_THREADS");
        EXPECT_EQ(add.nExit, 1) << pszThreads;
        EXPECT_EQ(add.strErr, strErr) << pszThreads;
        std::istringstream dump(RunCli(dir, {"dump", dir.Path("k.mdb")}).strOut);
        std::string strStored;
        for (std::string strLine; std::getline(dump, strLine);)
            strStored += strLine.substr(0, strLine.find('\t')) + "\n";
        EXPECT_EQ(strStored, strNames) << pszThreads;
    }
}

// The names of a base's records, one per line of its dump, and the lines.
std::pair<std::set<std::string>, int> DumpedNames(const CScratchDir& dir,
                                                  const std::string& strDb) {
    std::istringstream dump(RunCli(dir, {"dump", strDb}).strOut);
    std::set<std::string> names;
    std::string strLine;
    int nLines = 0;
    while (std::getline(dump, strLine)) {
        names.insert(strLine.substr(0, strLine.find('\t')));
        ++nLines;
    }
    return {names, nLines};
}

// Adders that run at once over one tree store each file once: the test
// "stored already" and the insertion are one write transaction.
TEST(MemoraCli, ConcurrentAddersStoreEachFileOnce) {
    CScratchDir dir;
    const int nFiles = 1500, nAdders = 4;
    for (int i = 0; i < nFiles; ++i)
        dir.File("tree/d" + std::to_string(i % 10) + "/f" + std::to_string(i),
                 PatternBytes(64 + i % 7, unsigned(i)));
    std::string strDb = dir.Path("k.mdb");
    ASSERT_EQ(RunCli(dir, {"add", strDb, dir.File("seed", "made first")}).nExit, 0);
    std::vector<pid_t> adders;
    for (int i = 0; i < nAdders; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            int hNull = ::open("/dev/null", O_WRONLY);
            ::dup2(hNull, 1);
            ExecCli({"add", strDb, dir.Path("tree")});
        }
        adders.push_back(pid);
    }
    for (pid_t pid : adders)
        EXPECT_EQ(WaitForExit(pid), 0);
    EXPECT_EQ(RunCli(dir, {"count", strDb}).strOut, std::to_string(nFiles + 1) + "\n");
    auto [names, nLines] = DumpedNames(dir, strDb);
    EXPECT_EQ(nLines, nFiles + 1);
    EXPECT_EQ(int(names.size()), nFiles + 1);
}

// An adder killed midway leaves a base that opens and holds whole records,
// each file once, and every record another process saw before the kill;
// adding the tree again then stores the rest, each file once. SIGKILL
// loses at most the open group; SIGINT, SIGTERM and SIGHUP commit it and
// then end the adder as the signal does.
TEST(MemoraCli, AdderKilledMidwayLeavesAWholeBase) {
    CScratchDir dir;
    const int nFiles = 10000;
    for (int i = 0; i < nFiles; ++i)
        dir.File("tree/d" + std::to_string(i % 20) + "/f" + std::to_string(i),
                 PatternBytes(64 + i % 7, unsigned(i)));
    for (int nSignal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(nSignal));
        std::string strDb = dir.Path("k" + std::to_string(nSignal) + ".mdb");
        ASSERT_EQ(RunCli(dir, {"add", strDb, dir.File("seed", "made first")}).nExit, 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            int hNull = ::open("/dev/null", O_WRONLY);
            ::dup2(hNull, 1);
            ExecCli({"add", strDb, dir.Path("tree")});
        }
        // Killed once the adder has committed part of the tree.
        int nCount = 1;
        for (int nWait = 0; nCount < 2 && nWait < 5000; ++nWait)
            nCount = std::atoi(RunCli(dir, {"count", strDb}).strOut.c_str());
        ::kill(pid, nSignal);
        int nStatus = 0;
        ::waitpid(pid, &nStatus, 0);
        // An adder that ended before the signal came exits with 0.
        EXPECT_TRUE((WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == nSignal) ||
                    (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0))
            << nStatus;

        CRun count = RunCli(dir, {"count", strDb});
        ASSERT_EQ(count.nExit, 0) << count.strErr;
        const int nKept = std::atoi(count.strOut.c_str());
        EXPECT_GE(nKept, nCount); // what another process saw committed stays
        EXPECT_GE(nCount, 2);
        auto [names, nLines] = DumpedNames(dir, strDb);
        EXPECT_EQ(nLines, nKept);
        EXPECT_EQ(int(names.size()), nKept);

        EXPECT_EQ(RunCli(dir, {"add", strDb, dir.Path("tree")}).nExit, 0);
        EXPECT_EQ(RunCli(dir, {"count", strDb}).strOut, std::to_string(nFiles + 1) + "\n");
        std::tie(names, nLines) = DumpedNames(dir, strDb);
        EXPECT_EQ(nLines, nFiles + 1);
        EXPECT_EQ(int(names.size()), nFiles + 1);
    }
}

// A write of the database that fails midway (here: the log reaches the
// largest file the process may write) ends add as it does on one thread,
// whatever the number of threads: the lines of the files before it, the
// engine's message naming the additions lost, exit code 2, and a base
// holding the groups committed before the failure (a start of the walk, in
// walk order), none after it. Where the groups end depends on time.
TEST(MemoraCli, AFailingWriteEndsAddAsOnOneThread) {
    CScratchDir dir;
    dir.File("tree/a/empty", "");
    const int nFiles = 3000;
    for (int i = 0; i < nFiles; ++i)
        dir.File("tree/" + std::string(i % 2 ? "a" : "b") + "/f" + std::to_string(i),
                 PatternBytes(100 + i % 500, unsigned(i)));
    const std::string strWhole = dir.Path("whole.mdb");
    ASSERT_EQ(RunCli(dir, {"add", strWhole, dir.File("seed", "made first")}).nExit, 0);
    ASSERT_EQ(RunCli(dir, {"add", strWhole, dir.Path("tree")}).nExit, 1);
    const std::string strWalkOrder = RunCli(dir, {"dump", strWhole}).strOut;
    for (const char* pszThreads : {"1", "2", "8"}) {
        const std::string strDb = dir.Path(std::string("k") + pszThreads + ".mdb");
        ASSERT_EQ(RunCli(dir, {"add", strDb, dir.File("seed", "made first")}).nExit, 0);
        CCliOptions options;
        options.strThreads = pszThreads;
        options.nFileLimit = 512 * 1024;
        CRun run = RunCli(dir, {"add", strDb, dir.Path("tree")}, options);
        EXPECT_EQ(run.nExit, 2) << pszThreads << " threads";
        EXPECT_NE(run.strErr.find("not added (empty): " + dir.Path("tree/a/empty") + "\n"),
                  std::string::npos)
            << run.strErr;
        EXPECT_NE(run.strErr.find("additions not stored)\n"), std::string::npos) << run.strErr;
        CRun dump = RunCli(dir, {"dump", strDb});
        ASSERT_EQ(dump.nExit, 0) << dump.strErr;
        const int nKept = int(std::count(dump.strOut.begin(), dump.strOut.end(), '\n'));
        EXPECT_GT(nKept, 1) << pszThreads << " threads";
        EXPECT_LT(nKept, nFiles + 1) << pszThreads << " threads";
        EXPECT_EQ(strWalkOrder.compare(0, dump.strOut.size(), dump.strOut), 0)
            << pszThreads << " threads";
    }
}

// A changed file whose changes cancel in every block sum is not "known".
TEST(MemoraCli, CheckTellsCancellingChangesApart) {
    CScratchDir dir;
    std::string strContent = PatternBytes(5000, 5);
    std::string strChanged = strContent;
    strChanged[2001] = char(uint8_t(strChanged[2001]) + 1);
    strChanged[2002] = char(uint8_t(strChanged[2002]) - 1);
    std::string strDb = dir.Path("k.mdb");
    std::string strOld = dir.File("old", strContent), strNew = dir.File("new", strChanged);
    ASSERT_EQ(RunCli(dir, {"add", strDb, strOld}).nExit, 0);
    CRun check = RunCli(dir, {"check", strDb, strOld, strNew});
    EXPECT_EQ(check.strOut, "known: " + strOld + "\nunknown: " + strNew + "\n");
    EXPECT_EQ(check.nExit, 1);
}

TEST(MemoraCli, TroubleExitsWithTwo) {
    CScratchDir dir;
    std::string strText = dir.File("text.mdb", "plain text");
    const std::string strMessage =
        "Cannot open or create a Memora database, maybe access not permitted\n";
    struct {
        std::vector<std::string> args; // command line
        bool bOpenMessage;             // the database message on stderr
    } cases[] = {{{"count", strText}, true},
                 {{"check", strText, strText}, true},
                 {{"add", dir.Path("no/such/dir/k.mdb"), strText}, true},
                 {{"count"}, false},
                 {{"frobnicate", dir.Path("k.mdb")}, false},
                 {{"add", dir.Path("k.mdb")}, false},
                 {{"count", dir.Path("k.mdb"), "extra"}, false}};
    for (const auto& c : cases) {
        CRun run = RunCli(dir, c.args);
        EXPECT_EQ(run.nExit, 2) << c.args[0];
        EXPECT_EQ(run.strErr == strMessage, c.bOpenMessage) << c.args[0] << ": " << run.strErr;
        EXPECT_EQ(run.strOut, "");
    }
    EXPECT_EQ(CScratchDir::Read(strText), "plain text");
}

// Reading commands never create a database; add refuses what is no
// regular file, with string 130, and makes nothing beside it.
TEST(MemoraCli, ReadingNeverCreates) {
    CScratchDir dir;
    std::string strFile = dir.File("f", "content");
    std::string strEmpty = dir.File("empty.mdb", "");
    std::string strFifo = dir.Path("fifo.mdb");
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    const std::string strCannot =
        "Cannot open or create a Memora database, maybe access not permitted\n";
    struct {
        std::vector<std::string> args; // command line
        std::string strErr;            // standard error
    } cases[] = {
        {{"count", dir.Path("missing.mdb")},
         "memora-cli: no knowledge database: " + dir.Path("missing.mdb") + "\n"},
        {{"dump", dir.Path("missing.mdb")},
         "memora-cli: no knowledge database: " + dir.Path("missing.mdb") + "\n"},
        {{"check", dir.Path("missing.mdb"), strFile},
         "memora-cli: no knowledge database: " + dir.Path("missing.mdb") + "\n"},
        {{"count", strEmpty}, "memora-cli: no knowledge database: " + strEmpty + "\n"},
        {{"add", strFifo, strFile}, strCannot},
        {{"add", dir.Root(), strFile}, strCannot},
    };
    for (const auto& c : cases) {
        CRun run = RunCli(dir, c.args);
        EXPECT_EQ(run.nExit, 2) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(run.strErr, c.strErr) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(run.strOut, "");
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Root()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".err", ".out", "empty.mdb", "f", "fifo.mdb"}));
    EXPECT_EQ(CScratchDir::Read(strEmpty), "");
}

// A path names the file the kernel reaches: ".." goes up from the real
// directory behind a link, for files and for directory arguments alike;
// links that no ".." follows stay in the stored name.
TEST(MemoraCli, PathsNameWhatTheKernelReaches) {
    CScratchDir dir;
    dir.File("t/real/f", "real f");
    dir.File("t/real/sub/g", "g");
    dir.File("t/f", "top f");
    std::filesystem::create_directory_symlink("real/sub", dir.Path("t/linkdir"));
    const std::string strRoot = std::filesystem::canonical(dir.Path("t")).string();
    struct {
        const char* pszArg;              // what is added, from the scratch folder
        std::vector<std::string> stored; // the names stored
    } cases[] = {
        {"linkdir/../f", {strRoot + "/real/f"}},
        {"linkdir/..", {strRoot + "/real/f", strRoot + "/real/sub/g"}},
        {"linkdir/g", {strRoot + "/linkdir/g"}},
        {"./real/./sub/../f", {strRoot + "/real/f"}},
        {strRoot.c_str(), {strRoot + "/f", strRoot + "/real/f", strRoot + "/real/sub/g"}},
    };
    for (const auto& c : cases) {
        std::string strDb = dir.Path("k.mdb");
        std::filesystem::remove(strDb);
        ASSERT_EQ(RunCli(dir, {"add", strDb, c.pszArg}, strRoot).nExit, 0) << c.pszArg;
        std::istringstream dump(RunCli(dir, {"dump", strDb}).strOut);
        std::vector<std::string> stored;
        for (std::string strLine; std::getline(dump, strLine);)
            stored.push_back(strLine.substr(0, strLine.find('\t')));
        EXPECT_EQ(stored, c.stored) << c.pszArg;
    }
}

// Makes a chain of folders deeper than the host's longest path, with a file
// at its bottom; returns the first folder whose path is too long.
std::string MakeTooDeep(const std::string& strTop) {
    const std::string strName(200, 'd');
    std::filesystem::create_directories(strTop);
    int hDir = ::open(strTop.c_str(), O_RDONLY | O_DIRECTORY);
    std::string strPath = strTop, strFirstTooLong;
    while (hDir >= 0 && strPath.size() < 2 * PATH_MAX) {
        ::mkdirat(hDir, strName.c_str(), 0755);
        int hNext = ::openat(hDir, strName.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(hDir);
        hDir = hNext;
        strPath += "/" + strName;
        if (strFirstTooLong.empty() && strPath.size() >= PATH_MAX)
            strFirstTooLong = strPath;
    }
    int hFile = ::openat(hDir, "bottom", O_WRONLY | O_CREAT, 0644);
    if (hFile >= 0 && ::write(hFile, "deep", 4) == 4)
        ::close(hFile);
    ::close(hDir);
    return strFirstTooLong;
}

// add and check name every directory they could not read, on standard
// error, and exit 1; the rest of the tree is still handled.
TEST(MemoraCli, UnreadableDirectoriesAreNamed) {
    CScratchDir dir;
    std::filesystem::permissions(dir.Root(), std::filesystem::perms(0755));
    std::string strFile = dir.File("tree/a", "readable");
    std::string strDeep = MakeTooDeep(dir.Path("tree/deep"));
    std::string strLocked = dir.Path("tree/locked");
    dir.File("tree/locked/b", "hidden");
    std::filesystem::permissions(strLocked, std::filesystem::perms::none);
    std::string strDb = dir.Path("db/k.mdb");
    std::filesystem::create_directory(dir.Path("db"));
    std::filesystem::permissions(dir.Path("db"), std::filesystem::perms::all);
    const std::string strTooLong = "cannot read: " + strDeep + ": File name too long\n";
    const std::string strDenied = "cannot read: " + strLocked + ": Permission denied\n";

    CRun add = RunCli(dir, {"add", strDb, dir.Path("tree")}, "", true);
    EXPECT_EQ(add.nExit, 1);
    EXPECT_EQ(add.strErr, strTooLong + strDenied);
    CRun check = RunCli(dir, {"check", strDb, dir.Path("tree")}, "", true);
    EXPECT_EQ(check.nExit, 1);
    EXPECT_EQ(check.strOut, "known: " + strFile + "\n");
    EXPECT_EQ(check.strErr, strTooLong + strDenied);
    std::filesystem::permissions(strLocked, std::filesystem::perms::owner_all);
}

// Names in the lines of check and on standard error are escaped as in dump,
// so a name holding a newline stays one line.
TEST(MemoraCli, CheckAndMessagesEscapeNames) {
    CScratchDir dir;
    std::string strDb = dir.Path("k.mdb");
    std::string strOdd = dir.File("tree/new\nline\ttab\\", "odd name");
    std::string strEmpty = dir.File("tree/empty\nfile", "");
    std::string strEscaped = dir.Path("tree/new\\nline\\ttab\\\\");
    ASSERT_EQ(RunCli(dir, {"add", strDb, strOdd}).nExit, 0);
    for (const std::string& strArg : {strOdd, dir.Path("tree")}) {
        CRun check = RunCli(dir, {"check", strDb, strArg});
        std::string strExpected = "known: " + strEscaped + "\n";
        if (strArg != strOdd)
            strExpected = "unknown: " + dir.Path("tree/empty\\nfile") + "\n" + strExpected;
        EXPECT_EQ(check.strOut, strExpected) << strArg;
    }
    EXPECT_EQ(RunCli(dir, {"add", strDb, strEmpty}).strErr,
              "not added (empty): " + dir.Path("tree/empty\\nfile") + "\n");
    const std::string strLinked = dir.Path("linked\n.mdb");
    std::filesystem::create_hard_link(strDb, strLinked);
    const std::string strEscapedLink = dir.Path("linked\\n.mdb");
    EXPECT_EQ(RunCli(dir, {"copy", strDb, strLinked}).strErr,
              "memora-cli: " + strDb + " and " + strEscapedLink + " are one knowledge base\n");
    EXPECT_EQ(RunCli(dir, {"dups", strLinked}).strErr,
              "memora-cli: not a directory: " + strEscapedLink + "\n");
}

// A file that is not added says why.
TEST(MemoraCli, NotAddedSaysWhy) {
    CScratchDir dir;
    std::filesystem::permissions(dir.Root(), std::filesystem::perms::all);
    std::string strFifo = dir.Path("fifo");
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    std::string strLocked = dir.File("locked", "private");
    std::filesystem::permissions(strLocked, std::filesystem::perms::none);
    struct {
        std::string strPath;   // what is added
        const char* pszReason; // the reason given
        bool bNobody;          // added by the unprivileged user
    } cases[] = {
        {dir.File("empty", ""), "empty", false},
        {dir.Path("missing"), "unreadable: No such file or directory", false},
        {strLocked, "unreadable: Permission denied", true},
        {dir.Sparse("huge", int64_t(1) << 31), "2 GiB or larger", false},
        {strFifo, "not a regular file", false},
    };
    for (const auto& c : cases) {
        std::string strDb = dir.Path("db.mdb");
        CRun run = RunCli(dir, {"add", strDb, c.strPath}, "", c.bNobody);
        EXPECT_EQ(run.nExit, 1) << c.strPath;
        EXPECT_EQ(run.strErr, "not added (" + std::string(c.pszReason) + "): " + c.strPath + "\n");
        std::filesystem::remove(strDb);
    }
}

// Output that cannot be written (a full disk, a reader gone while SIGPIPE
// is ignored) is a failure that the run names, never an empty success; the
// reason stays that of the first write that failed, also when the output
// fails in the middle of a long run.
TEST(MemoraCli, OutputThatCannotBeWritten) {
    CScratchDir dir;
    for (int i = 0; i < 300; ++i)
        dir.File("tree/d" + std::to_string(i % 3) + "/file-with-a-long-name-" + std::to_string(i),
                 PatternBytes(100, unsigned(i % 150)));
    const std::string strDb = dir.Path("k.mdb"), strTree = dir.Path("tree");
    ASSERT_EQ(RunCli(dir, {"add", strDb, strTree}).nExit, 0);
    int hFull = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(hFull, 0);
    int hPipe[2];
    ASSERT_EQ(::pipe(hPipe), 0);
    ::close(hPipe[0]);
    const std::vector<std::vector<std::string>> commands = {
        {"count", strDb},
        {"dump", strDb},
        {"check", strDb, strTree},
        {"check", strDb, strDb},
        {"dups", strTree},
        {"compare", strTree, strTree},
        {"copy", strDb, dir.Path("copy.mdb")},
    };
    for (const auto& args : commands) {
        for (const auto& [hOut, strReason] :
             {std::pair<int, std::string>{hFull, "No space left on device"},
              std::pair<int, std::string>{hPipe[1], "Broken pipe"}}) {
            CCliOptions options;
            options.hOut = hOut;
            options.bIgnorePipe = hOut == hPipe[1];
            CRun run = RunCli(dir, args, options);
            EXPECT_EQ(run.nExit, 2) << args[0] << ": " << strReason;
            EXPECT_EQ(run.strErr, "memora-cli: cannot write the output: " + strReason + "\n")
                << args[0];
        }
    }
    ::close(hFull);
    ::close(hPipe[1]);
}

// SIGINT, SIGTERM and SIGHUP during dups remove the temporary database and
// its side files, as the normal end does, and the process ends by the signal.
TEST(MemoraCli, SignalsRemoveTheTemporaryDatabase) {
    CScratchDir dir;
    for (int i = 0; i < 6000; ++i)
        dir.File("tree/d" + std::to_string(i % 20) + "/f" + std::to_string(i),
                 PatternBytes(100, unsigned(i % 3000)));
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
        std::string strTmp = dir.Path("tmp" + std::to_string(nSignal));
        std::filesystem::create_directory(strTmp);
        pid_t pid = ::fork();
        if (pid == 0) {
            int hNull = ::open("/dev/null", O_WRONLY);
            ::dup2(hNull, 1);
            ::setenv("TMPDIR", strTmp.c_str(), 1);
            ExecCli({"dups", dir.Path("tree")});
        }
        // Signal once the walks are on the database (its -wal is there).
        bool bRunning = false;
        for (int nWait = 0; !bRunning && nWait < 5000; ++nWait) {
            for (const auto& entry : std::filesystem::directory_iterator(strTmp)) {
                const std::string strName = entry.path().filename().string();
                bRunning = bRunning || (strName.size() > 4 &&
                                        strName.compare(strName.size() - 4, 4, "-wal") == 0);
            }
            if (!bRunning)
                ::usleep(1000);
        }
        EXPECT_TRUE(bRunning) << nSignal;
        ::kill(pid, nSignal);
        int nStatus = 0;
        ::waitpid(pid, &nStatus, 0);
        EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == nSignal) << nSignal;
        EXPECT_TRUE(std::filesystem::is_empty(strTmp)) << nSignal;
    }
}

struct CTerminalRun {
    int nExit;               // exit code
    std::string strTerminal; // what the terminal received
};

// Runs memora-cli with standard error on a pseudo-terminal, and standard
// output there too when bStdoutToo (else into /dev/null).
CTerminalRun RunOnTerminal(const std::vector<std::string>& args, bool bStdoutToo) {
    int hMaster = -1, hSlave = -1;
    if (::openpty(&hMaster, &hSlave, nullptr, nullptr, nullptr) != 0)
        return {-1, "openpty failed"};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(hMaster);
        ::dup2(bStdoutToo ? hSlave : ::open("/dev/null", O_WRONLY), 1);
        ::dup2(hSlave, 2);
        ExecCli(args);
    }
    ::close(hSlave);
    std::string strTerminal;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(hMaster, buffer, sizeof buffer)) > 0) // ends with EIO once the child is gone
        strTerminal.append(buffer, size_t(n));
    ::close(hMaster);
    return {WaitForExit(pid), strTerminal};
}

// SIGTERM while add walks a tree stores every file the walk had reached,
// as its progress line counted them: the open group is committed before
// the run ends.
TEST(MemoraCli, SigtermCommitsTheOpenGroup) {
    CScratchDir dir;
    const int nFiles = 20000;
    for (int i = 0; i < nFiles; ++i)
        dir.File("tree/d" + std::to_string(i % 20) + "/f" + std::to_string(i),
                 PatternBytes(64 + i % 7, unsigned(i)));
    const std::string strDb = dir.Path("k.mdb");
    ASSERT_EQ(RunCli(dir, {"add", strDb, dir.File("seed", "made first")}).nExit, 0);
    int hMaster = -1, hSlave = -1;
    ASSERT_EQ(::openpty(&hMaster, &hSlave, nullptr, nullptr, nullptr), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(hMaster);
        ::dup2(::open("/dev/null", O_WRONLY), 1);
        ::dup2(hSlave, 2);
        ExecCli({"add", strDb, dir.Path("tree")});
    }
    ::close(hSlave);
    // The first progress line that counts a file: "\r\033[K1,234 of ... files".
    std::string strTerminal;
    long nReached = 0;
    char buffer[4096];
    ssize_t n;
    while (nReached == 0 && (n = ::read(hMaster, buffer, sizeof buffer)) > 0) {
        strTerminal.append(buffer, size_t(n));
        const std::size_t nLine = strTerminal.rfind("\033[K");
        const std::size_t nEnd = strTerminal.find(" files", nLine);
        if (nLine == std::string::npos || nEnd == std::string::npos)
            continue;
        std::string strCount = strTerminal.substr(nLine + 3, nEnd - nLine - 3);
        strCount = strCount.substr(0, strCount.find(' '));
        strCount.erase(std::remove(strCount.begin(), strCount.end(), ','), strCount.end());
        nReached = std::atol(strCount.c_str());
    }
    ::kill(pid, SIGTERM);
    while (::read(hMaster, buffer, sizeof buffer) > 0) { // ends with EIO once the child is gone
    }
    ::close(hMaster);
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    // An adder that ended before the signal came exits with 0.
    EXPECT_TRUE((WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGTERM) ||
                (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0))
        << nStatus;
    EXPECT_GT(nReached, 0) << strTerminal;
    const long nStored = std::atol(RunCli(dir, {"count", strDb}).strOut.c_str());
    EXPECT_GE(nStored, nReached + 1) << "reached " << nReached;
    auto [names, nLines] = DumpedNames(dir, strDb);
    EXPECT_EQ(int(names.size()), nLines);
}

// A reader of the pairs that goes away (memora-cli dups DIR | head) ends
// the run by SIGPIPE, or, with SIGPIPE ignored, as a failure; either way
// the temporary database goes.
TEST(MemoraCli, AReaderThatGoesAwayLeavesNoTemporaryDatabase) {
    CScratchDir dir;
    dir.File("tree/a", "same");
    dir.File("tree/b", "same");
    for (bool bIgnored : {false, true}) {
        std::string strTmp = dir.Path(bIgnored ? "tmp-ignored" : "tmp");
        std::filesystem::create_directory(strTmp);
        int hPipe[2];
        ASSERT_EQ(::pipe(hPipe), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(hPipe[0]);
            ::dup2(hPipe[1], 1);
            int hNull = ::open("/dev/null", O_WRONLY);
            ::dup2(hNull, 2);
            ::signal(SIGPIPE, bIgnored ? SIG_IGN : SIG_DFL);
            ::setenv("TMPDIR", strTmp.c_str(), 1);
            ExecCli({"dups", dir.Path("tree")});
        }
        ::close(hPipe[0]);
        ::close(hPipe[1]);
        int nStatus = 0;
        ::waitpid(pid, &nStatus, 0);
        if (bIgnored)
            EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 2) << nStatus;
        else
            EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGPIPE) << nStatus;
        EXPECT_TRUE(std::filesystem::is_empty(strTmp)) << bIgnored;
    }
}

} // namespace

// Progress goes to standard error only when it is a terminal: files and
// bytes done, the rate, the file reached, and the line cleared at the end.
TEST(MemoraCli, ProgressOnlyOnATerminal) {
    CScratchDir dir;
    for (int i = 0; i < 30; ++i)
        dir.File("tree/d" + std::to_string(i % 3) + "/f" + std::to_string(i),
                 PatternBytes(500 + i));
    const std::string strDb = dir.Path("k.mdb");
    CRun piped = RunCli(dir, {"add", strDb, dir.Path("tree")});
    EXPECT_EQ(piped.nExit, 0);
    EXPECT_EQ(piped.strErr, "");

    CTerminalRun run = RunOnTerminal({"add", dir.Path("k2.mdb"), dir.Path("tree")}, false);
    const std::string& strTerminal = run.strTerminal;
    EXPECT_EQ(run.nExit, 0);
    EXPECT_NE(strTerminal.find(" files, "), std::string::npos) << strTerminal;
    EXPECT_NE(strTerminal.find(" MB"), std::string::npos) << strTerminal;
    EXPECT_NE(strTerminal.find("/d0/f0"), std::string::npos) << strTerminal; // the first file
    ASSERT_GE(strTerminal.size(), 4u);
    EXPECT_EQ(strTerminal.substr(strTerminal.size() - 4), "\r\033[K"); // the line is cleared
}

// A message or an answer written while a progress line stands on the same
// terminal starts at the left margin of a cleared line, never after the
// progress text. The first file's progress line is still up when the
// files of the subdirectory are handled.
TEST(MemoraCli, LinesOnTheTerminalStartClear) {
    CScratchDir dir;
    dir.File("tree/first", PatternBytes(700));
    const std::string strEmpty = dir.File("tree/sub/empty", "");
    const std::string strOther = dir.File("tree/sub/other", PatternBytes(900));
    const std::string strDb = dir.Path("k.mdb");
    ASSERT_EQ(RunCli(dir, {"add", strDb, dir.Path("tree/first")}).nExit, 0);
    struct {
        std::vector<std::string> args;
        bool bStdoutToo;
        std::vector<std::string> lines; // each must start clear
    } const cases[] = {
        {{"add", dir.Path("new.mdb"), dir.Path("tree")}, false, {"not added (empty): " + strEmpty}},
        {{"check", strDb, dir.Path("tree")},
         true,
         {"unknown: " + strEmpty, "unknown: " + strOther}},
    };
    for (const auto& c : cases) {
        CTerminalRun run = RunOnTerminal(c.args, c.bStdoutToo);
        EXPECT_EQ(run.nExit, 1) << c.args[0];
        for (const std::string& strLine : c.lines) {
            std::size_t nAt = run.strTerminal.find(strLine + "\r\n");
            ASSERT_NE(nAt, std::string::npos) << strLine << "\n" << run.strTerminal;
            const std::string strBefore = run.strTerminal.substr(0, nAt);
            const bool bClear = strBefore.empty() || strBefore.back() == '\n' ||
                                (strBefore.size() >= 4 && strBefore.substr(nAt - 4) == "\r\033[K");
            EXPECT_TRUE(bClear) << strLine << "\n" << run.strTerminal;
        }
    }
}
