// Tests of CLogCheckpointer on real files and threads: with checkpoints
// due every few pages, the log keeps starting over while a writer commits
// row after row, every commit is seen at once by another connection, and a
// process ended in the middle (a checkpoint under way included) leaves
// every commit it made and an intact database.
#include "memora/knowledge/logcheckpointer.h"

#include "memora/knowledge/logtable_test.h"
#include "memora/knowledge/logwritevfs.h"
#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int kDuePages = 50;     // log pages at which the log is to start over, in these tests
const int kCopyPages = 20;    // log pages that make a copy beside the writer due
const int kFrameBytes = 1048; // a 1 KiB page and its frame header

sqlite3* Open(const std::string& strPath, const char* pszVfs) {
    sqlite3* pDb = nullptr;
    if (sqlite3_open_v2(strPath.c_str(), &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        pszVfs) != SQLITE_OK) {
        sqlite3_close(pDb);
        return nullptr;
    }
    sqlite3_busy_timeout(pDb, 5000);
    return pDb;
}

bool Exec(sqlite3* pDb, const std::string& strSql) {
    return sqlite3_exec(pDb, strSql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The first column of the first row as text ("" on failure).
std::string Query(sqlite3* pDb, const std::string& strSql) {
    sqlite3_stmt* pStmt = nullptr;
    std::string strValue;
    if (sqlite3_prepare_v2(pDb, strSql.c_str(), -1, &pStmt, nullptr) == SQLITE_OK &&
        sqlite3_step(pStmt) == SQLITE_ROW && sqlite3_column_text(pStmt, 0))
        strValue = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0));
    sqlite3_finalize(pStmt);
    return strValue;
}

std::uintmax_t SizeOf(const std::string& strPath) {
    std::error_code ec;
    std::uintmax_t nSize = std::filesystem::file_size(strPath, ec);
    return ec ? 0 : nSize;
}

} // namespace

// Row after row committed: another connection sees each at once, the
// checkpointer's thread takes checkpoints, and the log starts over rather
// than growing with the rows; at the end the database holds every row and
// is intact.
TEST(LogCheckpointer, TheLogStartsOverWhileTheWriterCommits) {
    const int kRows = 3000;
    CScratchDir dir;
    // The log of the same rows with no checkpoint at all.
    const std::string strWhole = dir.Path("whole.db");
    sqlite3* pWhole = Open(strWhole, CLogWriteVfs::Name());
    ASSERT_NE(pWhole, nullptr);
    ASSERT_TRUE(Exec(pWhole, std::string(kLogTableSchema) + "; PRAGMA wal_autocheckpoint = 0"));
    for (int i = 1; i <= kRows; ++i)
        ASSERT_TRUE(Exec(pWhole, InsertLogRow(i)));
    const std::uintmax_t nWhole = SizeOf(strWhole + "-wal");
    sqlite3_close(pWhole);

    const std::string strDb = dir.Path("t.db");
    sqlite3* pWriter = Open(strDb, CLogWriteVfs::Name());
    ASSERT_NE(pWriter, nullptr);
    ASSERT_TRUE(Exec(pWriter, kLogTableSchema));
    sqlite3* pReader = Open(strDb, nullptr);
    ASSERT_NE(pReader, nullptr);
    std::uintmax_t nLongest = 0;
    int nPasses = 0;
    {
        CLogCheckpointer checkpointer(pWriter, CLogWriteVfs::Name(), kDuePages, kCopyPages);
        for (int i = 1; i <= kRows; ++i) {
            ASSERT_TRUE(Exec(pWriter, InsertLogRow(i))) << "row " << i;
            ASSERT_EQ(Query(pReader, "SELECT count(*) FROM t"), std::to_string(i));
            nLongest = std::max(nLongest, SizeOf(strDb + "-wal"));
        }
        nPasses = checkpointer.GetPasses();
    }
    EXPECT_GT(nPasses, 0);
    // Checkpoints of kDuePages pages keep it far shorter, even when one of
    // them takes long (a slow sync) while the writer goes on.
    EXPECT_LT(nLongest, nWhole / 3) << "the log without checkpoints: " << nWhole << " bytes";
    EXPECT_EQ(Query(pReader, "SELECT count(*) || ' ' || total(a) FROM t"),
              std::to_string(kRows) + " " + std::to_string(kRows * (kRows + 1) / 2) + ".0");
    EXPECT_EQ(Query(pReader, "PRAGMA integrity_check"), "ok");
    sqlite3_close(pReader);
    sqlite3_close(pWriter);
}

// A process that commits with checkpoints due every few pages and ends at
// once, without closing anything, keeps every commit it made, and the
// database is intact.
TEST(LogCheckpointer, AProcessEndedMidwayKeepsEveryCommit) {
    for (int nRows : {120, 700, 1500}) {
        CScratchDir dir;
        const std::string strDb = dir.Path("t.db");
        {
            sqlite3* pMaker = Open(strDb, nullptr);
            ASSERT_TRUE(Exec(pMaker, kLogTableSchema));
            sqlite3_close(pMaker);
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            sqlite3* pWriter = Open(strDb, CLogWriteVfs::Name()); // never closed
            new CLogCheckpointer(pWriter, CLogWriteVfs::Name(), kDuePages, kCopyPages);
            for (int i = 1; i <= nRows; ++i)
                if (!Exec(pWriter, InsertLogRow(i)))
                    std::_Exit(1);
            std::_Exit(0); // the checkpointer's thread may be in a checkpoint
        }
        int nStatus = 0;
        ::waitpid(pid, &nStatus, 0);
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nRows << " rows";
        sqlite3* pReader = Open(strDb, nullptr);
        EXPECT_EQ(Query(pReader, "SELECT count(*) FROM t"), std::to_string(nRows));
        EXPECT_EQ(Query(pReader, "PRAGMA integrity_check"), "ok") << nRows << " rows";
        sqlite3_close(pReader);
    }
}
