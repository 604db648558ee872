// CSqliteStore: the knowledge database file over the SQLite C API.
//
// Opening takes three steps: look at the file's own bytes; where no file
// or a 0-byte file is, create a new database whole (when asked to); open a
// marked knowledge database and prepare the cursors. A path always reaches
// the engine as the name of a file, never as a URI. Every statement is
// prepared once with bound parameters; names are never spliced into SQL.
// Every addition is one write transaction (the test "stored already" and
// the insertion together), committed at once. A lookup holds its read
// transaction only while it walks the records of one length. While
// additions are gathered, a transaction opens at the first addition and is
// committed every kBatchAdditions additions, at Flush and at Close, never
// syncing; each addition is then a savepoint inside it, and lookups see the
// additions not committed yet.
//
// Many records may share one length. The seeks therefore take what a record
// must hold besides its length (the samples of the file looked up; the
// samples and checksums of a fingerprint being added), and FingerprintIdx
// leads the engine straight to the records whose indexed sample bytes
// agree, still in (Filesize, rowid) order. The page cache keeps the
// engine's default size: every transaction costs the engine time in
// proportion to its cache, so a cache sized for a large database slows
// every addition, and a seek through the index reads few pages, which the
// host's file cache holds. Only once additions are gathered or grouped is
// the cache large, so that a batch's pages stay in memory until its commit
// instead of spilling to the log again and again, and the index pages the
// groups of a walk change are not read back from the file for each group;
// a group's commit costs time in proportion to the pages it changed, which
// its many additions share. The statements of an addition's
// transaction are prepared once. The file is opened through
// CLogWriteVfs, which hands each commit's frames to the log in one write,
// and the log's checkpoints are taken beside the writer (CLogCheckpointer).
#include "memora/knowledge/sqlitestore.h"

#include "memora/knowledge/asciicase.h"
#include "memora/knowledge/databasefile.h"
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/heldfiles.h"
#include "memora/knowledge/logcheckpointer.h"
#include "memora/knowledge/logwritevfs.h"
#include "memora/knowledge/recordlayout.h"
#include "memora/knowledge/sidefiles.h"
#include "memora/knowledge/sqlitereadings.h"
#include "memora/knowledge/writerwait.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The figures that chose the tuning constants below are in bench/README.md.
const int32_t kApplicationId = 0x4D4B4E57; // "MKNW": marks a knowledge database
const int kUserVersion = 1;                // layout version of KnowFile
// Pages of a new database. A walk's additions are committed in groups, so
// the pages a group changes go to the log once per group; larger pages make
// fewer, shallower index pages to search and split, and fewer pages for the
// log's copies to move back.
const int kPageSize = 4096;
// WAL pages after which the log starts over (256 MB). Starting over needs
// the writer to copy back what the last copy beside it left, and to sync,
// while the walk waits for it; an addition changes index pages all over the
// file, so a longer log does that for more additions.
const int kCheckpointPages = 65536;
// Log pages after which a second connection copies the log back beside the
// writer (4 MB). The copies cost the writer nothing, and leave little for
// the writer to copy and sync when the log starts over, or for the close.
const int kCopyPages = 1024;
const int32_t kBatchAdditions = 20000; // additions per transaction when gathering
const int kGatheringCacheKiB = 65536;  // page cache while gathering: a whole batch's pages
// Page cache once additions come in groups: the index pages the groups
// change all over the file stay in memory from one group to the next
// instead of being read again.
const int kGroupCacheKiB = 16384;
const int kRecordColumn = CRecordLayout::ColumnCount;     // a walk's rowid, after the 54 columns
const int kDigestColumn = CRecordLayout::ColumnCount + 1; // a walk's digest, or NULL
const char kUriScheme[] = "file:";                        // a name the engine reads as a URI
const char kNameIndex[] = "NameIdx";                      // records by name, ignoring ASCII case

// The declared type of a column: the name is text, every other field a number.
const char* ColumnType(int nColumn) {
    return nColumn == 0 ? "TEXT" : "INTEGER";
}

// The column's name in double quotes, as the statements write it.
std::string QuotedColumn(int nColumn) {
    return "\"" + CRecordLayout::ColumnName(nColumn) + "\"";
}

// "Filename", "Filesize", ... in table order.
std::string ColumnList() {
    std::string strList;
    for (int i = 0; i < CRecordLayout::ColumnCount; ++i)
        strList += (i ? ", " : "") + QuotedColumn(i);
    return strList;
}

// The 54 columns, the record's rowid and its digest (NULL when it has none).
std::string RecordList() {
    return ColumnList() + ", \"KnowFile\".rowid, \"KnowDigest\".\"Sha256\" FROM \"KnowFile\"";
}

std::string DigestJoin() {
    return " LEFT JOIN \"KnowDigest\" ON \"KnowDigest\".\"Record\" = \"KnowFile\".rowid";
}

