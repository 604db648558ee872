// Tests of CLogWriteVfs: what a connection through the layer commits is in
// the host's files when the commit returns (another connection through the
// host's own layer sees it, a process ended at once keeps it), a large
// transaction reads back the frames it wrote, a commit of many pages
// reaches the log whole, and a write that fails fails its commit and
// nothing else.
#include "memora/knowledge/logwritevfs.h"

#include "memora/knowledge/faultvfs_test.h"
#include "memora/knowledge/logtable_test.h"
#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A connection, through the layer or the host's own, closed at the end.
class CConnection {
public:
    CConnection(const std::string& strPath, bool bLayer) {
        if (sqlite3_open_v2(strPath.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            bLayer ? CLogWriteVfs::Name() : nullptr) != SQLITE_OK) {
            sqlite3_close(m_pDb);
            m_pDb = nullptr;
        }
    }
    ~CConnection() { sqlite3_close(m_pDb); }
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    bool IsOpen() const { return m_pDb != nullptr; }
    bool Exec(const std::string& strSql) {
        return m_pDb && sqlite3_exec(m_pDb, strSql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // The first column of the first row as text ("" on failure).
    std::string Query(const std::string& strSql) {
        sqlite3_stmt* pStmt = nullptr;
        std::string strValue;
        if (m_pDb && sqlite3_prepare_v2(m_pDb, strSql.c_str(), -1, &pStmt, nullptr) == SQLITE_OK &&
            sqlite3_step(pStmt) == SQLITE_ROW && sqlite3_column_text(pStmt, 0))
            strValue = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0));
        sqlite3_finalize(pStmt);
        return strValue;
    }

private:
    sqlite3* m_pDb = nullptr;
};

// The log table, with a checkpoint every few pages so the log is started
// again from its beginning now and then.
const std::string kSchema = std::string(kLogTableSchema) + "; PRAGMA wal_autocheckpoint = 40";

const char kSummary[] = "SELECT count(*) || ' ' || total(a) FROM t";

std::string Summary(int nRows) {
    return std::to_string(nRows) + " " + std::to_string(nRows * (nRows + 1) / 2) + ".0";
}

} // namespace

// Every commit, one row each, is seen by a connection through the host's
// layer as soon as it returns, across checkpoints and restarts of the log;
// and a process ended without closing anything keeps every commit.
TEST(LogWriteVfs, EachCommitIsInTheHostsFilesWhenItReturns) {
    const int kRows = 400;
    CScratchDir dir;
    const std::string strDb = dir.Path("t.db");
    {
        CConnection writer(strDb, true);
        CConnection reader(strDb, false);
        ASSERT_TRUE(writer.Exec(kSchema));
        for (int i = 1; i <= kRows; ++i) {
            ASSERT_TRUE(writer.Exec(InsertLogRow(i)));
            ASSERT_EQ(reader.Query(kSummary), Summary(i)) << "after commit " << i;
        }
        EXPECT_EQ(reader.Query("PRAGMA integrity_check"), "ok");
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        CConnection* pWriter = new CConnection(strDb, true); // never closed
        for (int i = kRows + 1; i <= 2 * kRows; ++i)
            if (!pWriter->Exec(InsertLogRow(i)))
                std::_Exit(1);
        std::_Exit(0);
    }
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    CConnection reader(strDb, false);
    EXPECT_EQ(reader.Query(kSummary), Summary(2 * kRows));
    EXPECT_EQ(reader.Query("PRAGMA integrity_check"), "ok");
}

// A transaction larger than the page cache writes frames to the log before
// its commit, reads them back and rewrites some in place; it sees its own
// rows throughout, and others see all of it once it commits.
TEST(LogWriteVfs, ALargeTransactionReadsBackWhatItWrote) {
    const int kRows = 3000;
    CScratchDir dir;
    const std::string strDb = dir.Path("t.db");
    CConnection writer(strDb, true);
    CConnection reader(strDb, false);
    ASSERT_TRUE(writer.Exec(kSchema));
    ASSERT_TRUE(writer.Exec("PRAGMA cache_size = 8; BEGIN"));
    for (int i = 1; i <= kRows; ++i)
        ASSERT_TRUE(writer.Exec(InsertLogRow(i)));
    ASSERT_TRUE(writer.Exec("UPDATE t SET b = randomblob(50) WHERE a % 7 = 0"));
    EXPECT_EQ(writer.Query(kSummary), Summary(kRows));
    EXPECT_EQ(writer.Query("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(reader.Query(kSummary), Summary(0));
    ASSERT_TRUE(writer.Exec("COMMIT"));
    EXPECT_EQ(reader.Query(kSummary), Summary(kRows));
    EXPECT_EQ(reader.Query("SELECT count(*) FROM t WHERE length(b) = 50"),
              std::to_string(kRows / 7));
    EXPECT_EQ(reader.Query("PRAGMA integrity_check"), "ok");
}

// A commit whose frames stay in the page cache until it reaches the log in
// one run far longer than the host layer writes in one call (a comparison's
// batch of additions): the commit succeeds and others see all of it.
TEST(LogWriteVfs, ACommitOfManyPagesReachesTheLogWhole) {
    const int kRows = 2000;
    CScratchDir dir;
    const std::string strDb = dir.Path("t.db");
    CConnection writer(strDb, true);
    CConnection reader(strDb, false);
    ASSERT_TRUE(writer.Exec(kSchema));
    ASSERT_TRUE(writer.Exec("PRAGMA cache_size = -65536; PRAGMA wal_autocheckpoint = 0; BEGIN"));
    for (int i = 1; i <= kRows; ++i)
        ASSERT_TRUE(writer.Exec(InsertLogRow(i)));
    ASSERT_TRUE(writer.Exec("COMMIT"));
    EXPECT_EQ(reader.Query(kSummary), Summary(kRows));
    EXPECT_EQ(reader.Query("PRAGMA integrity_check"), "ok");
}

// A host write failing at any step, or a sync: the commit it belongs to
// reports failure, and every commit reported done is seen at once by
// another connection and stays; the database stays intact.
TEST(LogWriteVfs, AFailedWriteFailsItsCommit) {
    const int kRows = 30;
    bool bDone = false;
    for (int nStep = 1; !bDone; ++nStep) {
        CScratchDir dir;
        const std::string strDb = dir.Path("t.db");
        {
            CConnection maker(strDb, true);
            ASSERT_TRUE(maker.Exec(kSchema));
        }
        CConnection reader(strDb, false); // through the host's layer, not failing
        int nCommitted = 0;
        CFaultVfs::Arm(nStep, false);
        {
            CConnection writer(strDb, true);
            for (int i = 1; writer.IsOpen() && i <= kRows; ++i) {
                if (writer.Exec(InsertLogRow(nCommitted + 1)))
                    ++nCommitted;
                EXPECT_EQ(reader.Query(kSummary), Summary(nCommitted))
                    << "failing at step " << nStep << ", row " << i;
            }
        }
        bDone = CFaultVfs::Calls() < nStep;
        CFaultVfs::Disarm();
        EXPECT_EQ(reader.Query(kSummary), Summary(nCommitted)) << "failing at step " << nStep;
        EXPECT_EQ(reader.Query("PRAGMA integrity_check"), "ok") << "failing at step " << nStep;
    }
}
