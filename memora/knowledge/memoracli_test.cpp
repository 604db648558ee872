// Tests of memora-cli: its commands and exit codes, and its dump against
// fingerprints recomputed here straight from the rules, with the whole file
// in memory.
#include "memora/knowledge/clirun_test.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/mount.h>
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

// The command line the Unix way: options before or after the command word,
// "--" ends them, so a name that starts with "-" comes only after it; an
// unknown option is refused with the usage and exit 2, and never becomes a
// name; --help and --version answer on standard output.
TEST(MemoraCli, ArgumentsTheUnixWay) {
    CScratchDir dir;
    const std::string strDb = dir.Path("k.mdb"), strFile = dir.File("f", "some bytes");
    ASSERT_EQ(RunCli(dir, {"add", strDb, strFile}).nExit, 0);
    const std::string strVersion = std::string("memora-cli ") + MEMORA_VERSION + "\n";
    const std::string strUsage = "usage: memora-cli ";
    struct {
        std::vector<std::string> args;
        int nExit;
        std::string strOut;  // standard output starts so
        std::string strErr;  // standard error starts so
        const char* pszMade; // a database this run makes in the folder; null: none
    } const cases[] = {
        {{"--help"}, 0, strUsage, "", nullptr},
        {{"-h"}, 0, strUsage, "", nullptr},
        {{"count", strDb, "--help"}, 0, strUsage, "", nullptr},
        {{"--version"}, 0, strVersion, "", nullptr},
        {{"dups", "--version", dir.Path("missing")}, 0, strVersion, "", nullptr},
        {{"--", "count", strDb}, 0, "1\n", "", nullptr},
        {{"-v", "add", "x.mdb", strFile},
         2,
         "",
         "memora-cli: unknown option: -v\n" + strUsage,
         nullptr},
        {{"add", "-v", "x.mdb", strFile},
         2,
         "",
         "memora-cli: unknown option: -v\n" + strUsage,
         nullptr},
        {{"add", "--verbose", "x.mdb", strFile},
         2,
         "",
         "memora-cli: unknown option: --verbose\n" + strUsage,
         nullptr},
        {{"add", "-", strFile}, 2, "", "memora-cli: unknown option: -\n" + strUsage, nullptr},
        {{"add", "--", "x.mdb", strFile}, 0, "", "", "x.mdb"},
        {{"add", "--", "-v", strFile}, 0, "", "", "-v"},
        {{"add", "x.mdb", "--", "--", strFile}, 1, "", "not added (unreadable: ", "x.mdb"},
        {{"add", "--format=json", "x.mdb", strFile},
         2,
         "",
         "memora-cli: add does not take --format\n" + strUsage,
         nullptr},
        {{"count", "-0", strDb},
         2,
         "",
         "memora-cli: count does not take --null\n" + strUsage,
         nullptr},
        {{"dump", "--format=xml", strDb},
         2,
         "",
         "memora-cli: unknown format: xml (text, json or csv)\n" + strUsage,
         nullptr},
        {{"dump", strDb, "--format"},
         2,
         "",
         "memora-cli: --format needs a value\n" + strUsage,
         nullptr},
        {{"dump", "--null=1", strDb},
         2,
         "",
         "memora-cli: unknown option: --null=1\n" + strUsage,
         nullptr},
        {{"check", "--unknown", strDb, strFile}, 0, "", "", nullptr},
        {{"check", strDb, strFile, "--known"}, 0, "known: " + strFile + "\n", "", nullptr},
        {{}, 2, "", strUsage, nullptr},
        {{"bogus", strDb}, 2, "", strUsage, nullptr},
        {{"count", strDb, strDb}, 2, "", strUsage, nullptr},
        {{"add", strDb}, 2, "", strUsage, nullptr},
    };
    for (const auto& c : cases) {
        std::string strArgs;
        for (const std::string& strArg : c.args)
            strArgs += " " + strArg;
        CRun run = RunCli(dir, c.args, dir.Root());
        EXPECT_EQ(run.nExit, c.nExit) << strArgs << "\n" << run.strErr;
        EXPECT_EQ(run.strOut.substr(0, c.strOut.size()), c.strOut) << strArgs;
        EXPECT_EQ(run.strOut.empty(), c.strOut.empty()) << strArgs;
        EXPECT_EQ(run.strErr.substr(0, c.strErr.size()), c.strErr) << strArgs;
        EXPECT_EQ(run.strErr.empty(), c.strErr.empty()) << strArgs << "\n" << run.strErr;
        for (const char* pszName : {"x.mdb", "-v", "--", "--verbose", "-"}) {
            const bool bMade = c.pszMade && std::string(c.pszMade) == pszName;
            EXPECT_EQ(std::filesystem::exists(dir.Path(pszName)), bMade)
                << strArgs << ": " << pszName;
            std::filesystem::remove(dir.Path(pszName));
        }
    }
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
    // An empty file is passed over; a missing one is unknown, and said to be missing.
    CRun mixed = RunCli(dir, {"check", strDb, strEmpty, strA, dir.Path("missing")});
    EXPECT_EQ(mixed.nExit, 1);
    EXPECT_EQ(mixed.strOut, "known: " + strA + "\nunknown: " + dir.Path("missing") + "\n");
    EXPECT_EQ(mixed.strErr,
              "cannot read: " + dir.Path("missing") + ": No such file or directory\n");
    EXPECT_EQ(RunCli(dir, {"check", strDb, strEmpty, strA}).nExit, 0);

    // An empty file is named, but does not make the run fail.
    CRun empty = RunCli(dir, {"add", strDb, strEmpty, strCopy});
    EXPECT_EQ(empty.nExit, 0);
    EXPECT_EQ(empty.strErr, "not added (empty): " + strEmpty + "\n");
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
        EXPECT_EQ(add.nExit, 0) << pszThreads; // empty files are no failure
        EXPECT_EQ(add.strErr, strErr) << pszThreads;
        std::istringstream dump(RunCli(dir, {"dump", dir.Path("k.mdb")}).strOut);
        std::string strStored;
        for (std::string strLine; std::getline(dump, strLine);)
            strStored += strLine.substr(0, strLine.find('\t')) + "\n";
        EXPECT_EQ(strStored, strNames) << pszThreads;
    }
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
// then end the adder as the signal does. The same whether the adder walks
// the trees or is given every file by name.
TEST(MemoraCli, AdderKilledMidwayLeavesAWholeBase) {
    CScratchDir dir;
    const int nFiles = 10000;
    std::vector<std::string> named = {"add", ""}; // the base, then every file
    for (int i = 0; i < nFiles / 2; ++i)
        named.push_back(
            dir.File("tree/a/f" + std::to_string(i), PatternBytes(64 + i % 7, unsigned(i))));
    // Between the two halves, more empty files than their lines ("not added
    // (empty)") fill a pipe: with standard error on one read by no one, the
    // adder is held there, the second half not begun.
    for (int i = 0; i < 3000; ++i)
        named.push_back(dir.File("empty/e" + std::to_string(i), ""));
    for (int i = nFiles / 2; i < nFiles; ++i)
        named.push_back(
            dir.File("tree/b/f" + std::to_string(i), PatternBytes(64 + i % 7, unsigned(i))));
    for (const bool bNamed : {false, true})
        for (int nSignal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(strsignal(nSignal)) + (bNamed ? ", files named" : ""));
            std::string strDb =
                dir.Path("k" + std::to_string(nSignal) + (bNamed ? "n" : "") + ".mdb");
            named[1] = strDb;
            ASSERT_EQ(RunCli(dir, {"add", strDb, dir.File("seed", "made first")}).nExit, 0);
            int hErr[2];
            ASSERT_EQ(::pipe2(hErr, O_CLOEXEC), 0);
            pid_t pid = ::fork();
            if (pid == 0) {
                int hNull = ::open("/dev/null", O_WRONLY);
                ::dup2(hNull, 1);
                ::dup2(hErr[1], 2);
                if (bNamed)
                    ExecCli(named);
                ExecCli({"add", strDb, dir.Path("tree/a"), dir.Path("empty"), dir.Path("tree/b")});
            }
            ::close(hErr[1]);
            // The signal comes once the first empty file is said: the first half
            // is walked and all but the additions still queued are committed.
            std::string strErr;
            char buf[4096];
            for (ssize_t n = 1; n > 0 && strErr.find("not added (empty): ") == std::string::npos;) {
                n = ::read(hErr[0], buf, sizeof buf);
                if (n > 0)
                    strErr.append(buf, std::size_t(n));
            }
            const int nCount = std::atoi(RunCli(dir, {"count", strDb}).strOut.c_str());
            ::kill(pid, nSignal);
            // What it still says is read, so that an adder ending by the signal
            // after its open group gets to its end.
            while (::read(hErr[0], buf, sizeof buf) > 0) {
            }
            int nStatus = 0;
            ::waitpid(pid, &nStatus, 0);
            ::close(hErr[0]);
            EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == nSignal) << nStatus;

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
    ASSERT_EQ(RunCli(dir, {"add", strWhole, dir.Path("tree")}).nExit, 0);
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
    const std::string strForeign =
        "memora-cli: " + strText + ": not a knowledge database (not an SQLite database)\n";
    struct {
        std::vector<std::string> args; // command line
        std::string strOpenMessage;    // the database message on stderr; empty: none
    } cases[] = {{{"count", strText}, strMessage + strForeign},
                 {{"check", strText, strText}, strMessage + strForeign},
                 {{"add", dir.Path("no/such/dir/k.mdb"), strText},
                  strMessage + "memora-cli: " + dir.Path("no/such/dir/k.mdb") +
                      ": No such file or directory\n"},
                 {{"count"}, ""},
                 {{"frobnicate", dir.Path("k.mdb")}, ""},
                 {{"add", dir.Path("k.mdb")}, ""},
                 {{"count", dir.Path("k.mdb"), "extra"}, ""}};
    for (const auto& c : cases) {
        CRun run = RunCli(dir, c.args);
        EXPECT_EQ(run.nExit, 2) << c.args[0];
        if (c.strOpenMessage.empty()) {
            EXPECT_EQ(run.strErr.find(strMessage), std::string::npos) << run.strErr;
        } else {
            EXPECT_EQ(run.strErr, c.strOpenMessage) << c.args[0];
        }
        EXPECT_EQ(run.strOut, "");
    }
    EXPECT_EQ(CScratchDir::Read(strText), "plain text");
}

