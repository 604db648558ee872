// Tests of memora-cli against a server knowledge base on a throwaway
// PostgreSQL cluster: the commands with an address, copy between a file and
// a server, many adders at once, the readings a second walk trusts, a
// server that is away, refuses the login or goes away during a walk, and a
// signal that ends an add.
#include "memora/knowledge/clirun_test.h"
#include "memora/knowledge/filereadings.h"
#include "memora/knowledge/pgcluster_test.h"
#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const char kCannotOpen[] = "Cannot open or create a Memora database, maybe access not permitted";

std::vector<std::string> Lines(const std::string& strText) {
    std::vector<std::string> lines;
    for (size_t nStart = 0; nStart < strText.size();) {
        size_t nEnd = strText.find('\n', nStart);
        lines.push_back(strText.substr(nStart, nEnd - nStart));
        nStart = nEnd == std::string::npos ? strText.size() : nEnd + 1;
    }
    return lines;
}

// Appends what one read of h gives to strOut; false at the end or on an
// error.
bool ReadSome(int h, std::string& strOut) {
    char buf[4096];
    const ssize_t n = ::read(h, buf, sizeof buf);
    if (n <= 0)
        return false;
    strOut.append(buf, std::size_t(n));
    return true;
}

class CliServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PG_CLUSTER();
        m_pCluster = CPgCluster::Get();
        m_strDb = m_pCluster->NewDatabase();
        m_strAddress = m_pCluster->Address(m_strDb);
    }
    std::string Count() { return RunCli(m_dir, {"count", m_strAddress}).strOut; }

    // Starts an adder of big/a, empty and big/b into strAddress, its standard
    // error a pipe read by no one until the first "not added (empty)" line
    // comes: with more empty files than the pipe holds lines, the walk is
    // then held between the halves. strErr gets what was read, *phErr the
    // pipe's end to read the rest from.
    std::unique_ptr<CCliProcess> StartHeldAdder(const std::string& strAddress, int* phErr,
                                                std::string& strErr) {
        int hErr[2];
        if (::pipe2(hErr, O_CLOEXEC) != 0)
            return nullptr;
        CCliOptions options;
        options.hErr = hErr[1];
        auto pAdder = std::make_unique<CCliProcess>(
            m_dir.Path(".out"), m_dir.Path(".err"),
            std::vector<std::string>{"add", strAddress, m_dir.Path("big/a"), m_dir.Path("empty"),
                                     m_dir.Path("big/b")},
            options);
        ::close(hErr[1]);
        while (strErr.find("not added (empty): ") == std::string::npos &&
               ReadSome(hErr[0], strErr)) {
        }
        *phErr = hErr[0];
        return pAdder;
    }

    CScratchDir m_dir;
    CPgCluster* m_pCluster = nullptr;
    std::string m_strDb, m_strAddress;
};

TEST_F(CliServerTest, CommandsTakeAnAddressAndReadingNeverCreates) {
    const std::string strA = m_dir.File("tree/a", "alpha"), strB = m_dir.File("tree/sub/b", "beta");
    const std::string strCopy = m_dir.File("elsewhere/copy-of-a", "alpha");
    const std::string strNew = m_dir.File("elsewhere/new", "gamma");
    for (const char* pszReader : {"count", "dump"}) {
        CRun run = RunCli(m_dir, {pszReader, m_strAddress});
        EXPECT_EQ(run.nExit, 2) << pszReader;
        EXPECT_EQ(Lines(run.strErr).at(0), kCannotOpen) << pszReader;
    }
    EXPECT_EQ(RunCli(m_dir, {"check", m_strAddress, strA}).nExit, 2);
    EXPECT_EQ(m_pCluster->Rows(m_strDb, "SELECT count(*) FROM pg_namespace WHERE nspname ="
                                        " 'memora'"),
              std::vector<std::string>{"0"});

    EXPECT_EQ(RunCli(m_dir, {"add", m_strAddress, m_dir.Path("tree")}).nExit, 0);
    EXPECT_EQ(RunCli(m_dir, {"add", m_strAddress, strA}).nExit, 0); // stored once
    EXPECT_EQ(Count(), "2\n");
    CRun check = RunCli(m_dir, {"check", m_strAddress, strCopy, strNew});
    EXPECT_EQ(check.strOut, "known: " + strCopy + "\nunknown: " + strNew + "\n");
    EXPECT_EQ(check.nExit, 1);

    // The same records as a file knowledge base holds after the same adds.
    const std::string strFile = m_dir.Path("k.mdb");
    RunCli(m_dir, {"add", strFile, m_dir.Path("tree")});
    EXPECT_EQ(RunCli(m_dir, {"dump", m_strAddress}).strOut,
              RunCli(m_dir, {"dump", strFile}).strOut);
}

