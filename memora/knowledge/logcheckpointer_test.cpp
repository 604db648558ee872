// Tests of CLogCheckpointer on real files and threads: with checkpoints
// due every few pages, the log keeps starting over while a writer commits
// row after row, also after a copy held up while the writer went on, every
// commit is seen at once by another connection, and a
// process ended in the middle (a checkpoint under way included) leaves
// every commit it made and an intact database.
#include "memora/knowledge/logcheckpointer.h"

#include "memora/knowledge/logtable_test.h"
#include "memora/knowledge/logwritevfs.h"
#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace {

const int kDuePages = 50;       // log pages at which the log is to start over, in these tests
const int kCopyPages = 20;      // log pages that make a copy beside the writer due
const int kFrameBytes = 1048;   // a 1 KiB page and its frame header
const int kLogHeaderBytes = 32; // the log file's own header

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

// A new log table at strDb: its writer, through the log layer, and a reader
// (both null on failure).
std::pair<sqlite3*, sqlite3*> OpenLogTable(const std::string& strDb) {
    sqlite3* pWriter = Open(strDb, CLogWriteVfs::Name());
    if (pWriter == nullptr || !Exec(pWriter, kLogTableSchema)) {
        sqlite3_close(pWriter);
        return {nullptr, nullptr};
    }
    sqlite3* pReader = Open(strDb, nullptr);
    if (pReader == nullptr) {
        sqlite3_close(pWriter);
        return {nullptr, nullptr};
    }
    return {pWriter, pReader};
}

// Times the log has started over: the checkpoint sequence number, a
// big-endian count at byte 12 of the log's header that the engine counts up
// each time it writes the log from its start again (0 for a missing log).
std::uint32_t LogStarts(const std::string& strDb) {
    std::ifstream log(strDb + "-wal", std::ios::binary);
    unsigned char header[16] = {};
    if (!log.read(reinterpret_cast<char*>(header), sizeof header))
        return 0;
    return std::uint32_t(header[12]) << 24 | std::uint32_t(header[13]) << 16 |
           std::uint32_t(header[14]) << 8 | header[15];
}

// Holds the first copy of the checkpointer's thread at its end (its hook)
// until released, as a slow sync would; later copies run at once.
class CHeldCopy {
public:
    // Releases the copy when it goes, so no failed assertion leaves the
    // checkpointer waiting for its thread for ever.
    struct CReleaser {
        std::shared_ptr<CHeldCopy> pHeld;
        ~CReleaser() { pHeld->Release(); }
    };

    void Hold() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_bHeld)
            return;
        m_bHeld = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_bReleased; });
    }
    void WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_bHeld; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReleased = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bHeld = false;     // the first copy has begun
    bool m_bReleased = false; // it may go on
};

} // namespace

// Row after row committed, each copy the checkpointer's thread is asked for
// done before the next commit: another connection sees each row at once, the
// log starts over at the commit after the one that finds it kDuePages long
// rather than growing with the rows, and at the end the database holds every
// row and is intact.
TEST(LogCheckpointer, TheLogStartsOverWhileTheWriterCommits) {
    const int kRows = 3000;
    CScratchDir dir;
    // The log of the same rows with no checkpoint at all, and the most one
    // commit adds to it.
    const std::string strWhole = dir.Path("whole.db");
    sqlite3* pWhole = Open(strWhole, CLogWriteVfs::Name());
    ASSERT_NE(pWhole, nullptr);
    ASSERT_TRUE(Exec(pWhole, std::string(kLogTableSchema) + "; PRAGMA wal_autocheckpoint = 0"));
    std::uintmax_t nWhole = 0, nMostPerCommit = 0;
    for (int i = 1; i <= kRows; ++i) {
        ASSERT_TRUE(Exec(pWhole, InsertLogRow(i)));
        const std::uintmax_t nSize = SizeOf(strWhole + "-wal");
        nMostPerCommit = std::max(nMostPerCommit, nSize - nWhole);
        nWhole = nSize;
    }
    sqlite3_close(pWhole);

    const std::string strDb = dir.Path("t.db");
    sqlite3 *pWriter = nullptr, *pReader = nullptr;
    std::tie(pWriter, pReader) = OpenLogTable(strDb);
    ASSERT_TRUE(pWriter && pReader);
    std::uintmax_t nLongest = 0;
    int nPasses = 0;
    {
        CLogCheckpointer checkpointer(pWriter, CLogWriteVfs::Name(), kDuePages, kCopyPages);
        for (int i = 1; i <= kRows; ++i) {
            ASSERT_TRUE(Exec(pWriter, InsertLogRow(i))) << "row " << i;
            ASSERT_EQ(Query(pReader, "SELECT count(*) FROM t"), std::to_string(i));
            nLongest = std::max(nLongest, SizeOf(strDb + "-wal"));
            checkpointer.WaitForPass();
        }
        nPasses = checkpointer.GetPasses();
    }
    EXPECT_GT(nPasses, 0);
    // The log's file never held more than kDuePages pages and the commit
    // that found it that long (another to spare: the random rows make the
    // trees of the two files differ a little).
    EXPECT_LE(nLongest, kLogHeaderBytes + kDuePages * kFrameBytes + 2 * nMostPerCommit)
        << "the log without checkpoints: " << nWhole << " bytes";
    EXPECT_EQ(Query(pReader, "SELECT count(*) || ' ' || total(a) FROM t"),
              std::to_string(kRows) + " " + std::to_string(kRows * (kRows + 1) / 2) + ".0");
    EXPECT_EQ(Query(pReader, "PRAGMA integrity_check"), "ok");
    sqlite3_close(pReader);
    sqlite3_close(pWriter);
}