// The side table of digests, tied to KnowFile's records by rowid: a
// record's digest goes when the record goes.
const char* const kCompanionSql[] = {
    "CREATE TABLE IF NOT EXISTS \"KnowDigest\" (\"Record\" INTEGER PRIMARY KEY,"
    " \"Sha256\" BLOB NOT NULL)",
    "CREATE TRIGGER IF NOT EXISTS \"KnowDigestTie\" AFTER DELETE ON \"KnowFile\" BEGIN"
    " DELETE FROM \"KnowDigest\" WHERE \"Record\" = old.rowid; END",
    // The test "stored already" goes straight to the records of one name
    // (and length), however many records share the content. NOCASE folds
    // A to Z alone, byte by byte, as names are compared.
    "CREATE INDEX IF NOT EXISTS \"NameIdx\" ON \"KnowFile\" (\"Filename\" COLLATE NOCASE,"
    " \"Filesize\")",
};

std::string CreateTableSql() {
    std::string strSql = "CREATE TABLE \"KnowFile\" (";
    for (int i = 0; i < CRecordLayout::ColumnCount; ++i)
        strSql += (i ? ", " : "") + QuotedColumn(i) + " " + ColumnType(i);
    return strSql + ")";
}

std::string InsertSql() {
    std::string strSql = "INSERT INTO \"KnowFile\" (" + ColumnList() + ") VALUES (";
    for (int i = 1; i <= CRecordLayout::ColumnCount; ++i)
        strSql += (i == 1 ? "?" : ", ?") + std::to_string(i);
    return strSql + ")";
}

// The seek "=" on FilesizeIdx, in (Filesize, rowid) order. With bSamples
// the records must also hold the samples bound to ?3 to ?44, with
// bChecksums the checksums bound to ?45 to ?54, with bName the name bound
// to ?2 (ignoring ASCII case, through NameIdx): the engine then passes over
// the records that cannot match without handing them out. Each term takes
// the value as ReadRecord does (the low 8 bits of a sample, the low 32 bits
// of a checksum), so it drops only records the comparison would refuse.
std::string SeekSql(bool bSamples, bool bChecksums, bool bName = false) {
    std::string strWhere = "\"Filesize\" = ?1";
    if (bName)
        strWhere = "\"Filename\" = ?2 COLLATE NOCASE AND " + strWhere;
    for (int i = CRecordLayout::FirstSample; bSamples && i < CRecordLayout::FirstChecksum; ++i)
        strWhere += " AND (" + QuotedColumn(i) + " & 255) = ?" + std::to_string(1 + i);
    for (int i = CRecordLayout::FirstChecksum; bChecksums && i < CRecordLayout::ColumnCount; ++i)
        strWhere += " AND (" + QuotedColumn(i) + " & 4294967295) = ?" + std::to_string(1 + i);
    const char* pszIndex = bName ? kNameIndex : bSamples ? "FingerprintIdx" : "FilesizeIdx";
    return "SELECT " + RecordList() + " INDEXED BY \"" + pszIndex + "\"" + DigestJoin() +
           " WHERE " + strWhere + " ORDER BY \"Filesize\", \"KnowFile\".rowid";
}

std::string ScanSql() {
    return "SELECT " + RecordList() + DigestJoin() + " ORDER BY \"KnowFile\".rowid";
}

// The index that leads a lookup straight to the records whose length and
// indexed sample bytes agree with the file's. Each term is written exactly
// as SeekSql writes it, so the engine uses the index for it.
std::string FingerprintIndexSql() {
    std::string strSql =
        "CREATE INDEX IF NOT EXISTS \"FingerprintIdx\" ON \"KnowFile\" (\"Filesize\"";
    for (int nSample : CRecordLayout::IndexedSamples)
        strSql += ", (" + QuotedColumn(CRecordLayout::FirstSample + nSample) + " & 255)";
    return strSql + ")";
}

// The path as the engine must be given it to open exactly that file. The
// engine takes a name that begins with "file:" for a URI, whose query may
// name another file or change how it is opened; "./" before such a
// (relative) name keeps the file the kernel reaches and makes it a name.
std::string PlainFileName(const std::string& strPath) {
    return strPath.compare(0, sizeof kUriScheme - 1, kUriScheme) == 0 ? "./" + strPath : strPath;
}