// copy moves records from a file to a server and back, in table order,
// passing over what the target holds already.
TEST_F(CliServerTest, CopyBetweenFileAndServer) {
    const std::string strFile = m_dir.Path("k.mdb"), strBack = m_dir.Path("back.mdb");
    for (int i = 0; i < 30; ++i)
        m_dir.File("t/" + std::to_string(i % 7) + "/f" + std::to_string(i),
                   PatternBytes(100 + i % 5, unsigned(i)));
    ASSERT_EQ(RunCli(m_dir, {"add", strFile, m_dir.Path("t")}).nExit, 0);
    const std::string strDump = RunCli(m_dir, {"dump", strFile}).strOut;

    CRun copy = RunCli(m_dir, {"copy", strFile, m_strAddress});
    EXPECT_EQ(copy.nExit, 0) << copy.strErr;
    EXPECT_EQ(copy.strOut, "copied: 30, held already: 0\n");
    EXPECT_EQ(RunCli(m_dir, {"dump", m_strAddress}).strOut, strDump);
    EXPECT_EQ(RunCli(m_dir, {"copy", strFile, m_strAddress}).strOut,
              "copied: 0, held already: 30\n");
    EXPECT_EQ(Count(), "30\n");

    // New files on the server only; back to a new file and to the old one.
    m_dir.File("u/extra", "only on the server");
    ASSERT_EQ(RunCli(m_dir, {"add", m_strAddress, m_dir.Path("u")}).nExit, 0);
    EXPECT_EQ(RunCli(m_dir, {"copy", m_strAddress, strBack}).strOut,
              "copied: 31, held already: 0\n");
    EXPECT_EQ(RunCli(m_dir, {"dump", strBack}).strOut,
              RunCli(m_dir, {"dump", m_strAddress}).strOut);
    EXPECT_EQ(RunCli(m_dir, {"copy", m_strAddress, strFile}).strOut,
              "copied: 1, held already: 30\n");
    EXPECT_EQ(RunCli(m_dir, {"check", strFile, m_dir.Path("u/extra")}).nExit, 0);

    struct {
        std::vector<std::string> args;
        const char* pszErr; // start of standard error
    } refused[] = {
        {{"copy", m_dir.Path("none.mdb"), strFile}, "memora-cli: no knowledge database: "},
        {{"copy", strFile, strFile}, "memora-cli: "},
        // One schema of one server under two spellings: refused, not copied onto itself.
        {{"copy", m_strAddress, m_strAddress}, "memora-cli: "},
        {{"copy", m_strAddress, m_strAddress + "&schema=memora"}, "memora-cli: "},
        {{"copy", strFile}, "usage: "},
        {{"copy", m_pCluster->Address(m_pCluster->NewDatabase()), strFile}, kCannotOpen}};
    for (const auto& c : refused) {
        CRun run = RunCli(m_dir, c.args);
        EXPECT_EQ(run.nExit, 2) << c.args.back();
        EXPECT_EQ(run.strErr.rfind(c.pszErr, 0), 0u) << run.strErr;
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path("none.mdb")));
    EXPECT_EQ(RunCli(m_dir, {"dump", strFile}).strOut.size(),
              RunCli(m_dir, {"dump", strBack}).strOut.size());
}