// A knowledge base that cannot be opened or made is named with a reason a
// person can act on, after string 130; nothing there is changed.
TEST(MemoraCli, CannotOpenSaysWhichAndWhy) {
    CScratchDir dir;
    namespace fs = std::filesystem;
    fs::permissions(dir.Root(), fs::perms(0755));
    const std::string strFile = dir.File("tree/f", "some content");
    const std::string strDb = dir.Path("k.mdb");
    ASSERT_EQ(RunCli(dir, {"add", strDb, strFile}).nExit, 0);
    const std::string strBase = CScratchDir::Read(strDb);
    ASSERT_GT(strBase.size(), 100u);
    // The base with four bytes of its header replaced, or cut short.
    auto Variant = [&](const char* pszName, std::size_t nAt, const std::string& strBytes) {
        std::string strBytesOut = strBase.substr(0, nAt) + strBytes;
        if (nAt + strBytes.size() < strBase.size() && !strBytes.empty())
            strBytesOut += strBase.substr(nAt + strBytes.size());
        return dir.File(pszName, strBytesOut);
    };
    const std::string strOther = Variant("other.mdb", 68, std::string("\0\0\0\x07", 4));
    const std::string strNewer = Variant("newer.mdb", 60, std::string("\0\0\0\x09", 4));
    const std::string strCut = Variant("cut.mdb", 50, "");
    const std::string strAccess =
        dir.File("access.mdb", std::string("\0\x01\0\0Standard Jet DB\0", 20) + "rest");
    const std::string strText = dir.File("notes.mdb", "plain text\n");
    const std::string strFifo = dir.Path("fifo.mdb");
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    fs::create_directory(dir.Path("closed"));
    fs::permissions(dir.Path("closed"), fs::perms(0755));
    const std::string strLocked = dir.File("locked.mdb", strBase);
    fs::permissions(strLocked, fs::perms::owner_read | fs::perms::owner_write);
    const std::string strNot = ": not a knowledge database (";
    struct {
        std::vector<std::string> args;
        std::string strReason; // after "memora-cli: PATH"
        bool bNobody;
    } const cases[] = {
        {{"count", strOther}, strNot + "an SQLite database of another program)", false},
        {{"count", strNewer}, ": made by a newer version", false},
        {{"count", strCut}, strNot + "an SQLite database cut short)", false},
        {{"count", strAccess}, strNot + "not an SQLite database)", false},
        {{"add", strText, strFile}, strNot + "not an SQLite database)", false},
        {{"add", strFifo, strFile}, ": not a regular file", false},
        {{"add", dir.Path("tree"), strDb}, ": not a regular file", false},
        {{"add", dir.Path("nowhere/k.mdb"), strFile}, ": No such file or directory", false},
        {{"add", dir.Path("closed/k.mdb"), strFile}, ": Permission denied", true},
        {{"count", strLocked}, ": Permission denied", true},
    };
    for (const auto& c : cases) {
        const std::string strWhat = c.args[0] + " " + c.args[1];
        const bool bRegular = std::filesystem::is_regular_file(c.args[1]);
        const std::string strBefore = bRegular ? CScratchDir::Read(c.args[1]) : "";
        CRun run = RunCli(dir, c.args, "", c.bNobody);
        EXPECT_EQ(run.nExit, 2) << strWhat;
        EXPECT_EQ(run.strErr, "Cannot open or create a Memora database, maybe access not "
                              "permitted\nmemora-cli: " +
                                  c.args[1] + c.strReason + "\n")
            << strWhat;
        if (bRegular) {
            EXPECT_EQ(CScratchDir::Read(c.args[1]), strBefore) << strWhat;
        }
    }
    EXPECT_FALSE(fs::exists(dir.Path("closed/k.mdb")));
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
        {{"add", strFifo, strFile},
         strCannot + "memora-cli: " + strFifo + ": not a regular file\n"},
        {{"add", dir.Root(), strFile},
         strCannot + "memora-cli: " + dir.Root() + ": not a regular file\n"},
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

// Every command names, once, each folder it could not list or enter and
// each file it could not read, and ends with exit code 1; what it could
// reach is still handled. A folder that may be listed but not entered
// (mode 744) gives its entries; a locked file of a length another file has
// is named by the comparisons, which had to read it.
TEST(MemoraCli, EveryCommandNamesWhatItCouldNotRead) {
    CScratchDir dir;
    namespace fs = std::filesystem;
    fs::permissions(dir.Root(), fs::perms(0755));
    const std::string strTree = dir.Path("tree"), strOther = dir.Path("other");
    const std::string strCopy1 = dir.File("tree/a/copy1", "same bytes");
    const std::string strCopy2 = dir.File("tree/a/copy2", "same bytes");
    const std::string strSecret = dir.File("tree/a/secret", "hid bytes!");
    const std::string strListed = dir.File("tree/listed/inside", "listed only");
    const std::string strLocked = dir.Path("tree/locked");
    dir.File("tree/locked/inside", "locked away");
    dir.File("other/copy", "same bytes");
    for (const std::string& strFolder : {strTree, strTree + "/a", strOther})
        fs::permissions(strFolder, fs::perms(0755));
    fs::permissions(strSecret, fs::perms::none);
    fs::permissions(strTree + "/listed", fs::perms(0744));
    fs::permissions(strLocked, fs::perms::none);
    const std::string strDb = dir.Path("db/k.mdb");
    fs::create_directory(dir.Path("db"));
    fs::permissions(dir.Path("db"), fs::perms::all);
    const std::string strDenied = ": Permission denied\n";
    const std::string strEntries = "cannot read: " + strListed + strDenied;
    const std::string strFolder = "cannot read: " + strLocked + strDenied;
    const std::string strFile = "cannot read: " + strSecret + strDenied;
    struct {
        std::vector<std::string> args;
        std::string strOut;             // standard output, or empty: not looked at
        std::vector<std::string> named; // each on standard error, once
    } const cases[] = {
        {{"add", strDb, strTree},
         "",
         {"not added (unreadable: Permission denied): " + strSecret + "\n", strEntries, strFolder}},
        {{"check", strDb, strTree},
         "known: " + strCopy1 + "\nknown: " + strCopy2 + "\nunknown: " + strSecret + "\n",
         {strFile, strEntries, strFolder}},
        {{"dups", strTree}, strCopy1 + "\t" + strCopy2 + "\n", {strFile, strEntries, strFolder}},
        {{"compare", strOther, strTree},
         dir.Path("other/copy") + "\t" + strCopy1 + "\n" + dir.Path("other/copy") + "\t" +
             strCopy2 + "\n",
         {strFile, strEntries, strFolder}},
    };
    for (const char* pszThreads : {"1", "4"}) {
        for (const auto& c : cases) {
            CCliOptions options;
            options.bNobody = true;
            options.strThreads = pszThreads;
            CRun run = RunCli(dir, c.args, options);
            EXPECT_EQ(run.nExit, 1) << c.args[0] << " " << pszThreads << "\n" << run.strErr;
            if (!c.strOut.empty()) {
                EXPECT_EQ(run.strOut, c.strOut) << c.args[0] << " " << pszThreads;
            }
            std::size_t nNamed = 0;
            for (const std::string& strLine : c.named) {
                const std::size_t nAt = run.strErr.find(strLine);
                EXPECT_NE(nAt, std::string::npos) << c.args[0] << " " << pszThreads << "\n"
                                                  << run.strErr;
                EXPECT_EQ(run.strErr.find(strLine, nAt + 1), std::string::npos) << strLine;
                nNamed += strLine.size();
            }
            EXPECT_EQ(run.strErr.size(), nNamed) << run.strErr; // nothing else said
        }
    }
    fs::permissions(strLocked, fs::perms::owner_all);
    fs::permissions(strTree + "/listed", fs::perms::owner_all);
}

// The pairs of a dups or compare run, as a set.
std::set<std::pair<std::string, std::string>> PairsOf(const std::string& strOut) {
    std::set<std::pair<std::string, std::string>> pairs;
    std::istringstream lines(strOut);
    for (std::string strLine; std::getline(lines, strLine);)
        pairs.insert(
            {strLine.substr(0, strLine.find('\t')), strLine.substr(strLine.find('\t') + 1)});
    return pairs;
}

// The names of a base's records, as a set.
std::set<std::string> StoredNames(const CScratchDir& dir, const std::string& strDb) {
    std::set<std::string> names;
    std::istringstream lines(RunCli(dir, {"dump", strDb}).strOut);
    for (std::string strLine; std::getline(lines, strLine);)
        names.insert(strLine.substr(0, strLine.find('\t')));
    return names;
}

// --min-size, --max-size and --exclude (names of files and folders, as
// often as wanted) leave files out of every command as if the tree did not
// hold them, also files named one by one; the rest is handled as before.
TEST(MemoraCli, FiltersLeaveFilesOut) {
    CScratchDir dir;
    const std::string strA = dir.File("tree/a", "same bytes"),
                      strB = dir.File("tree/b", "same bytes");
    const std::string strTmp = dir.File("tree/d.tmp", "same bytes");
    const std::string strSkipped = dir.File("tree/skip/c", "same bytes");
    const std::string strBig1 = dir.File("tree/big1", "a longer content");
    const std::string strBig2 = dir.File("tree/big2", "a longer content");
    const std::string strTree = dir.Path("tree");
    using CPairs = std::set<std::pair<std::string, std::string>>;
    const CPairs same = {{strA, strB}, {strA, strTmp}, {strA, strSkipped}};
    const CPairs big = {{strBig1, strBig2}};
    struct {
        std::vector<std::string> options;
        CPairs pairs;                // of dups
        std::set<std::string> added; // by add of the tree
    } const cases[] = {
        {{},
         {{strA, strB}, {strA, strTmp}, {strA, strSkipped}, {strBig1, strBig2}},
         {strA, strB, strTmp, strSkipped, strBig1, strBig2}},
        {{"--exclude=skip", "--exclude", "*.tmp"},
         {{strA, strB}, {strBig1, strBig2}},
         {strA, strB, strBig1, strBig2}},
        {{"--min-size=11"}, big, {strBig1, strBig2}},
        {{"--max-size=10"}, same, {strA, strB, strTmp, strSkipped}},
        {{"--min-size=1k"}, {}, {}},
        {{"--exclude=?"}, big, {strTmp, strBig1, strBig2}},
    };
    for (const auto& c : cases) {
        std::string strWhat;
        for (const std::string& strOption : c.options)
            strWhat += strOption + " ";
        std::vector<std::string> args = c.options;
        args.insert(args.begin(), "dups");
        args.push_back(strTree);
        CRun dups = RunCli(dir, args);
        EXPECT_EQ(dups.nExit, 0) << strWhat << dups.strErr;
        EXPECT_EQ(PairsOf(dups.strOut), c.pairs) << strWhat;
        const std::string strDb = dir.Path("k.mdb");
        args = c.options;
        args.insert(args.begin(), {"add", strDb});
        args.push_back(strTree);
        EXPECT_EQ(RunCli(dir, args).nExit, 0) << strWhat;
        EXPECT_EQ(StoredNames(dir, strDb), c.added) << strWhat;
        std::filesystem::remove(strDb);
        // Named one by one, the files are judged by the same rules.
        args = c.options;
        args.insert(args.begin(), {"add", strDb});
        for (const std::string& strFile : {strA, strB, strTmp, strSkipped, strBig1, strBig2})
            args.push_back(strFile);
        EXPECT_EQ(RunCli(dir, args).nExit, 0) << strWhat;
        std::set<std::string> named = c.added;
        if (!c.options.empty() && c.options[0] == "--exclude=skip")
            named.insert(strSkipped); // a folder's name says nothing of a file named alone
        EXPECT_EQ(StoredNames(dir, strDb), named) << strWhat << "named";
        std::filesystem::remove(strDb);
    }
    CRun bad = RunCli(dir, {"dups", "--min-size=12q", strTree});
    EXPECT_EQ(bad.nExit, 2);
    EXPECT_EQ(bad.strErr.substr(0, bad.strErr.find('\n')), "memora-cli: not a size: 12q");
}

// --files-from reads paths from a file or standard input, one a line or
// each ending in NUL with -0 (a name may hold a newline); they join the
// paths of the command line, and the filters judge them too.
TEST(MemoraCli, FilesFromAList) {
    CScratchDir dir;
    const std::string strA = dir.File("a", "alpha bytes");
    const std::string strOdd = dir.File("new\nline", "odd name");
    const std::string strSmall = dir.File("s", "s");
    const std::string strDb = dir.Path("k.mdb");
    const std::string strLinesText = strA + "\n\n" + strSmall + "\n";
    const std::string strNullsText = strOdd + '\0' + strA + '\0';
    const std::string strLines = dir.File("list.txt", strLinesText);
    struct {
        std::vector<std::string> args;
        std::string strStdin; // standard input, or empty: the test's
        std::set<std::string> added;
    } const cases[] = {
        {{"add", "--files-from", strLines, strDb}, "", {strA, strSmall}},
        {{"add", "--files-from=-", strDb}, strLinesText, {strA, strSmall}},
        {{"add", "-0", "--files-from=-", strDb}, strNullsText, {strA, strOdd}},
        {{"add", "--min-size=2", "--files-from=" + strLines, strDb, strOdd}, "", {strA, strOdd}},
        {{"add", "--files-from=" + dir.File("empty", ""), strDb}, "", {}},
    };
    for (const auto& c : cases) {
        CCliOptions options;
        options.strStdin = c.strStdin;
        CRun run = RunCli(dir, c.args, options);
        EXPECT_EQ(run.nExit, 0) << c.args[2] << run.strErr;
        std::set<std::string> stored;
        std::istringstream lines(RunCli(dir, {"dump", "-0", strDb}).strOut);
        for (std::string strName; std::getline(lines, strName, '\0');)
            stored.insert(strName);
        EXPECT_EQ(stored, c.added) << c.args[2];
        std::filesystem::remove(strDb);
    }
    CCliOptions options;
    options.strStdin = strNullsText;
    ASSERT_EQ(RunCli(dir, {"add", strDb, strA}).nExit, 0);
    CRun check = RunCli(dir, {"check", "-0", "--files-from=-", "--unknown", strDb}, options);
    EXPECT_EQ(check.nExit, 1);
    EXPECT_EQ(check.strOut, strOdd + '\0');
    CRun missing = RunCli(dir, {"add", "--files-from", dir.Path("nolist"), strDb});
    EXPECT_EQ(missing.nExit, 2);
    EXPECT_EQ(missing.strErr,
              "memora-cli: " + dir.Path("nolist") + ": No such file or directory\n");
}

// -x keeps every walk on the file system of the tree it started at: a
// file system mounted inside the tree is passed over, without a message.
TEST(MemoraCli, OneFileSystemStaysOnTheTreesFileSystem) {
    CScratchDir dir;
    const std::string strA = dir.File("tree/a", "same bytes"),
                      strB = dir.File("tree/b", "same bytes");
    const std::string strMount = dir.Path("tree/mnt");
    std::filesystem::create_directories(strMount);
    if (::mount("tmpfs", strMount.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    const std::string strInner = dir.File("tree/mnt/c", "same bytes");
    CRun all = RunCli(dir, {"dups", dir.Path("tree")});
    CRun one = RunCli(dir, {"dups", "-x", dir.Path("tree")});
    CRun compare = RunCli(dir, {"compare", "--one-file-system", dir.Path("tree"), strMount});
    ::umount(strMount.c_str());
    using CPairs = std::set<std::pair<std::string, std::string>>;
    EXPECT_EQ(PairsOf(all.strOut), (CPairs{{strA, strB}, {strA, strInner}}));
    EXPECT_EQ(PairsOf(one.strOut), (CPairs{{strA, strB}}));
    EXPECT_EQ(one.nExit, 0);
    EXPECT_EQ(one.strErr, "");
    // Each tree keeps to its own file system: the second one is the mount.
    EXPECT_EQ(PairsOf(compare.strOut), (CPairs{{strA, strInner}}));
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
        EXPECT_EQ(check.strOut, strExpected) << strArg; // the empty file passed over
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

// A file that is not added, or that check cannot read, says why; an empty
// file and the database itself are passed over without failing the run.
TEST(MemoraCli, NotAddedSaysWhy) {
    CScratchDir dir;
    std::filesystem::permissions(dir.Root(), std::filesystem::perms::all);
    std::string strFifo = dir.Path("fifo");
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    std::string strLocked = dir.File("locked", "private");
    std::filesystem::permissions(strLocked, std::filesystem::perms::none);
    const std::string strDb = dir.Path("db.mdb");
    struct {
        std::string strPath;        // what is added, then checked
        const char* pszReason;      // the reason add gives; null: none
        const char* pszCheckReason; // the reason check gives; null: passed over
        bool bNobody;               // run by the unprivileged user
    } cases[] = {
        {dir.File("empty", ""), "empty", nullptr, false},
        {strDb, nullptr, nullptr, false},
        {dir.Path("missing"), "unreadable: No such file or directory", "No such file or directory",
         false},
        {strLocked, "unreadable: Permission denied", "Permission denied", true},
        {dir.Sparse("huge", int64_t(1) << 31), "2 GiB or larger", "2 GiB or larger", false},
        {strFifo, "not a regular file", "not a regular file", false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(RunCli(dir, {"add", strDb, dir.File("seed", "seed")}, "", c.bNobody).nExit, 0);
        CRun add = RunCli(dir, {"add", strDb, c.strPath}, "", c.bNobody);
        EXPECT_EQ(add.nExit, c.pszCheckReason ? 1 : 0) << c.strPath;
        EXPECT_EQ(add.strErr,
                  c.pszReason ? "not added (" + std::string(c.pszReason) + "): " + c.strPath + "\n"
                              : "");
        CRun check = RunCli(dir, {"check", strDb, c.strPath}, "", c.bNobody);
        EXPECT_EQ(check.nExit, c.pszCheckReason ? 1 : 0) << c.strPath;
        EXPECT_EQ(check.strOut, c.pszCheckReason ? "unknown: " + c.strPath + "\n" : "");
        EXPECT_EQ(check.strErr, c.pszCheckReason
                                    ? "cannot read: " + c.strPath + ": " + c.pszCheckReason + "\n"
                                    : "");
        std::filesystem::remove(strDb);
    }
    // Named together, with a file that is added among them, each says so in
    // the order named, whether the files are read ahead on workers or not.
    std::vector<std::string> all = {"add", strDb, dir.File("first", "first")};
    std::string strLines;
    for (const auto& c : cases)
        if (!c.bNobody) {
            all.push_back(c.strPath);
            if (c.pszReason)
                strLines += "not added (" + std::string(c.pszReason) + "): " + c.strPath + "\n";
        }
    for (const char* pszThreads : {"1", "4"}) {
        ASSERT_EQ(RunCli(dir, {"add", strDb, dir.File("seed", "seed")}).nExit, 0);
        CCliOptions options;
        options.strThreads = pszThreads;
        CRun add = RunCli(dir, all, options);
        EXPECT_EQ(add.nExit, 1) << pszThreads << " threads";
        EXPECT_EQ(add.strErr, strLines) << pszThreads << " threads";
        EXPECT_EQ(RunCli(dir, {"count", strDb}).strOut, "2\n") << pszThreads << " threads";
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
        {"check", strDb, strTree + "/d0/file-with-a-long-name-0"},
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

// Reads the events of an inotify descriptor watching a folder until one
// names a file created there whose name ends in strEnd; false when none
// comes within a minute, the safety net against a hang.
bool WaitForCreated(int hWatch, const std::string& strEnd) {
    const int kHangLimitMs = 60000;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        struct pollfd pfd = {hWatch, POLLIN, 0};
        if (::poll(&pfd, 1, kHangLimitMs) != 1)
            return false;
        const ssize_t n = ::read(hWatch, buf, sizeof buf);
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n;) {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(buf + i);
            const std::string strName = pEvent->len ? pEvent->name : "";
            if (strName.size() > strEnd.size() &&
                strName.compare(strName.size() - strEnd.size(), strEnd.size(), strEnd) == 0)
                return true;
            i += ssize_t(sizeof(inotify_event) + pEvent->len);
        }
    }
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
        // The temporary database's log appearing in $TMPDIR shows the walks on
        // it. The pairs go to a pipe read by no one, and more of them than
        // the pipe holds keep the run from ending before the signal.
        int hWatch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(hWatch, 0);
        ASSERT_GE(::inotify_add_watch(hWatch, strTmp.c_str(), IN_CREATE), 0);
        int hOut[2];
        ASSERT_EQ(::pipe2(hOut, O_CLOEXEC), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(hOut[1], 1);
            ::setenv("TMPDIR", strTmp.c_str(), 1);
            ExecCli({"dups", dir.Path("tree")});
        }
        ::close(hOut[1]);
        EXPECT_TRUE(WaitForCreated(hWatch, "-wal")) << nSignal;
        ::close(hWatch);
        ::kill(pid, nSignal);
        int nStatus = 0;
        ::waitpid(pid, &nStatus, 0);
        ::close(hOut[0]);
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
    int hMaster = -1;
    const pid_t pid = StartOnTerminal(args, bStdoutToo, &hMaster);
    if (pid < 0)
        return {-1, "openpty failed"};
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
    int hMaster = -1;
    const pid_t pid = StartOnTerminal({"add", strDb, dir.Path("tree")}, false, &hMaster);
    ASSERT_GE(pid, 0);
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
// bytes done, the rate, the file reached, and the line cleared at the end,
// before the summary.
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
    // The line is cleared before the summary that ends the run.
    const std::string strEnd =
        "\r\033[Kadded 30 files, 0 stored already, 0 empty, 0 not readable\r\n";
    ASSERT_GE(strTerminal.size(), strEnd.size());
    EXPECT_EQ(strTerminal.substr(strTerminal.size() - strEnd.size()), strEnd);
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
    const std::string strThird = dir.File("tree/sub/third", PatternBytes(800));
    const std::string strDb = dir.Path("k.mdb");
    ASSERT_EQ(RunCli(dir, {"add", strDb, dir.Path("tree/first")}).nExit, 0);
    struct {
        std::vector<std::string> args;
        bool bStdoutToo;
        int nExit;
        std::vector<std::string> lines; // each must start clear
    } const cases[] = {
        {{"add", dir.Path("new.mdb"), dir.Path("tree")},
         false,
         0,
         {"not added (empty): " + strEmpty}},
        {{"check", strDb, dir.Path("tree")},
         true,
         1,
         {"unknown: " + strOther, "unknown: " + strThird}},
    };
    for (const auto& c : cases) {
        CTerminalRun run = RunOnTerminal(c.args, c.bStdoutToo);
        EXPECT_EQ(run.nExit, c.nExit) << c.args[0];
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

// The summary line: on standard error with --summary, and by default when
// standard error is a terminal; -q keeps only what went wrong there (no
// summary, no progress, no word on an empty file).
TEST(MemoraCli, SummaryAndQuiet) {
    CScratchDir dir;
    const std::string strTree = dir.Path("tree");
    dir.File("tree/a", "same bytes");
    dir.File("tree/b", "same bytes");
    dir.File("tree/sub/c", "other bytes");
    const std::string strEmpty = dir.File("tree/empty", "");
    const std::string strDb = dir.Path("k.mdb"), strNew = dir.Path("new.mdb");
    const std::string strNotAdded = "not added (empty): " + strEmpty + "\n";
    struct {
        std::vector<std::string> args;
        std::string strErr;
    } const cases[] = {
        {{"add", "--summary", strDb, strTree},
         strNotAdded + "added 3 files, 0 stored already, 1 empty, 0 not readable\n"},
        {{"add", strDb, strTree, "--summary"},
         strNotAdded + "added 3 files, 3 stored already, 1 empty, 0 not readable\n"},
        {{"add", strDb, strTree}, strNotAdded},
        {{"add", "-q", strDb, strTree}, ""},
        {{"-q", "--summary", "add", strDb, strTree},
         "added 3 files, 3 stored already, 1 empty, 0 not readable\n"},
        {{"check", "--summary", strDb, strTree, dir.Path("gone")},
         "cannot read: " + dir.Path("gone") + ": No such file or directory\n" +
             "checked 4 files: 3 known, 1 unknown, 1 empty, 1 not readable\n"},
        {{"dups", "--summary", strTree}, "found 1 pairs of identical files, 0 not readable\n"},
    };
    for (const auto& c : cases) {
        CRun run = RunCli(dir, c.args);
        EXPECT_EQ(run.strErr, c.strErr) << c.args[0] << " " << c.args[1];
    }
    EXPECT_NE(RunOnTerminal({"add", strNew, strTree}, false)
                  .strTerminal.find("added 3 files, 0 stored already, 1 empty, 0 not readable"),
              std::string::npos);
    const CTerminalRun quiet = RunOnTerminal({"check", "-q", strNew, strTree}, false);
    EXPECT_EQ(quiet.nExit, 0);
    EXPECT_EQ(quiet.strTerminal, "");
}

// copy commits in groups: a base of several groups' records, some of which
// the target holds already (one under another case of its name, one with
// another content) on either side of a group's end, is copied whole, and
// counted, as record by record.
TEST(MemoraCli, CopyOfSeveralGroupsCountsWhatWasHeld) {
    CScratchDir dir;
    const std::string strFrom = dir.Path("from.mdb"), strTo = dir.Path("to.mdb");
    const int nRecords = 2500;
    const auto record = [](int i, const std::string& strName) {
        CFileFingerprint fp;
        fp.SetName(strName.c_str());
        fp.SetSize(100 + i % 7);
        const int32_t nChecksums[CFileFingerprint::ChecksumCount] = {i};
        fp.SetChecksums(nChecksums);
        return fp;
    };
    const auto name = [](int i) { return "/tree/f" + std::to_string(i); };
    {
        CKnowledgeBase from, to;
        ASSERT_TRUE(from.Open(strFrom.c_str(), true));
        ASSERT_TRUE(to.Open(strTo.c_str(), true));
        std::vector<CFileFingerprint> all;
        for (int i = 0; i < nRecords; ++i)
            all.push_back(record(i, name(i)));
        std::vector<bool> added;
        ASSERT_EQ(from.AddGroup(all, added), std::size_t(nRecords));
        const std::vector<CFileFingerprint> held = {record(0, name(0)), record(999, "/TREE/F999"),
                                                    record(1000, name(1000)),
                                                    record(2499, name(2499)), record(7, name(8))};
        ASSERT_EQ(to.AddGroup(held, added), held.size());
    }
    CRun first = RunCli(dir, {"copy", strFrom, strTo});
    EXPECT_EQ(first.nExit, 0) << first.strErr;
    EXPECT_EQ(first.strOut, "copied: 2496, held already: 4\n");
    EXPECT_EQ(RunCli(dir, {"count", strTo}).strOut, "2501\n");
    EXPECT_EQ(RunCli(dir, {"copy", strFrom, strTo}).strOut, "copied: 0, held already: 2500\n");
}