// The thread's first copy held up at its end, as by a slow sync, while the
// writer goes on committing: the log grows meanwhile, and once the copy is
// done the writer copies back what was committed meanwhile and the log
// starts over at the commit after, then stays within the length it had;
// every row is seen at once and kept.
TEST(LogCheckpointer, TheLogStartsOverOnceACopyHeldUpIsDone) {
    const int kHeld = 400, kAfter = 600; // rows committed during and after the hold
    CScratchDir dir;
    const std::string strDb = dir.Path("t.db");
    sqlite3 *pWriter = nullptr, *pReader = nullptr;
    std::tie(pWriter, pReader) = OpenLogTable(strDb);
    ASSERT_TRUE(pWriter && pReader);
    int nRows = 0;
    auto commit = [&] {
        ++nRows;
        return Exec(pWriter, InsertLogRow(nRows)) &&
               Query(pReader, "SELECT count(*) FROM t") == std::to_string(nRows);
    };
    {
        auto held = std::make_shared<CHeldCopy>();
        CLogCheckpointer checkpointer(pWriter, CLogWriteVfs::Name(), kDuePages, kCopyPages);
        checkpointer.SetPassHook([held] { held->Hold(); });
        CHeldCopy::CReleaser releaseAtEnd{held}; // before the checkpointer waits for its thread
        // The commit that makes the log kCopyPages pages long asks for the
        // first copy; the test commits nothing more until it is held.
        while (SizeOf(strDb + "-wal") < kLogHeaderBytes + kCopyPages * kFrameBytes)
            ASSERT_TRUE(commit()) << "row " << nRows;
        held->WaitUntilHeld();
        for (int i = 0; i < kHeld; ++i)
            ASSERT_TRUE(commit()) << "row " << nRows;
        const std::uint32_t nStarts = LogStarts(strDb);

        held->Release();
        checkpointer.WaitForPass();
        ASSERT_TRUE(commit()) << "row " << nRows; // copies back the rows of the hold
        const std::uintmax_t nHeldLog = SizeOf(strDb + "-wal");
        ASSERT_GT(nHeldLog, kLogHeaderBytes + 4 * kDuePages * kFrameBytes);
        ASSERT_TRUE(commit()) << "row " << nRows;
        EXPECT_EQ(LogStarts(strDb), nStarts + 1);
        for (int i = 0; i < kAfter; ++i) {
            ASSERT_TRUE(commit()) << "row " << nRows;
            checkpointer.WaitForPass();
        }
        EXPECT_EQ(SizeOf(strDb + "-wal"), nHeldLog);
        EXPECT_GT(LogStarts(strDb), nStarts + 1);
    }
    EXPECT_EQ(Query(pReader, "SELECT count(*) FROM t"), std::to_string(nRows));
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