// Loads the 54 columns of the statement's current row into fp, by position.
void ReadRecord(sqlite3_stmt* pStmt, CFileFingerprint& fp) {
    const unsigned char* pszName = sqlite3_column_text(pStmt, 0);
    fp.SetName(pszName ? reinterpret_cast<const char*>(pszName) : "");
    fp.SetSize(sqlite3_column_int(pStmt, 1));
    uint8_t bySamples[CFileFingerprint::SampleBytes];
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i)
        bySamples[i] = uint8_t(sqlite3_column_int(pStmt, CRecordLayout::FirstSample + i) & 0xFF);
    fp.SetSamples(bySamples);
    int32_t nChecksums[CFileFingerprint::ChecksumCount];
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        nChecksums[i] = int32_t(sqlite3_column_int(pStmt, CRecordLayout::FirstChecksum + i));
    fp.SetChecksums(nChecksums);
    const void* pDigest = sqlite3_column_blob(pStmt, kDigestColumn);
    const bool bDigest =
        pDigest && sqlite3_column_bytes(pStmt, kDigestColumn) == CFileFingerprint::DigestBytes;
    fp.SetDigest(bDigest ? static_cast<const uint8_t*>(pDigest) : nullptr);
}

// The engine's memory statistics off, before its first use in the process:
// nothing here reads them, and keeping them takes one global lock at every
// allocation of every connection. Once the engine is in use the call is
// refused and changes nothing.
void SetUpEngine() {
    static const int nRc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)nRc;
}

// Does the path name the file with this device and inode (links followed).
bool NamesFile(const std::string& strPath, dev_t nDevice, ino_t nInode) {
    struct stat st;
    return GetFileOps().stat(strPath.c_str(), &st) == 0 && st.st_dev == nDevice &&
           st.st_ino == nInode;
}

// Why a base open only for reading cannot be read. A reader of a WAL
// database needs its -shm and -wal files, or a folder it may make them in.
std::string ReadOnlyTrouble(const char* pszPath, const char* pszEngine) {
    const std::string strPath(pszPath);
    const std::size_t nSlash = strPath.rfind('/');
    const std::string strFolder = nSlash == std::string::npos ? "." : strPath.substr(0, nSlash + 1);
    struct stat st;
    if (GetFileOps().stat((strPath + "-shm").c_str(), &st) != 0 &&
        GetFileOps().access(strFolder.c_str(), W_OK) != 0)
        return "it may only be read, and a reader needs its -shm and -wal files beside it or a "
               "folder it may make them in";
    return pszEngine;
}

// Removes the engine's side files at the names beside strFile that are the
// very files this process has open, and nothing another process made there.
void RemoveOwnSideFiles(const std::string& strFile) {
    for (const char* pszSuffix : kSideFileSuffixes) {
        const std::string strSide = strFile + pszSuffix;
        struct stat st;
        if (GetFileOps().lstat(strSide.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            CHeldFiles::FindDescriptor(st.st_dev, st.st_ino) >= 0)
            GetFileOps().unlinkat(AT_FDCWD, strSide.c_str(), 0);
    }
}

} // namespace

CSqliteStore::CSqliteStore()
    : m_pDatabase(nullptr), m_pTableDef(nullptr), m_pCursor(nullptr), m_pSampleCursor(nullptr),
      m_pContentCursor(nullptr), m_pFileCursor(nullptr), m_pHasLength(nullptr), m_pWalk(nullptr),
      m_pVersion(nullptr), m_pAddDigest(nullptr), m_bInAddition(false), m_nDataVersion(0),
      m_nRecordCount(0), m_nPending(0), m_bBatched(false), m_nGathered(0) {}

CSqliteStore::~CSqliteStore() {
    Close();
}

bool CSqliteStore::Open(const std::string& strPath, bool bCreate) {
    SetUpEngine();
    Close();
    m_openStatus = CStatus();
    if (strPath.empty())
        return false;
    const std::string strFile = PlainFileName(strPath);
    const char* pszPath = strFile.c_str();
    CDatabaseFile::Kind kind = CDatabaseFile::Inspect(pszPath, kApplicationId, kUserVersion);
    if ((kind == CDatabaseFile::Missing || kind == CDatabaseFile::Empty) && bCreate) {
        CNewDatabaseFile::Outcome outcome = CreateNew(pszPath, kind == CDatabaseFile::Empty);
        if (outcome == CNewDatabaseFile::Failed) {
            m_openStatus =
                CDatabaseFile::Describe(pszPath, kind, true, kApplicationId, kUserVersion);
            return false;
        }
        // Made here, or made meanwhile by another run: open what is there.
        kind = CDatabaseFile::Inspect(pszPath, kApplicationId, kUserVersion);
    }
    // A base only read may be one this user cannot write, or one in a
    // folder where the engine cannot make its side files: it is then read
    // read-only, as the engine allows for a WAL database.
    const bool bOpen = kind == CDatabaseFile::Marked &&
                       (OpenExisting(pszPath, false) || (!bCreate && OpenExisting(pszPath, true)));
    if (!bOpen && !bCreate && !m_openStatus.IsOk()) // a knowledge base the engine cannot read
        throw CDbException(CStatus(m_openStatus.GetCode(), "cannot read the knowledge base " +
                                                               strPath + ": " +
                                                               m_openStatus.GetMessage()));
    if (!bOpen) {
        m_openStatus =
            CDatabaseFile::Describe(pszPath, kind, bCreate, kApplicationId, kUserVersion);
        return false;
    }
    // From here on nothing else in the process may open the file.
    m_strHeld = sqlite3_db_filename(m_pDatabase, "main");
    CHeldFiles::Hold(m_strHeld);
    m_strPath = strPath;
    OpenCursor();
    return true;
}

