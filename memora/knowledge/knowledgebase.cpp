// CKnowledgeBase: the knowledge database over the SQLite C API.
//
// Opening takes three steps: open an existing knowledge database, else
// create a new one (only where no file or a 0-byte file is), then prepare the
// cursors. Every statement is prepared once with bound parameters; names are
// never spliced into SQL. Every addition is one write transaction (the test
// "stored already" and the insertion together), committed at once. A lookup
// holds its read transaction only while it walks the records of one length.
// A batched base instead opens a transaction at its first addition and
// commits it every kBatchAdditions additions, at Flush and at Close, never
// syncing; each addition is then a savepoint inside it, and lookups see the
// additions not committed yet.
//
// Many records may share one length. The walks therefore hand the engine
// what a record must hold besides its length (the samples of the file
// looked up; the samples and checksums of a fingerprint being added), and
// FingerprintIdx leads the engine straight to the records whose indexed
// sample bytes agree, still in (Filesize, rowid) order. The records that
// remain are compared in full as before, digest included where the record
// has one, and the file looked up is read once for all of them. The page
// cache is sized for the database, so repeated lookups stay in memory.
#include "memora/knowledge/knowledgebase.h"

#include "memora/knowledge/databasefile.h"
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/heldfiles.h"
#include "memora/knowledge/lazyfingerprint.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const int32_t kApplicationId = 0x4D4B4E57; // "MKNW": marks a knowledge database
const int kUserVersion = 1;                // layout version of KnowFile
const int kBusyTimeoutMs = 5000;           // wait this long for another writer
const int kPageSize = 1024;                // small pages: an addition writes little to the WAL
const int kCheckpointPages = 16384;        // WAL pages between checkpoints (16 MB)
const int32_t kBatchAdditions = 20000;     // additions per transaction when batched
const int kColumnCount = 54;               // Filename, Filesize, 42 samples, 10 checksums
const int kFirstSample = 2;                // column of Sample00
const int kFirstChecksum = kFirstSample + CFileFingerprint::SampleBytes; // column of Checksum00
const int kRecordColumn = kColumnCount;         // a walk's rowid, after the 54 columns
const int kDigestColumn = kColumnCount + 1;     // a walk's digest, or NULL
const int64_t kCacheFloorBytes = 64LL << 20;    // page cache at least this large
const int64_t kCacheCeilingBytes = 512LL << 20; // and at most this large
const int kCacheResizeEvery = 8192;             // additions between resizes of the cache
// The byte of each sample that the fingerprint index holds: the first byte
// of each of the twelve samples, so the index sees the whole file.
const int kIndexedSamples[CFileFingerprint::SampleCount] = {0,  1,  3,  6,  10, 15,
                                                            21, 27, 32, 36, 39, 41};

struct CColumn {
    std::string strName; // column name
    const char* pszType; // declared type
};

std::vector<CColumn> MakeColumns() {
    std::vector<CColumn> columns = {{"Filename", "TEXT"}, {"Filesize", "INTEGER"}};
    char szName[16];
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i) {
        std::snprintf(szName, sizeof szName, "Sample%02d", i);
        columns.push_back({szName, "INTEGER"});
    }
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i) {
        std::snprintf(szName, sizeof szName, "Checksum%02d", i);
        columns.push_back({szName, "INTEGER"});
    }
    return columns;
}

const std::vector<CColumn>& Columns() {
    static const std::vector<CColumn> columns = MakeColumns();
    return columns;
}

// "Filename", "Filesize", ... in table order.
std::string ColumnList() {
    std::string strList;
    for (const CColumn& column : Columns())
        strList += (strList.empty() ? "\"" : ", \"") + column.strName + "\"";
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
};

std::string CreateTableSql() {
    std::string strSql = "CREATE TABLE \"KnowFile\" (";
    bool bFirst = true;
    for (const CColumn& column : Columns()) {
        strSql += (bFirst ? "\"" : ", \"") + column.strName + "\" " + column.pszType;
        bFirst = false;
    }
    return strSql + ")";
}