// Adders on overlapping trees at once: every distinct (name, content) pair
// is stored exactly once, and nothing is lost.
TEST_F(CliServerTest, ManyAddersAtOnceStoreEachFileOnce) {
    const int nTrees = 6, nFiles = 120, nAdders = 6;
    std::set<std::string> names;
    for (int t = 0; t < nTrees; ++t) {
        for (int f = 0; f < nFiles; ++f) {
            // Few lengths, so that adders meet on the same lengths; some
            // contents repeat under other names.
            std::string strName = "t" + std::to_string(t) + "/f" + std::to_string(f);
            names.insert(m_dir.File(strName, PatternBytes(64 + f % 4, unsigned(f % 50))));
        }
    }
    ASSERT_EQ(RunCli(m_dir, {"add", m_strAddress, m_dir.File("seed", "made first")}).nExit, 0);
    std::vector<std::unique_ptr<CCliProcess>> adders;
    for (int a = 0; a < nAdders; ++a) { // adder a takes trees a, a+1 and a+2
        std::vector<std::string> args = {"add", m_strAddress};
        for (int t = a; t < a + 3; ++t)
            args.push_back(m_dir.Path("t" + std::to_string(t % nTrees)));
        adders.push_back(std::make_unique<CCliProcess>(m_dir, args));
    }
    for (auto& pAdder : adders)
        EXPECT_EQ(pAdder->Wait(), 0) << pAdder->Err();
    EXPECT_EQ(Count(), std::to_string(names.size() + 1) + "\n");
    std::vector<std::string> dump = Lines(RunCli(m_dir, {"dump", m_strAddress}).strOut);
    std::set<std::string> stored;
    for (const std::string& strLine : dump)
        stored.insert(strLine.substr(0, strLine.find('\t')));
    names.insert(m_dir.Path("seed"));
    EXPECT_EQ(stored, names);
    EXPECT_EQ(dump.size(), names.size());
    EXPECT_EQ(m_pCluster->Rows(m_strDb, "SELECT count(*) FROM memora.\"KnowDigest\""),
              std::vector<std::string>{std::to_string(names.size())});
    // Every file of the trees has one reading of this machine, naming a
    // record of its own path; the seed, named alone, has none.
    EXPECT_EQ(m_pCluster->Rows(m_strDb, "SELECT count(*), count(DISTINCT \"Machine\") FROM"
                                        " memora.\"KnowReading\""),
              std::vector<std::string>{std::to_string(nTrees * nFiles) + "|1"});
    EXPECT_EQ(m_pCluster->Rows(m_strDb, "SELECT r.\"Path\" FROM memora.\"KnowReading\" r LEFT JOIN"
                                        " memora.\"KnowFile\" f ON f.\"Record\" = r.\"Record\""
                                        " WHERE f.\"Filename\" IS DISTINCT FROM r.\"Path\""),
              std::vector<std::string>{});
}