void CSqliteStore::Close() {
    EndSeek();
    RollbackAddition();
    RollbackGroup();
    try {
        Flush();
    } catch (const CDbException&) {
        // Close reports nothing; the caller that cares has called Flush.
    }
    m_bBatched = false;
    for (sqlite3_stmt** ppStmt : {&m_pCursor, &m_pSampleCursor, &m_pContentCursor, &m_pFileCursor,
                                  &m_pHasLength, &m_pTableDef, &m_pVersion, &m_pAddDigest}) {
        sqlite3_finalize(*ppStmt);
        *ppStmt = nullptr;
    }
    for (auto& kept : m_kept)
        sqlite3_finalize(kept.second);
    m_kept.clear();
    m_pWalk = nullptr;
    m_pReadings.reset();
    m_pCheckpointer.reset();
    if (m_pDatabase)
        sqlite3_close_v2(m_pDatabase);
    m_pDatabase = nullptr;
    m_pWait.reset();
    m_strPath.clear();
    if (!m_strHeld.empty())
        CHeldFiles::Release(m_strHeld);
    m_strHeld.clear();
    m_nRecordCount = 0;
    m_bGroupCache = false;
}

// Step 1: an existing knowledge database, marked as one (so the engine may
// recover it), writable unless bReadOnly. A file that turns out to be
// anything else is closed again. The identity of the file opened is kept
// for EnsureStillTheBase.
bool CSqliteStore::OpenExisting(const char* pszPath, bool bReadOnly) {
    const int nFlags =
        (bReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(pszPath, &m_pDatabase, nFlags, CLogWriteVfs::Name()) != SQLITE_OK ||
        (!bReadOnly && sqlite3_db_readonly(m_pDatabase, "main") != 0)) {
        Close();
        return false;
    }
    struct stat st;
    if (GetFileOps().stat(pszPath, &st) != 0) {
        Close();
        return false;
    }
    m_nDevice = st.st_dev;
    m_nInode = st.st_ino;
    m_pWait = std::make_unique<CWriterWait>(m_pDatabase, sqlite3_db_filename(m_pDatabase, "main"));
    if (!IsKnowledgeDatabase()) {
        if (bReadOnly && sqlite3_errcode(m_pDatabase) != SQLITE_OK) // not merely another layout
            m_openStatus =
                CStatus::FromSqlite(sqlite3_extended_errcode(m_pDatabase),
                                    ReadOnlyTrouble(pszPath, sqlite3_errmsg(m_pDatabase)));
        Close();
        return false;
    }
    if (bReadOnly)
        return true; // read as it is: nothing is written, no checkpoints
    try {
        Configure();
        DefineCompanions();
        m_pReadings = CSqliteReadings::Define(m_pDatabase);
    } catch (const CDbException&) {
        Close();
        throw;
    }
    return true;
}

// Step 2: a new database where no file or a 0-byte file is, built whole in
// a temporary file and then put at the path, so an interruption never
// leaves a half-made database there.
CNewDatabaseFile::Outcome CSqliteStore::CreateNew(const char* pszPath, bool bEmpty) {
    CNewDatabaseFile file(pszPath, bEmpty);
    if (!file.Begin()) {
        m_openStatus = CStatus::FromErrno(errno, std::string("cannot make a new database there: ") +
                                                     std::strerror(errno));
        return CNewDatabaseFile::Failed;
    }
    if (!BuildNew(file.GetTemporaryPath().c_str()))
        return CNewDatabaseFile::Failed;
    const CNewDatabaseFile::Outcome outcome = file.Publish();
    if (outcome == CNewDatabaseFile::Failed)
        m_openStatus = CStatus::FromErrno(
            errno, std::string("cannot put the new database there: ") + std::strerror(errno));
    return outcome;
}