std::string InsertSql() {
    std::string strSql = "INSERT INTO \"KnowFile\" (" + ColumnList() + ") VALUES (";
    for (int i = 1; i <= kColumnCount; ++i)
        strSql += (i == 1 ? "?" : ", ?") + std::to_string(i);
    return strSql + ")";
}

// The seek "=" on FilesizeIdx, in (Filesize, rowid) order. With bSamples
// the records must also hold the samples bound to ?2 to ?43, with
// bChecksums the checksums bound to ?44 to ?53: the engine then passes over
// the records that cannot match without handing them out. Each term takes
// the value as ReadRecord does (the low 8 bits of a sample, the low 32 bits
// of a checksum), so it drops only records the comparison would refuse.
std::string SeekSql(bool bSamples, bool bChecksums) {
    std::string strWhere = "\"Filesize\" = ?1";
    char szTerm[64];
    for (int i = 0; bSamples && i < CFileFingerprint::SampleBytes; ++i) {
        std::snprintf(szTerm, sizeof szTerm, " AND (\"Sample%02d\" & 255) = ?%d", i,
                      1 + kFirstSample + i);
        strWhere += szTerm;
    }
    for (int i = 0; bChecksums && i < CFileFingerprint::ChecksumCount; ++i) {
        std::snprintf(szTerm, sizeof szTerm, " AND (\"Checksum%02d\" & 4294967295) = ?%d", i,
                      1 + kFirstChecksum + i);
        strWhere += szTerm;
    }
    const char* pszIndex = bSamples ? "FingerprintIdx" : "FilesizeIdx";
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
    char szTerm[32];
    for (int nSample : kIndexedSamples) {
        std::snprintf(szTerm, sizeof szTerm, ", (\"Sample%02d\" & 255)", nSample);
        strSql += szTerm;
    }
    return strSql + ")";
}

bool EqualIgnoringAsciiCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char ca = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
        char cb = (*b >= 'A' && *b <= 'Z') ? char(*b - 'A' + 'a') : *b;
        if (ca != cb)
            return false;
        if (!ca)
            return true;
    }
}

// Loads the 54 columns of the statement's current row into fp, by position.
void ReadRecord(sqlite3_stmt* pStmt, CFileFingerprint& fp) {
    const unsigned char* pszName = sqlite3_column_text(pStmt, 0);
    fp.SetName(pszName ? reinterpret_cast<const char*>(pszName) : "");
    fp.SetSize(sqlite3_column_int(pStmt, 1));
    uint8_t bySamples[CFileFingerprint::SampleBytes];
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i)
        bySamples[i] = uint8_t(sqlite3_column_int(pStmt, kFirstSample + i) & 0xFF);
    fp.SetSamples(bySamples);
    int32_t nChecksums[CFileFingerprint::ChecksumCount];
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        nChecksums[i] = int32_t(sqlite3_column_int(pStmt, kFirstChecksum + i));
    fp.SetChecksums(nChecksums);
    const void* pDigest = sqlite3_column_blob(pStmt, kDigestColumn);
    const bool bDigest =
        pDigest && sqlite3_column_bytes(pStmt, kDigestColumn) == CFileFingerprint::DigestBytes;
    fp.SetDigest(bDigest ? static_cast<const uint8_t*>(pDigest) : nullptr);
}

// The size of the page cache for a database file of nBytes.
int64_t CacheBytes(int64_t nBytes) {
    return std::clamp(nBytes + nBytes / 4, kCacheFloorBytes, kCacheCeilingBytes);
}

// A file opened through the file operations for one lookup, closed however
// the lookup ends. A null path or a file that cannot be opened gives -1.
class COpenFile {
public:
    explicit COpenFile(const char* pszPath) : m_hFile(pszPath ? GetFileOps().open(pszPath) : -1) {}
    ~COpenFile() {
        if (m_hFile >= 0)
            GetFileOps().close(m_hFile);
    }
    COpenFile(const COpenFile&) = delete;
    COpenFile& operator=(const COpenFile&) = delete;

    int Handle() const { return m_hFile; }

private:
    int m_hFile; // the handle, or -1
};

} // namespace

