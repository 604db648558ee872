// CSqliteReadings: the side table of readings in a knowledge database file.
#include "memora/knowledge/sqlitereadings.h"

#include "memora/knowledge/dbexception.h"

#include <sqlite3.h>

namespace {

// Maps each machine-and-path pair to one row holding a file's identity, the time it was read and a
// record number, through three statements prepared once and reused for the object's life. Define
// checks the schema, adds what is lacking and prepares those statements, so ForEach and Store can
// only run on an object it returned. ForEach binds a machine, and a path range if a folder calls
// for one, and hands each row to a callback. Store writes a batch as one unit. Engine errors
// funnel into Throw, and CResetScope makes each statement ready for its next use.
const std::vector<const char*> kDefineSql = {
    "CREATE TABLE IF NOT EXISTS \"KnowReading\" (\"Machine\" TEXT NOT NULL,"
    " \"Path\" TEXT NOT NULL, \"Device\" INTEGER NOT NULL, \"Inode\" INTEGER NOT NULL,"
    " \"Length\" INTEGER NOT NULL, \"ModifiedNs\" INTEGER NOT NULL,"
    " \"ChangedNs\" INTEGER NOT NULL, \"ReadAtNs\" INTEGER NOT NULL,"
    " \"Record\" INTEGER NOT NULL, PRIMARY KEY (\"Machine\", \"Path\")) WITHOUT ROWID",
    "CREATE TRIGGER IF NOT EXISTS \"KnowReadingTie\" AFTER DELETE ON \"KnowFile\" BEGIN"
    " DELETE FROM \"KnowReading\" WHERE \"Record\" = old.rowid; END",
};

// The nine placeholders are bound by position in Store, so the column order here and the bind
// numbers there must change together. A second reading for the same machine and path hits the
// primary key and replaces the first, so the last of duplicates in a batch wins.
const char kStoreSql[] =
    "INSERT OR REPLACE INTO \"KnowReading\" (\"Machine\", \"Path\", \"Device\", \"Inode\","
    " \"Length\", \"ModifiedNs\", \"ChangedNs\", \"ReadAtNs\", \"Record\")"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Every reading names a record that is there: the trigger removes the
// readings of a record with it.
const char kSelectSql[] =
    "SELECT \"Path\", \"Device\", \"Inode\", \"Length\", \"ModifiedNs\", \"ChangedNs\","
    " \"ReadAtNs\", \"Record\" FROM \"KnowReading\" WHERE \"Machine\" = ?1";
// A range of the primary key: paths are TEXT, bound as text, and BINARY
// collation compares their bytes.
const std::string kSelectUnderSql =
    std::string(kSelectSql) + " AND \"Path\" >= ?2 AND \"Path\" < ?3";

// Resets the statement however the caller leaves.
class CResetScope {
public:
    explicit CResetScope(sqlite3_stmt* pStmt) : m_pStmt(pStmt) {}
    ~CResetScope() { sqlite3_reset(m_pStmt); }
    CResetScope(const CResetScope&) = delete;
    CResetScope& operator=(const CResetScope&) = delete;

private:
    sqlite3_stmt* m_pStmt; // the statement to reset
};

} // namespace

const std::vector<const char*>& CSqliteReadings::DefineStatements() {
    return kDefineSql;
}