// The complete database in the (empty) file at the path: page size, table,
// indexes, digest table and mark in one transaction, then the WAL journal,
// and one read through it, which makes the log's index file as the base
// will need it: a folder without room for it fails the creation here,
// before anything is at the path. The file has no journal while it is
// built; it is not at its path yet.
bool CSqliteStore::BuildNew(const char* pszPath) {
    if (sqlite3_open_v2(pszPath, &m_pDatabase, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        CLogWriteVfs::Name()) != SQLITE_OK) {
        m_openStatus =
            CStatus::FromSqlite(m_pDatabase ? sqlite3_extended_errcode(m_pDatabase) : SQLITE_NOMEM,
                                std::string("cannot make a new database there: ") +
                                    (m_pDatabase ? sqlite3_errmsg(m_pDatabase) : "out of memory"));
        Close();
        return false;
    }
    try {
        Execute(("PRAGMA page_size = " + std::to_string(kPageSize)).c_str());
        Execute("PRAGMA journal_mode = OFF");
        Execute("BEGIN");
        DefineTable();
        for (const char* pszSql : kCompanionSql)
            Execute(pszSql);
        Execute(FingerprintIndexSql().c_str());
        for (const char* pszSql : CSqliteReadings::DefineStatements())
            Execute(pszSql);
        Execute("COMMIT");
        if (QueryText("PRAGMA journal_mode = WAL") != "wal")
            throw CDbException("no WAL journal");
        QueryInteger("SELECT count(*) FROM \"KnowFile\"");
    } catch (const CDbException& e) {
        m_openStatus =
            CStatus(e.GetStatus().GetCode(),
                    std::string("cannot make a new database there: ") + e.GetErrorMessage());
        Close();
        return false;
    }
    bool bClosed = sqlite3_close(m_pDatabase) == SQLITE_OK;
    m_pDatabase = nullptr;
    if (!bClosed)
        m_openStatus = CStatus(CStatus::Code::IoError,
                               "cannot make a new database there: it could not be closed");
    return bClosed;
}

void CSqliteStore::DefineTable() {
    Execute(CreateTableSql().c_str());
    Execute("CREATE INDEX \"FilesizeIdx\" ON \"KnowFile\" (\"Filesize\")");
    Execute(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    Execute(("PRAGMA user_version = " + std::to_string(kUserVersion)).c_str());
}

// The digest table and the fingerprint index, made in a new database and
// added to one made before them the first time it is opened for writing.
void CSqliteStore::DefineCompanions() {
    const std::string strIndexSql = FingerprintIndexSql();
    if (QueryInteger("SELECT count(*) FROM sqlite_schema WHERE name IN"
                     " ('KnowDigest', 'KnowDigestTie', 'FingerprintIdx', 'NameIdx')") == 4)
        return;
    Execute("BEGIN IMMEDIATE");
    try {
        for (const char* pszSql : kCompanionSql)
            Execute(pszSql);
        Execute(strIndexSql.c_str());
        Commit("COMMIT");
    } catch (const CDbException&) {
        sqlite3_exec(m_pDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void CSqliteStore::Configure() {
    Execute("PRAGMA journal_mode = WAL");
    Execute("PRAGMA synchronous = NORMAL");
    m_pCheckpointer = std::make_unique<CLogCheckpointer>(m_pDatabase, CLogWriteVfs::Name(),
                                                         kCheckpointPages, kCopyPages);
}

// Step 3: the cursors, the appender and the record count.
void CSqliteStore::OpenCursor() {
    m_pCursor = Prepare(SeekSql(false, false).c_str());
    m_pSampleCursor = Prepare(SeekSql(true, false).c_str());
    m_pContentCursor = Prepare(SeekSql(true, true).c_str());
    // A base opened without NameIdx finds a file through its content alone.
    m_pFileCursor = QueryInteger("SELECT count(*) FROM sqlite_schema WHERE type = 'index'"
                                 " AND name = 'NameIdx'") == 1
                        ? Prepare(SeekSql(true, true, true).c_str())
                        : nullptr;
    m_pHasLength = Prepare("SELECT 1 FROM \"KnowFile\" INDEXED BY \"FilesizeIdx\""
                           " WHERE \"Filesize\" = ?1 LIMIT 1");
    m_pTableDef = Prepare(InsertSql().c_str());
    m_pVersion = Prepare("PRAGMA data_version");
    m_pAddDigest = Prepare("INSERT OR REPLACE INTO \"KnowDigest\" (\"Record\", \"Sha256\")"
                           " VALUES (?1, ?2)");
    m_nDataVersion = QueryInteger("PRAGMA data_version");
    m_nRecordCount = QueryInteger("SELECT count(*) FROM \"KnowFile\"");
}

// The mark, the version, KnowFile's 54 columns in order and FilesizeIdx on
// "Filesize" alone. Any engine error (not a database at all) means no.
bool CSqliteStore::IsKnowledgeDatabase() {
    try {
        if (QueryInteger("PRAGMA application_id") != kApplicationId ||
            QueryInteger("PRAGMA user_version") != kUserVersion)
            return false;
        sqlite3_stmt* pStmt = Prepare("SELECT name, type FROM pragma_table_info('KnowFile')");
        int nColumn = 0;
        bool bSame = true;
        while (bSame && sqlite3_step(pStmt) == SQLITE_ROW) {
            const char* pszName = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0));
            const char* pszType = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 1));
            bSame = nColumn < CRecordLayout::ColumnCount && pszName && pszType &&
                    CRecordLayout::ColumnName(nColumn) == pszName &&
                    EqualIgnoringAsciiCase(ColumnType(nColumn), pszType);
            ++nColumn;
        }
        sqlite3_finalize(pStmt);
        if (!bSame || nColumn != CRecordLayout::ColumnCount)
            return false;
        return QueryInteger("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND"
                            " name = 'FilesizeIdx' AND tbl_name = 'KnowFile'") == 1 &&
               QueryInteger("SELECT count(*) FROM pragma_index_info('FilesizeIdx')") == 1 &&
               QueryInteger("SELECT count(*) FROM pragma_index_info('FilesizeIdx')"
                            " WHERE name = 'Filesize'") == 1;
    } catch (const CDbException&) {
        return false;
    }
}