// After an add whose readings are old: a check answers as a reread does,
// sees a file changed in place under its old modification time, and a
// second add stores only that file and a new one; a reading of another
// machine sharing the base is never trusted.
TEST_F(CliServerTest, ASecondWalkTrustsOnlyThisMachinesUnchangedReadings) {
    const std::string strA = m_dir.File("tree/a", "content of a");
    const std::string strB = m_dir.File("tree/b", "content of b");
    const std::string strC = m_dir.File("tree/sub/c", "content of c");
    ASSERT_EQ(RunCli(m_dir, {"add", m_strAddress, m_dir.Path("tree")}).nExit, 0);
    const std::string strAge = "UPDATE memora.\"KnowReading\" SET \"ReadAtNs\" = \"ReadAtNs\" + " +
                               std::to_string(10 * CFileReadings::kRacyNs);
    m_pCluster->Execute(m_strDb, strAge);
    // A new file d, never added, and a reading of it made on another
    // machine with d's very identity, naming b's record: never trusted.
    const std::string strD = m_dir.File("tree/d", "content of d");
    struct stat sd {};
    ::stat(strD.c_str(), &sd);
    auto ns = [](const timespec& t) {
        return std::to_string(int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec);
    };
    m_pCluster->Execute(
        m_strDb, "INSERT INTO memora.\"KnowReading\" SELECT 'another-machine', convert_to('" +
                     strD + "', 'UTF8'), " + std::to_string(sd.st_dev) + ", " +
                     std::to_string(sd.st_ino) + ", " + std::to_string(sd.st_size) + ", " +
                     ns(sd.st_mtim) + ", " + ns(sd.st_ctim) +
                     ", \"ReadAtNs\", \"Record\" FROM"
                     " memora.\"KnowReading\" WHERE \"Path\" = convert_to('" +
                     strB + "', 'UTF8')");
    struct stat st {};
    ::stat(strA.c_str(), &st);
    m_dir.File("tree/a", "CONTENT OF A");
    const timespec back[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, strA.c_str(), back, 0);

    const std::string strExpected =
        "unknown: " + strA + "\nknown: " + strB + "\nunknown: " + strD + "\nknown: " + strC + "\n";
    for (const char* pszOption : {"", "--reread"}) {
        std::vector<std::string> args = {"check", m_strAddress, m_dir.Path("tree")};
        if (*pszOption)
            args.insert(args.begin() + 1, pszOption);
        CRun run = RunCli(m_dir, args);
        EXPECT_EQ(run.nExit, 1) << pszOption;
        EXPECT_EQ(run.strOut, strExpected) << pszOption;
        EXPECT_EQ(run.strErr, "") << pszOption;
    }
    CRun add = RunCli(m_dir, {"add", m_strAddress, m_dir.Path("tree")});
    EXPECT_EQ(add.nExit, 0) << add.strErr;
    EXPECT_EQ(Count(), "5\n");
    // The records the second add made are a's and d's, and their readings
    // name them.
    EXPECT_EQ(m_pCluster->Rows(m_strDb, "SELECT encode(r.\"Path\", 'escape') FROM"
                                        " memora.\"KnowReading\" r JOIN memora.\"KnowFile\" f"
                                        " ON f.\"Record\" = r.\"Record\" AND f.\"Filename\" ="
                                        " r.\"Path\" WHERE r.\"Machine\" <> 'another-machine'"
                                        " AND f.\"Record\" > 3 ORDER BY 1"),
              (std::vector<std::string>{strA, strD}));
}