// Ends a walk of the cursor however the walk leaves, so no read
// transaction stays open behind the caller's back.
class CSeekScope {
public:
    explicit CSeekScope(CKnowledgeBase& base) : m_base(base) {}
    ~CSeekScope() { m_base.EndSeek(); }
    CSeekScope(const CSeekScope&) = delete;
    CSeekScope& operator=(const CSeekScope&) = delete;

private:
    CKnowledgeBase& m_base; // the base whose cursor walks
};

// One write transaction, taken at once (BEGIN IMMEDIATE) so that what it
// reads cannot change before it writes; rolled back unless committed.
// In a batched base it is a savepoint inside the batch's transaction.
class CTransaction {
public:
    explicit CTransaction(CKnowledgeBase& base) : m_base(base), m_bOpen(false) {
        if (m_base.m_bBatched) {
            m_base.BeginBatch();
            m_base.Execute("SAVEPOINT \"Addition\"");
        } else {
            m_base.Execute("BEGIN IMMEDIATE");
        }
        m_bOpen = true;
    }
    ~CTransaction() {
        if (m_bOpen) {
            m_base.EndSeek();
            const char* pszUndo =
                m_base.m_bBatched ? "ROLLBACK TO \"Addition\"; RELEASE \"Addition\"" : "ROLLBACK";
            sqlite3_exec(m_base.m_pDatabase, pszUndo, nullptr, nullptr, nullptr);
        }
    }
    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;

    void Commit() {
        m_base.EndSeek();
        m_base.Execute(m_base.m_bBatched ? "RELEASE \"Addition\"" : "COMMIT");
        m_bOpen = false;
    }

private:
    CKnowledgeBase& m_base; // the base written to
    bool m_bOpen;           // BEGIN ran and no COMMIT yet
};

CKnowledgeBase::CKnowledgeBase()
    : m_pDatabase(nullptr), m_pTableDef(nullptr), m_pCursor(nullptr), m_pSampleCursor(nullptr),
      m_pContentCursor(nullptr), m_pWalk(nullptr), m_pVersion(nullptr), m_pAddDigest(nullptr),
      m_bOnRecord(false), m_nDataVersion(0), m_nRecordCount(0), m_nCurrentRecord(0),
      m_nAdditions(0), m_bBatched(false), m_nGathered(0) {}

CKnowledgeBase::~CKnowledgeBase() {
    Close();
}

bool CKnowledgeBase::Open(const char* pszPath, bool bCreate, Durability durability) {
    Close();
    if (!pszPath || !*pszPath)
        return false;
    CDatabaseFile::Kind kind = CDatabaseFile::Inspect(pszPath, kApplicationId, kUserVersion);
    if ((kind == CDatabaseFile::Missing || kind == CDatabaseFile::Empty) && bCreate) {
        CNewDatabaseFile::Outcome outcome = CreateNew(pszPath, kind == CDatabaseFile::Empty);
        if (outcome == CNewDatabaseFile::Failed)
            return false;
        // Made here, or made meanwhile by another run: open what is there.
        kind = CDatabaseFile::Inspect(pszPath, kApplicationId, kUserVersion);
    }
    if (kind != CDatabaseFile::Marked || !OpenExisting(pszPath))
        return false;
    // From here on nothing else in the process may open the file.
    m_strHeld = sqlite3_db_filename(m_pDatabase, "main");
    CHeldFiles::Hold(m_strHeld);
    OpenCursor();
    if (durability == Durability::Batched) {
        Execute("PRAGMA synchronous = OFF");
        m_bBatched = true;
    }
    return true;
}

void CKnowledgeBase::Flush() {
    m_nGathered = 0;
    if (!m_pDatabase || sqlite3_get_autocommit(m_pDatabase))
        return; // no transaction open
    EndSeek();
    Execute("COMMIT");
}

// Opens the batch transaction before the first addition of a batch.
void CKnowledgeBase::BeginBatch() {
    if (m_bBatched && sqlite3_get_autocommit(m_pDatabase))
        Execute("BEGIN");
}