void CSqliteStore::GatherAdditions() {
    m_pCheckpointer.reset(); // a batch's commit takes its own checkpoints
    Execute("PRAGMA synchronous = OFF");
    Execute(("PRAGMA cache_size = -" + std::to_string(kGatheringCacheKiB)).c_str());
    m_bBatched = true;
}

void CSqliteStore::Flush() {
    m_nGathered = 0;
    if (!m_pDatabase || sqlite3_get_autocommit(m_pDatabase))
        return; // no transaction open
    EndSeek();
    Commit("COMMIT");
}

void CSqliteStore::BeginAddition(const CFileFingerprint&) {
    RollbackAddition();
    if (m_bInGroup)
        return; // the group's transaction holds the file
    if (m_bBatched) {
        if (sqlite3_get_autocommit(m_pDatabase))
            ExecuteKept("BEGIN");
        ExecuteKept("SAVEPOINT \"Addition\"");
    } else {
        ExecuteKept("BEGIN IMMEDIATE");
    }
    m_bInAddition = true;
}

void CSqliteStore::CommitAddition() {
    EndSeek();
    if (m_bInGroup)
        return; // counted when the group is committed
    if (m_bBatched)
        ExecuteKept("RELEASE \"Addition\"");
    else
        Commit("COMMIT");
    m_bInAddition = false;
    m_nRecordCount += m_nPending;
    m_nPending = 0;
    if (m_bBatched && m_nGathered >= kBatchAdditions)
        Flush();
}

void CSqliteStore::RollbackAddition() {
    EndSeek();
    if (m_bInGroup)
        return; // the group is taken back whole, or not at all
    if (m_bInAddition) {
        const char* pszUndo =
            m_bBatched ? "ROLLBACK TO \"Addition\"; RELEASE \"Addition\"" : "ROLLBACK";
        sqlite3_exec(m_pDatabase, pszUndo, nullptr, nullptr, nullptr);
    }
    m_bInAddition = false;
    m_nPending = 0;
}

void CSqliteStore::BeginGroup(const std::vector<CFileFingerprint>&) {
    RollbackAddition();
    RollbackGroup();
    UseGroupCache();
    ExecuteKept("BEGIN IMMEDIATE");
    m_bInGroup = true;
}

// A gathering connection keeps its larger cache.
void CSqliteStore::UseGroupCache() {
    if (m_bGroupCache || m_bBatched)
        return;
    Execute(("PRAGMA cache_size = -" + std::to_string(kGroupCacheKiB)).c_str());
    m_bGroupCache = true;
}

void CSqliteStore::CommitGroup() {
    EndSeek();
    if (!m_bInGroup)
        return;
    try {
        Commit("COMMIT");
    } catch (const CDbException&) {
        RollbackGroup();
        throw;
    }
    m_bInGroup = false;
    m_nRecordCount += m_nPending;
    m_nPending = 0;
}