TEST_F(CliServerTest, ServerAwayOrLoginRefusedSaysSoWithoutThePassword) {
    const std::string strRole = "team_" + m_strDb;
    m_pCluster->Execute(m_strDb, "CREATE ROLE " + strRole + " LOGIN PASSWORD 'right-horse-42'");
    const std::string strDir = m_pCluster->SocketDir();
    const std::string strFile = m_dir.File("f", "content");
    struct {
        const char* pszWhat;
        std::string strAddress;
        const char* pszReason;
    } cases[] = {
        {"wrong password",
         "postgresql://" + strRole + ":wrong-horse-42@/" + m_strDb + "?host=" + strDir,
         "password authentication failed"},
        {"password parameter",
         "postgresql:///" + m_strDb + "?host=" + strDir + "&user=" + strRole +
             "&password=wrong-horse-42",
         "password authentication failed"},
        {"no server",
         "postgresql://" + strRole + ":wrong-horse-42@/" + m_strDb + "?host=" + strDir + "/gone",
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        for (const char* pszCommand : {"add", "check"}) {
            CRun run = RunCli(m_dir, {pszCommand, c.strAddress, strFile});
            EXPECT_EQ(run.nExit, 2) << c.pszWhat;
            EXPECT_EQ(Lines(run.strErr).at(0), kCannotOpen) << c.pszWhat;
            EXPECT_NE(run.strErr.find(c.pszReason), std::string::npos) << run.strErr;
            EXPECT_EQ(run.strErr.find("horse"), std::string::npos) << run.strErr;
            EXPECT_EQ(run.strOut, "");
        }
    }
}

// The server stops while an add walks a tree: the walk stops at once and
// says why, and every addition committed before is there afterwards.
TEST_F(CliServerTest, AWalkThatLosesItsServerStopsAndSaysSo) {
    for (int i = 0; i < 4000; ++i)
        m_dir.File("big/" + std::string(i < 2000 ? "a" : "b") + "/d" + std::to_string(i / 100) +
                       "/f" + std::to_string(i),
                   PatternBytes(200 + i % 300, unsigned(i)));
    // Between the two halves, more empty files than their lines ("not added
    // (empty)") fill a pipe: with standard error on one read by no one, the
    // walk is held there, the first half stored, the second not begun.
    for (int i = 0; i < 3000; ++i)
        m_dir.File("empty/e" + std::to_string(i), "");
    ASSERT_EQ(RunCli(m_dir, {"add", m_strAddress, m_dir.File("seed", "x")}).nExit, 0);
    // The first empty file said: the first half is walked, and all but the
    // additions still queued (a thousand at most) are committed.
    int hErr = -1;
    std::string strErr;
    std::unique_ptr<CCliProcess> pAdder = StartHeldAdder(m_strAddress, &hErr, strErr);
    ASSERT_TRUE(pAdder);
    std::vector<std::string> rows =
        m_pCluster->Rows(m_strDb, "SELECT count(*) FROM memora.\"KnowFile\"");
    const int nSeen = rows.empty() ? 0 : std::atoi(rows[0].c_str());
    ASSERT_GE(nSeen, 200);
    m_pCluster->Stop(SIGINT); // fast shutdown: every session is ended
    while (ReadSome(hErr, strErr)) {
    }
    ::close(hErr);
    EXPECT_EQ(pAdder->Wait(), 2);
    const std::size_t nLost =
        strErr.find("memora-cli: lost the connection to the knowledge base server");
    ASSERT_NE(nLost, std::string::npos)
        << strErr.substr(strErr.size() > 2000 ? strErr.size() - 2000 : 0);
    EXPECT_EQ(strErr.find('\n', nLost), strErr.size() - 1) << strErr.substr(nLost); // one line
    ASSERT_TRUE(m_pCluster->Start());
    const int nCount = std::atoi(Count().c_str());
    EXPECT_GE(nCount, nSeen);
    EXPECT_LT(nCount, 4001);
    EXPECT_EQ(m_pCluster->Rows(m_strDb, "SELECT count(*) FROM memora.\"KnowFile\" f JOIN"
                                        " memora.\"KnowDigest\" USING (\"Record\")"),
              std::vector<std::string>{std::to_string(nCount)});
    // The walk can be run again and completes the base.
    EXPECT_EQ(RunCli(m_dir, {"add", m_strAddress, m_dir.Path("big")}).nExit, 0);
    EXPECT_EQ(Count(), "4001\n");
}

// SIGTERM or SIGINT while an add walks a tree into a server base: the
// groups open on every connection are committed before the adder ends as
// the signal does, each file once and whole, and adding the tree again
// completes the base.
TEST_F(CliServerTest, ASignalCommitsTheOpenGroupsAndEndsTheAdd) {
    for (int i = 0; i < 4000; ++i)
        m_dir.File("big/" + std::string(i < 2000 ? "a" : "b") + "/f" + std::to_string(i),
                   PatternBytes(200 + i % 300, unsigned(i)));
    // Between the halves, empty files whose lines fill a pipe hold the walk
    // there, as in the test above.
    for (int i = 0; i < 3000; ++i)
        m_dir.File("empty/e" + std::to_string(i), "");
    for (const int nSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(nSignal));
        const std::string strDb = m_pCluster->NewDatabase();
        const std::string strAddress = m_pCluster->Address(strDb);
        int hErr = -1;
        std::string strErr;
        std::unique_ptr<CCliProcess> pAdder = StartHeldAdder(strAddress, &hErr, strErr);
        ASSERT_TRUE(pAdder);
        ::kill(pAdder->Pid(), nSignal);
        while (ReadSome(hErr, strErr)) {
        }
        ::close(hErr);
        int nStatus = 0;
        ::waitpid(pAdder->Pid(), &nStatus, 0);
        EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == nSignal) << nStatus;
        // The walk had reached every file of the first half.
        const std::string strCount = RunCli(m_dir, {"count", strAddress}).strOut;
        const int nCount = std::atoi(strCount.c_str());
        EXPECT_GE(nCount, 2000);
        EXPECT_LE(nCount, 4000);
        EXPECT_EQ(m_pCluster->Rows(strDb, "SELECT count(DISTINCT \"Filename\") FROM"
                                          " memora.\"KnowFile\" f JOIN memora.\"KnowDigest\""
                                          " USING (\"Record\")"),
                  std::vector<std::string>{std::to_string(nCount)});
        EXPECT_EQ(RunCli(m_dir, {"add", strAddress, m_dir.Path("big")}).nExit, 0);
        EXPECT_EQ(RunCli(m_dir, {"count", strAddress}).strOut, "4000\n");
    }
}