void CKnowledgeBase::Close() {
    EndSeek();
    try {
        Flush();
    } catch (const CDbException&) {
        // Close reports nothing; the caller that cares has called Flush.
    }
    m_bBatched = false;
    m_nGathered = 0;
    for (sqlite3_stmt** ppCursor : {&m_pCursor, &m_pSampleCursor, &m_pContentCursor}) {
        sqlite3_finalize(*ppCursor);
        *ppCursor = nullptr;
    }
    m_pWalk = nullptr;
    sqlite3_finalize(m_pTableDef);
    m_pTableDef = nullptr;
    sqlite3_finalize(m_pVersion);
    m_pVersion = nullptr;
    sqlite3_finalize(m_pAddDigest);
    m_pAddDigest = nullptr;
    if (m_pDatabase)
        sqlite3_close_v2(m_pDatabase);
    m_pDatabase = nullptr;
    if (!m_strHeld.empty())
        CHeldFiles::Release(m_strHeld);
    m_strHeld.clear();
    m_nRecordCount = 0;
}

// Step 1: an existing, writable knowledge database, marked as one (so the
// engine may recover it). A file that turns out to be anything else is
// closed again.
bool CKnowledgeBase::OpenExisting(const char* pszPath) {
    if (sqlite3_open_v2(pszPath, &m_pDatabase, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_db_readonly(m_pDatabase, "main") != 0) {
        Close();
        return false;
    }
    sqlite3_busy_timeout(m_pDatabase, kBusyTimeoutMs);
    if (!IsKnowledgeDatabase()) {
        Close();
        return false;
    }
    try {
        Configure();
        DefineCompanions();
    } catch (const CDbException&) {
        Close();
        throw;
    }
    return true;
}

// Step 2: a new database where no file or a 0-byte file is, built whole in
// a temporary file and then put at the path, so an interruption never
// leaves a half-made database there.
CNewDatabaseFile::Outcome CKnowledgeBase::CreateNew(const char* pszPath, bool bEmpty) {
    CNewDatabaseFile file(pszPath, bEmpty);
    if (!file.Begin() || !BuildNew(file.GetTemporaryPath().c_str()))
        return CNewDatabaseFile::Failed;
    return file.Publish();
}

// The complete database in the (empty) file at the path: page size, table,
// indexes, digest table and mark in one transaction, then the WAL journal.
// The file has no journal while it is built; it is not at its path yet.
bool CKnowledgeBase::BuildNew(const char* pszPath) {
    if (sqlite3_open_v2(pszPath, &m_pDatabase, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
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
        Execute("COMMIT");
        if (QueryText("PRAGMA journal_mode = WAL") != "wal")
            throw CDbException(SQLITE_CANTOPEN, "no WAL journal");
    } catch (const CDbException&) {
        Close();
        return false;
    }
    bool bClosed = sqlite3_close(m_pDatabase) == SQLITE_OK;
    m_pDatabase = nullptr;
    return bClosed;
}

void CKnowledgeBase::DefineTable() {
    Execute(CreateTableSql().c_str());
    Execute("CREATE INDEX \"FilesizeIdx\" ON \"KnowFile\" (\"Filesize\")");
    Execute(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    Execute(("PRAGMA user_version = " + std::to_string(kUserVersion)).c_str());
}

// The digest table and the fingerprint index, made in a new database and
// added to one made before them the first time it is opened for writing.
void CKnowledgeBase::DefineCompanions() {
    const std::string strIndexSql = FingerprintIndexSql();
    if (QueryInteger("SELECT count(*) FROM sqlite_schema WHERE name IN"
                     " ('KnowDigest', 'KnowDigestTie', 'FingerprintIdx')") == 3)
        return;
    CTransaction transaction(*this);
    for (const char* pszSql : kCompanionSql)
        Execute(pszSql);
    Execute(strIndexSql.c_str());
    transaction.Commit();
}

// A page cache that holds the whole database (within bounds), so lookups
// among many records of one length do not read the same pages again.
void CKnowledgeBase::ResizeCache() {
    const int64_t nBytes =
        QueryInteger("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size");
    const int64_t nKiB = CacheBytes(nBytes) / 1024;
    Execute(("PRAGMA cache_size = -" + std::to_string(nKiB)).c_str());
}

void CKnowledgeBase::Configure() {
    Execute("PRAGMA journal_mode = WAL");
    Execute("PRAGMA synchronous = NORMAL");
    Execute(("PRAGMA wal_autocheckpoint = " + std::to_string(kCheckpointPages)).c_str());
}

// Step 3: the cursors, the appender and the record count.
void CKnowledgeBase::OpenCursor() {
    m_pCursor = Prepare(SeekSql(false, false).c_str());
    m_pSampleCursor = Prepare(SeekSql(true, false).c_str());
    m_pContentCursor = Prepare(SeekSql(true, true).c_str());
    m_pTableDef = Prepare(InsertSql().c_str());
    m_pVersion = Prepare("PRAGMA data_version");
    m_pAddDigest = Prepare("INSERT OR REPLACE INTO \"KnowDigest\" (\"Record\", \"Sha256\")"
                           " VALUES (?1, ?2)");
    ResizeCache();
    m_nDataVersion = QueryInteger("PRAGMA data_version");
    int64_t nCount = QueryInteger("SELECT count(*) FROM \"KnowFile\"");
    m_nRecordCount = int32_t(std::min<int64_t>(nCount, std::numeric_limits<int32_t>::max()));
}

// The mark, the version, KnowFile's 54 columns in order and FilesizeIdx on
// "Filesize" alone. Any engine error (not a database at all) means no.
bool CKnowledgeBase::IsKnowledgeDatabase() {
    try {
        if (QueryInteger("PRAGMA application_id") != kApplicationId ||
            QueryInteger("PRAGMA user_version") != kUserVersion)
            return false;
        sqlite3_stmt* pStmt = Prepare("SELECT name, type FROM pragma_table_info('KnowFile')");
        size_t nColumn = 0;
        bool bSame = true;
        while (bSame && sqlite3_step(pStmt) == SQLITE_ROW) {
            const char* pszName = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0));
            const char* pszType = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 1));
            bSame = nColumn < Columns().size() && pszName && pszType &&
                    Columns()[nColumn].strName == pszName &&
                    EqualIgnoringAsciiCase(Columns()[nColumn].pszType, pszType);
            ++nColumn;
        }
        sqlite3_finalize(pStmt);
        if (!bSame || nColumn != Columns().size())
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

bool CKnowledgeBase::AddPath(const char* pszPath) {
    if (!pszPath || !*pszPath)
        return false;
    CFileFingerprint fp;
    fp.ComputeFromPath(pszPath);
    if (!fp.IsValid())
        return false;
    return AddFingerprint(fp);
}

// The test "stored already" and the insertion form one write transaction,
// so two runs adding the same file at once store it once. A record stored
// without a digest that this fingerprint matches is given its digest.
bool CKnowledgeBase::AddFingerprint(const CFileFingerprint& fp) {
    if (!IsOpen() || !fp.IsValid()) // an invalid fingerprint is never stored
        return false;
    const CFileFingerprint added = fp; // fp may be the current record itself
    CTransaction transaction(*this);
    m_current = added;
    if (ContainsSame(added)) {
        if (!m_current.HasDigest() && added.HasDigest())
            StoreDigest(m_nCurrentRecord, added);
        transaction.Commit();
        return true;
    }
    m_current = added;
    WriteCurrent();
    Step(m_pTableDef);
    if (added.HasDigest())
        StoreDigest(sqlite3_last_insert_rowid(m_pDatabase), added);
    transaction.Commit();
    if (m_nRecordCount < std::numeric_limits<int32_t>::max())
        ++m_nRecordCount;
    if (++m_nAdditions % kCacheResizeEvery == 0)
        ResizeCache();
    if (m_bBatched && ++m_nGathered >= kBatchAdditions)
        Flush();
    return true;
}

void CKnowledgeBase::StoreDigest(int64_t nRecord, const CFileFingerprint& fp) {
    sqlite3_reset(m_pAddDigest);
    sqlite3_bind_int64(m_pAddDigest, 1, nRecord);
    sqlite3_bind_blob(m_pAddDigest, 2, fp.GetDigest(), CFileFingerprint::DigestBytes,
                      SQLITE_TRANSIENT);
    Step(m_pAddDigest);
}

// Runs a statement that returns no rows and resets it; throws on failure.
void CKnowledgeBase::Step(sqlite3_stmt* pStmt) {
    int nRc = sqlite3_step(pStmt);
    sqlite3_reset(pStmt);
    if (nRc != SQLITE_DONE)
        Throw(nRc);
}

bool CKnowledgeBase::ContainsSame(const CFileFingerprint& fp) {
    if (!fp.IsValid() || !IsOpen())
        return false;
    const CFileFingerprint wanted = fp;
    CSeekScope scope(*this);
    if (!SeekContent(wanted))
        return false;
    ReadCurrent();
    while (m_current.GetSize() == wanted.GetSize()) {
        if (m_current.SameFile(wanted))
            return true;
        if (!MoveNext())
            break;
        ReadCurrent();
    }
    return false;
}

bool CKnowledgeBase::FindContent(const char* pszPath, int32_t nSize,
                                 const std::function<bool(const CFileFingerprint&)>& accept) {
    if (nSize <= 0 || !IsOpen())
        return false;
    CSeekScope scope(*this);
    if (!SeekEqual(nSize))
        return false; // no record of that length: the file is not even opened
    // The file's pieces are read once for all records of the length: its
    // length and samples now, its blocks as the comparisons reach them.
    COpenFile file(pszPath);
    CLazyFingerprint fresh(file.Handle());
    const uint8_t* pSamples = fresh.GetSize() == nSize ? fresh.GetSamples() : nullptr;
    if (!pSamples || !SeekSamples(nSize, pSamples))
        return false;
    ReadCurrent();
    while (m_current.GetSize() == nSize) {
        if (fresh.Matches(m_current) && (!accept || accept(m_current)))
            return true;
        if (!MoveNext())
            break;
        ReadCurrent();
    }
    return false;
}

bool CKnowledgeBase::FindFingerprint(const CFileFingerprint& fp) {
    if (!fp.IsValid() || !IsOpen())
        return false;
    const CFileFingerprint wanted = fp; // fp may be the current record itself
    CSeekScope scope(*this);
    if (!SeekContent(wanted))
        return false;
    ReadCurrent();
    while (m_current.GetSize() == wanted.GetSize()) {
        if (m_current.SameContent(wanted))
            return true;
        if (!MoveNext())
            break;
        ReadCurrent();
    }
    return false;
}

bool CKnowledgeBase::IsKnown(const char* pszPath) {
    if (!pszPath || !*pszPath)
        return false;
    int32_t nSize = m_current.ReadSizeOfPath(pszPath);
    return FindContent(pszPath, nSize);
}

int32_t CKnowledgeBase::GetRecordCount() {
    if (!IsOpen())
        return 0;
    int nRc = sqlite3_step(m_pVersion);
    if (nRc != SQLITE_ROW) {
        sqlite3_reset(m_pVersion);
        Throw(nRc);
    }
    int64_t nVersion = sqlite3_column_int64(m_pVersion, 0);
    sqlite3_reset(m_pVersion);
    if (nVersion != m_nDataVersion) { // another connection changed the file
        int64_t nCount = QueryInteger("SELECT count(*) FROM \"KnowFile\"");
        m_nRecordCount = int32_t(std::min<int64_t>(nCount, std::numeric_limits<int32_t>::max()));
        m_nDataVersion = nVersion;
    }
    return m_nRecordCount;
}

void CKnowledgeBase::ForEachRecord(const std::function<bool(const CFileFingerprint&)>& visit) {
    if (!IsOpen())
        return;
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

bool CKnowledgeBase::SeekEqual(int32_t nSize) {
    return Seek(m_pCursor, nSize);
}

bool CKnowledgeBase::SeekSamples(int32_t nSize, const uint8_t* pSamples) {
    BindSamples(m_pSampleCursor, pSamples);
    return Seek(m_pSampleCursor, nSize);
}

bool CKnowledgeBase::SeekContent(const CFileFingerprint& fp) {
    BindSamples(m_pContentCursor, fp.GetSamples());
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        sqlite3_bind_int64(m_pContentCursor, 1 + kFirstChecksum + i,
                           int64_t(uint32_t(fp.GetChecksums()[i])));
    return Seek(m_pContentCursor, fp.GetSize());
}

void CKnowledgeBase::BindSamples(sqlite3_stmt* pCursor, const uint8_t* pSamples) {
    sqlite3_reset(pCursor);
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i)
        sqlite3_bind_int(pCursor, 1 + kFirstSample + i, pSamples[i]);
}

// Starts a walk of pCursor at the first record of the length; the walk's
// other parameters are bound already.
bool CKnowledgeBase::Seek(sqlite3_stmt* pCursor, int32_t nSize) {
    EndSeek();
    m_pWalk = pCursor;
    sqlite3_bind_int(m_pWalk, 1, nSize);
    return MoveNext();
}

bool CKnowledgeBase::MoveNext() {
    int nRc = sqlite3_step(m_pWalk);
    m_bOnRecord = nRc == SQLITE_ROW;
    if (nRc != SQLITE_ROW && nRc != SQLITE_DONE)
        Throw(nRc);
    return m_bOnRecord;
}

void CKnowledgeBase::EndSeek() {
    if (m_pWalk)
        sqlite3_reset(m_pWalk);
    m_pWalk = nullptr;
    m_bOnRecord = false;
}

void CKnowledgeBase::ReadCurrent() {
    ReadRecord(m_pWalk, m_current);
    m_nCurrentRecord = sqlite3_column_int64(m_pWalk, kRecordColumn);
}

void CKnowledgeBase::WriteCurrent() {
    sqlite3_reset(m_pTableDef);
    const std::string& strName = m_current.GetName();
    sqlite3_bind_text(m_pTableDef, 1, strName.data(), int(strName.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(m_pTableDef, 2, m_current.GetSize());
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i)
        sqlite3_bind_int(m_pTableDef, 1 + kFirstSample + i, m_current.GetSamples()[i]);
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        sqlite3_bind_int(m_pTableDef, 1 + kFirstChecksum + i, m_current.GetChecksums()[i]);
}

int64_t CKnowledgeBase::QueryInteger(const char* pszSql) {
    sqlite3_stmt* pStmt = Prepare(pszSql);
    int nRc = sqlite3_step(pStmt);
    int64_t nValue = nRc == SQLITE_ROW ? sqlite3_column_int64(pStmt, 0) : 0;
    sqlite3_finalize(pStmt);
    if (nRc != SQLITE_ROW && nRc != SQLITE_DONE)
        Throw(nRc);
    return nValue;
}

std::string CKnowledgeBase::QueryText(const char* pszSql) {
    sqlite3_stmt* pStmt = Prepare(pszSql);
    int nRc = sqlite3_step(pStmt);
    const unsigned char* pszText = nRc == SQLITE_ROW ? sqlite3_column_text(pStmt, 0) : nullptr;
    std::string strValue = pszText ? reinterpret_cast<const char*>(pszText) : "";
    sqlite3_finalize(pStmt);
    if (nRc != SQLITE_ROW && nRc != SQLITE_DONE)
        Throw(nRc);
    return strValue;
}

void CKnowledgeBase::Execute(const char* pszSql) {
    sqlite3_stmt* pStmt = Prepare(pszSql);
    int nRc;
    while ((nRc = sqlite3_step(pStmt)) == SQLITE_ROW) {
    }
    sqlite3_finalize(pStmt);
    if (nRc != SQLITE_DONE)
        Throw(nRc);
}

sqlite3_stmt* CKnowledgeBase::Prepare(const char* pszSql) {
    sqlite3_stmt* pStmt = nullptr;
    int nRc =
        sqlite3_prepare_v3(m_pDatabase, pszSql, -1, SQLITE_PREPARE_PERSISTENT, &pStmt, nullptr);
    if (nRc != SQLITE_OK) {
        sqlite3_finalize(pStmt);
        Throw(nRc);
    }
    return pStmt;
}

void CKnowledgeBase::Throw(int nRetCode) {
    if (!m_pDatabase)
        throw CDbException(nRetCode, sqlite3_errstr(nRetCode));
    throw CDbException(sqlite3_extended_errcode(m_pDatabase), sqlite3_errmsg(m_pDatabase));
}