void CSqliteStore::RollbackGroup() {
    EndSeek();
    if (m_bInGroup && !sqlite3_get_autocommit(m_pDatabase))
        sqlite3_exec(m_pDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
    m_bInGroup = false;
    m_nPending = 0;
}

bool CSqliteStore::HasLength(int32_t nSize) {
    sqlite3_reset(m_pHasLength);
    sqlite3_bind_int(m_pHasLength, 1, nSize);
    int nRc = sqlite3_step(m_pHasLength);
    sqlite3_reset(m_pHasLength);
    if (nRc != SQLITE_ROW && nRc != SQLITE_DONE)
        Throw(nRc);
    return nRc == SQLITE_ROW;
}

// Starts a walk of the cursor that nMatch asks for, at the first record of
// the key's length that agrees with the key.
bool CSqliteStore::Seek(const CFileFingerprint& key, Match nMatch) {
    EndSeek();
    const bool bName = nMatch == Match::File && m_pFileCursor;
    m_pWalk = nMatch == Match::Length    ? m_pCursor
              : nMatch == Match::Samples ? m_pSampleCursor
              : bName                    ? m_pFileCursor
                                         : m_pContentCursor;
    if (nMatch != Match::Length)
        BindSamples(m_pWalk, key.GetSamples());
    for (int i = 0; nMatch >= Match::Fingerprint && i < CFileFingerprint::ChecksumCount; ++i)
        sqlite3_bind_int64(m_pWalk, 1 + CRecordLayout::FirstChecksum + i,
                           int64_t(uint32_t(key.GetChecksums()[i])));
    sqlite3_bind_int(m_pWalk, 1, key.GetSize());
    if (bName)
        sqlite3_bind_text(m_pWalk, 2, key.GetName().data(), int(key.GetName().size()),
                          SQLITE_TRANSIENT);
    return MoveNext();
}

void CSqliteStore::BindSamples(sqlite3_stmt* pCursor, const uint8_t* pSamples) {
    sqlite3_reset(pCursor);
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i)
        sqlite3_bind_int(pCursor, 1 + CRecordLayout::FirstSample + i, pSamples[i]);
}

void CSqliteStore::Read(CFileFingerprint& fp, int64_t& nRecord) {
    ReadRecord(m_pWalk, fp);
    nRecord = sqlite3_column_int64(m_pWalk, kRecordColumn);
}

bool CSqliteStore::MoveNext() {
    if (!m_pWalk)
        return false;
    int nRc = sqlite3_step(m_pWalk);
    if (nRc != SQLITE_ROW && nRc != SQLITE_DONE)
        Throw(nRc);
    return nRc == SQLITE_ROW;
}

void CSqliteStore::EndSeek() {
    if (m_pWalk)
        sqlite3_reset(m_pWalk);
    m_pWalk = nullptr;
}