// The server stops while a check walks a tree of known files: the walk
// stops and says why, and no file is called unknown for want of a server.
TEST_F(CliServerTest, ACheckThatLosesItsServerCallsNoFileUnknown) {
    for (int i = 0; i < 4000; ++i)
        m_dir.File("big/d" + std::to_string(i / 100) + "/f" + std::to_string(i),
                   PatternBytes(200 + i % 300, unsigned(i)));
    ASSERT_EQ(RunCli(m_dir, {"add", m_strAddress, m_dir.Path("big")}).nExit, 0);
    // Its lines go to a pipe read only up to the 200th before the server
    // stops: far fewer lines than the files fill the pipe, so the walk is
    // held midway until the server is gone.
    int hOut[2];
    ASSERT_EQ(::pipe2(hOut, O_CLOEXEC), 0);
    CCliOptions options;
    options.hOut = hOut[1];
    CCliProcess checker(m_dir.Path(".out"), m_dir.Path(".err"),
                        {"check", m_strAddress, m_dir.Path("big")}, options);
    ::close(hOut[1]);
    std::string strOut;
    while (std::count(strOut.begin(), strOut.end(), '\n') < 200 && ReadSome(hOut[0], strOut)) {
    }
    m_pCluster->Stop(SIGQUIT); // as in a crash
    while (ReadSome(hOut[0], strOut)) {
    }
    ::close(hOut[0]);
    EXPECT_EQ(checker.Wait(), 2);
    const std::size_t nLost =
        checker.Err().find("memora-cli: lost the connection to the knowledge base server");
    ASSERT_NE(nLost, std::string::npos) << checker.Err();
    EXPECT_EQ(checker.Err().find('\n', nLost), checker.Err().size() - 1) << checker.Err();
    const std::vector<std::string> lines = Lines(strOut);
    EXPECT_LT(lines.size(), 4000u); // stopped before the end
    for (const std::string& strLine : lines)
        EXPECT_EQ(strLine.rfind("known: ", 0), 0u) << strLine;
    ASSERT_TRUE(m_pCluster->Start());
    EXPECT_EQ(Count(), "4000\n");
}

} // namespace