// Every failure reaches the one catch below, whichever step it came from; the half-made object is
// then destroyed with whatever statements it had prepared.
std::unique_ptr<CSqliteReadings> CSqliteReadings::Define(sqlite3* pDatabase) {
    std::unique_ptr<CSqliteReadings> pReadings(new CSqliteReadings(pDatabase));
    try {
        sqlite3_stmt* pStmt = pReadings->Prepare("SELECT count(*) FROM sqlite_schema WHERE name IN"
                                                 " ('KnowReading', 'KnowReadingTie')");
        // Both names must be there: a base with the table but no trigger counts 1, not 2, and the
        // IF NOT EXISTS statements then add just the trigger. A complete base skips the write
        // transaction.
        const bool bDefined =
            sqlite3_step(pStmt) == SQLITE_ROW && sqlite3_column_int(pStmt, 0) == 2;
        sqlite3_finalize(pStmt);
        if (!bDefined) {
            pReadings->Execute("BEGIN IMMEDIATE");
            for (const char* pszSql : kDefineSql)
                pReadings->Execute(pszSql);
            pReadings->Execute("COMMIT");
        }
        pReadings->m_pStore = pReadings->Prepare(kStoreSql);
        pReadings->m_pSelect = pReadings->Prepare(kSelectSql);
        pReadings->m_pSelectUnder = pReadings->Prepare(kSelectUnderSql.c_str());
    } catch (const CDbException&) {
        // Autocommit is off only between BEGIN and COMMIT, so a failure in the schema query or in
        // the later Prepare calls finds nothing to roll back.
        if (!sqlite3_get_autocommit(pDatabase))
            sqlite3_exec(pDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
        return nullptr; // a base that cannot take the table is used without readings
    }
    return pReadings;
}

// Finalizing a null statement does nothing, so this also serves an object whose preparation
// stopped midway.
CSqliteReadings::~CSqliteReadings() {
    sqlite3_finalize(m_pStore);
    sqlite3_finalize(m_pSelect);
    sqlite3_finalize(m_pSelectUnder);
}

// The callback must not start another walk here that picks the same statement: the inner call
// would reset the cursor the outer loop is still stepping.
void CSqliteReadings::ForEach(
    const std::string& strMachine, const std::string& strFolder,
    const std::function<void(const std::string&, const CFileReading&)>& visit) {
    const std::string strEnd = FolderReadingsEnd(strFolder);
    // An empty end means no path range, so the whole machine is walked; otherwise the range runs
    // from the folder text, included, to the end, excluded.
    sqlite3_stmt* pSelect = strEnd.empty() ? m_pSelect : m_pSelectUnder;
    CResetScope reset(pSelect);
    sqlite3_bind_text(pSelect, 1, strMachine.data(), int(strMachine.size()), SQLITE_TRANSIENT);
    if (!strEnd.empty()) {
        sqlite3_bind_text(pSelect, 2, strFolder.data(), int(strFolder.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(pSelect, 3, strEnd.data(), int(strEnd.size()), SQLITE_TRANSIENT);
    }
    int nRc;
    while ((nRc = sqlite3_step(pSelect)) == SQLITE_ROW) {
        const unsigned char* pszPath = sqlite3_column_text(pSelect, 0);
        CFileReading reading;
        reading.identity.device = dev_t(sqlite3_column_int64(pSelect, 1));
        reading.identity.inode = ino_t(sqlite3_column_int64(pSelect, 2));
        // The engine's integers are signed 64-bit; the casts keep the bits both ways, so a length
        // of 2^64-1 is stored as -1 and read back as 2^64-1.
        reading.identity.length = uint64_t(sqlite3_column_int64(pSelect, 3));
        reading.identity.modifiedNs = sqlite3_column_int64(pSelect, 4);
        reading.identity.changedNs = sqlite3_column_int64(pSelect, 5);
        reading.readAtNs = sqlite3_column_int64(pSelect, 6);
        reading.record = sqlite3_column_int64(pSelect, 7);
        visit(pszPath ? reinterpret_cast<const char*>(pszPath) : "", reading);
    }
    if (nRc != SQLITE_DONE)
        Throw();
}

void CSqliteReadings::Store(const std::string& strMachine,
                            const std::vector<std::pair<std::string, CFileReading>>& readings,
                            bool bInTransaction) {
    // Returns before BEGIN IMMEDIATE, so an empty batch never takes the write lock.
    if (readings.empty())
        return;
    if (!bInTransaction)
        Execute("BEGIN IMMEDIATE");
    try {
        for (const auto& [strPath, reading] : readings) {
            // Scoped to one row, so the statement is reset before the next binds and before
            // COMMIT.
            CResetScope reset(m_pStore);
            sqlite3_bind_text(m_pStore, 1, strMachine.data(), int(strMachine.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(m_pStore, 2, strPath.data(), int(strPath.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(m_pStore, 3, sqlite3_int64(reading.identity.device));
            sqlite3_bind_int64(m_pStore, 4, sqlite3_int64(reading.identity.inode));
            sqlite3_bind_int64(m_pStore, 5, sqlite3_int64(reading.identity.length));
            sqlite3_bind_int64(m_pStore, 6, reading.identity.modifiedNs);
            sqlite3_bind_int64(m_pStore, 7, reading.identity.changedNs);
            sqlite3_bind_int64(m_pStore, 8, reading.readAtNs);
            sqlite3_bind_int64(m_pStore, 9, reading.record);
            if (sqlite3_step(m_pStore) != SQLITE_DONE)
                Throw();
        }
        if (!bInTransaction)
            Execute("COMMIT");
    } catch (const CDbException&) {
        // Only a transaction begun here is rolled back; inside the caller's, the exception leaves
        // that decision to the caller.
        if (!bInTransaction)
            sqlite3_exec(m_pDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

sqlite3_stmt* CSqliteReadings::Prepare(const char* pszSql) {
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v3(m_pDatabase, pszSql, -1, SQLITE_PREPARE_PERSISTENT, &pStmt, nullptr) !=
        SQLITE_OK)
        Throw();
    return pStmt;
}

void CSqliteReadings::Execute(const char* pszSql) {
    if (sqlite3_exec(m_pDatabase, pszSql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Throw();
}

// Reads the connection's latest error, so it must be called before any other engine call replaces
// it. Store's rollback comes after the exception has been built with the message.
void CSqliteReadings::Throw() {
    throw CDbException(
        CStatus::FromSqlite(sqlite3_extended_errcode(m_pDatabase), sqlite3_errmsg(m_pDatabase)));
}