void CSqliteStore::Append(const CFileFingerprint& fp) {
    sqlite3_reset(m_pTableDef);
    const std::string& strName = fp.GetName();
    sqlite3_bind_text(m_pTableDef, 1, strName.data(), int(strName.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(m_pTableDef, 2, fp.GetSize());
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i)
        sqlite3_bind_int(m_pTableDef, 1 + CRecordLayout::FirstSample + i, fp.GetSamples()[i]);
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        sqlite3_bind_int(m_pTableDef, 1 + CRecordLayout::FirstChecksum + i, fp.GetChecksums()[i]);
    Step(m_pTableDef);
    if (fp.HasDigest())
        StoreDigest(sqlite3_last_insert_rowid(m_pDatabase), fp);
    ++m_nPending;
    if (m_bBatched)
        ++m_nGathered;
}

int64_t CSqliteStore::LastAppended() {
    return m_pDatabase ? sqlite3_last_insert_rowid(m_pDatabase) : 0;
}

void CSqliteStore::ForEachReading(
    const std::string& strMachine, const std::string& strFolder,
    const std::function<void(const std::string&, const CFileReading&)>& visit) {
    if (m_pReadings)
        m_pReadings->ForEach(strMachine, strFolder, visit);
}

void CSqliteStore::StoreReadings(
    const std::string& strMachine,
    const std::vector<std::pair<std::string, CFileReading>>& readings) {
    if (m_pReadings)
        m_pReadings->Store(strMachine, readings, sqlite3_get_autocommit(m_pDatabase) == 0);
}

void CSqliteStore::StoreDigest(int64_t nRecord, const CFileFingerprint& fp) {
    sqlite3_reset(m_pAddDigest);
    sqlite3_bind_int64(m_pAddDigest, 1, nRecord);
    sqlite3_bind_blob(m_pAddDigest, 2, fp.GetDigest(), CFileFingerprint::DigestBytes,
                      SQLITE_TRANSIENT);
    Step(m_pAddDigest);
}

// Every commit of the base goes through here, so that what it commits goes
// into the base the run opened and into no other file.
void CSqliteStore::Commit(const char* pszSql) {
    EnsureStillTheBase();
    ExecuteKept(pszSql);
}

// The path the base was opened by still names the file open here. When the
// file was replaced (a rename over it) or removed, the open transaction is
// rolled back, the store closes without copying its log into any file but
// its own and without leaving the log beside a file that is not its own,
// and the run is told.
void CSqliteStore::EnsureStillTheBase() {
    if (m_strPath.empty() || NamesFile(m_strPath, m_nDevice, m_nInode))
        return;
    const std::string strPath = m_strPath;
    Abandon();
    throw CDbException("the knowledge base " + strPath +
                       " was replaced or removed during the run; nothing more was added");
}

void CSqliteStore::Abandon() {
    EndSeek();
    if (!sqlite3_get_autocommit(m_pDatabase))
        sqlite3_exec(m_pDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
    m_bInAddition = false;
    m_nPending = 0;
    m_pCheckpointer.reset();
    if (!NamesFile(m_strHeld, m_nDevice, m_nInode)) {
        // The log's name stands beside another file now, or beside none.
        // What the log holds goes back into the file open here, wherever
        // it went, and the log goes with the connection.
        sqlite3_wal_checkpoint_v2(m_pDatabase, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        sqlite3_db_config(m_pDatabase, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        RemoveOwnSideFiles(m_strHeld);
    }
    m_strPath.clear();
    Close();
}

// Runs a statement that returns no rows and resets it; throws on failure.
void CSqliteStore::Step(sqlite3_stmt* pStmt) {
    int nRc = sqlite3_step(pStmt);
    sqlite3_reset(pStmt);
    if (nRc != SQLITE_DONE)
        Throw(nRc);
}

int64_t CSqliteStore::CountRecords() {
    int nRc = sqlite3_step(m_pVersion);
    if (nRc != SQLITE_ROW) {
        sqlite3_reset(m_pVersion);
        Throw(nRc);
    }
    int64_t nVersion = sqlite3_column_int64(m_pVersion, 0);
    sqlite3_reset(m_pVersion);
    if (nVersion != m_nDataVersion) { // another connection changed the file
        m_nRecordCount = QueryInteger("SELECT count(*) FROM \"KnowFile\"");
        m_nDataVersion = nVersion;
    }
    return m_nRecordCount;
}

void CSqliteStore::ForEachRecord(const std::function<bool(const CFileFingerprint&)>& visit) {
    sqlite3_stmt* pStmt = Prepare(ScanSql().c_str());
    CFileFingerprint fp;
    int nRc;
    try {
        while ((nRc = sqlite3_step(pStmt)) == SQLITE_ROW) {
            ReadRecord(pStmt, fp);
            if (!visit(fp)) {
                nRc = SQLITE_DONE;
                break;
            }
        }
    } catch (...) {
        sqlite3_finalize(pStmt);
        throw;
    }
    sqlite3_finalize(pStmt);
    if (nRc != SQLITE_DONE)
        Throw(nRc);
}

std::string CSqliteStore::GetIdentity() {
    return std::to_string(m_nDevice) + ":" + std::to_string(m_nInode);
}

int64_t CSqliteStore::QueryInteger(const char* pszSql) {
    sqlite3_stmt* pStmt = Prepare(pszSql);
    int nRc = sqlite3_step(pStmt);
    int64_t nValue = nRc == SQLITE_ROW ? sqlite3_column_int64(pStmt, 0) : 0;
    sqlite3_finalize(pStmt);
    if (nRc != SQLITE_ROW && nRc != SQLITE_DONE)
        Throw(nRc);
    return nValue;
}

std::string CSqliteStore::QueryText(const char* pszSql) {
    sqlite3_stmt* pStmt = Prepare(pszSql);
    int nRc = sqlite3_step(pStmt);
    const unsigned char* pszText = nRc == SQLITE_ROW ? sqlite3_column_text(pStmt, 0) : nullptr;
    std::string strValue = pszText ? reinterpret_cast<const char*>(pszText) : "";
    sqlite3_finalize(pStmt);
    if (nRc != SQLITE_ROW && nRc != SQLITE_DONE)
        Throw(nRc);
    return strValue;
}

// The same for the statements of every addition, prepared once per open.
void CSqliteStore::ExecuteKept(const char* pszSql) {
    sqlite3_stmt*& pStmt = m_kept[pszSql];
    if (!pStmt)
        pStmt = Prepare(pszSql);
    Step(pStmt);
}

void CSqliteStore::Execute(const char* pszSql) {
    sqlite3_stmt* pStmt = Prepare(pszSql);
    int nRc;
    while ((nRc = sqlite3_step(pStmt)) == SQLITE_ROW) {
    }
    sqlite3_finalize(pStmt);
    if (nRc != SQLITE_DONE)
        Throw(nRc);
}

sqlite3_stmt* CSqliteStore::Prepare(const char* pszSql) {
    sqlite3_stmt* pStmt = nullptr;
    int nRc =
        sqlite3_prepare_v3(m_pDatabase, pszSql, -1, SQLITE_PREPARE_PERSISTENT, &pStmt, nullptr);
    if (nRc != SQLITE_OK) {
        sqlite3_finalize(pStmt);
        Throw(nRc);
    }
    return pStmt;
}

void CSqliteStore::Throw(int nRetCode) {
    if (!m_pDatabase)
        throw CDbException(CStatus::FromSqlite(nRetCode, sqlite3_errstr(nRetCode)));
    throw CDbException(CStatus::FromSqlite(nRetCode, sqlite3_errmsg(m_pDatabase)));
}
