// CKnowledgeBase: one knowledge database file on SQLite.
//
// A knowledge database holds the fingerprints of every file added to the
// knowledge, one record per file in the table KnowFile, looked up by length
// and samples through the index FingerprintIdx, with the SHA-256 digest of
// each record's content beside it in KnowDigest. The base creates the file
// with its table when it does not exist yet (or has 0 bytes), whole or not
// at all, appends fingerprints (each addition is committed at once), answers whether the content of
// a file is stored and whether this very file is stored, and counts the records. Records are only
// ever appended.
//
// Every lookup and addition quietly does nothing (false, 0) while the base
// is closed. Opening and creating report failure as false; every other
// engine failure throws CDbException with the engine's message. All SQL of
// the program lives in this class.
//
// The file, drawn once. Table KnowFile, no primary key, 54 columns in this
// order (read and written by position):
//
//   0      Filename               TEXT     the path as added, whole
//   1      Filesize               INTEGER  length in bytes, > 0, signed 32-bit
//   2..43  Sample00..Sample41     INTEGER  sample bytes 0-41 (0-255)
//   44..53 Checksum00..Checksum09 INTEGER  block checksums, signed 32-bit
//
//   index FilesizeIdx ON KnowFile(Filesize), not unique
//   index FingerprintIdx ON KnowFile(Filesize, (SampleNN & 255) for the
//         first byte of each of the twelve samples), not unique
//   table KnowDigest(Record INTEGER PRIMARY KEY = KnowFile's rowid,
//         Sha256 BLOB of 32 bytes): the digest of a record's content, if known;
//         trigger KnowDigestTie removes it with its record
//   PRAGMA application_id = 0x4D4B4E57 ("MKNW"), PRAGMA user_version = 1
//   journal WAL, synchronous NORMAL (OFF while a batched base has it open)
//
// Databases made before KnowDigest and FingerprintIdx get both when opened.
#pragma once

#include "memora/knowledge/filefingerprint.h"
#include "memora/knowledge/newdatabasefile.h"

#include <cstdint>
#include <functional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

class CKnowledgeBase {
public:
    CKnowledgeBase();
    ~CKnowledgeBase(); // Close, then release the engine objects
    CKnowledgeBase(const CKnowledgeBase&) = delete;
    CKnowledgeBase& operator=(const CKnowledgeBase&) = delete;

    // How additions reach the file. EachCommitted: every addition is a
    // transaction of its own, committed at once (a knowledge database).
    // Batched: additions are gathered into large transactions and the file
    // is never synced, for a database that is thrown away after use (the
    // temporary database of a comparison); a crash may leave it damaged.
    enum class Durability { EachCommitted, Batched };

    // Opens the knowledge database at the path, or, with bCreate, creates
    // it when no file (or a 0-byte file) is there; a new database appears
    // whole or not at all. False when it can be neither opened nor created.
    // Only a regular file can hold a database: anything else is refused
    // with nothing created beside it, and a file that is no knowledge
    // database is recognised from its bytes and never touched, its side
    // files included. Throws CDbException when an engine failure meets an
    // existing knowledge database.
    bool Open(const char* pszPath, bool bCreate = true,
              Durability durability = Durability::EachCommitted);
    // Closes whatever is open; may be called repeatedly. Additions still
    // gathered (Batched) are committed first, quietly: Flush before Close
    // to learn of a failure.
    void Close();
    // Commits the additions gathered so far (Batched; nothing otherwise).
    // Throws CDbException when the commit fails.
    void Flush();
    bool IsOpen() const { return m_pCursor != nullptr; }

    // Fingerprints the file and adds it. False for a null or empty path and
    // for a file that is empty or cannot be read.
    bool AddPath(const char* pszPath);
    // Adds the fingerprint unless the same file (same content, name equal
    // ignoring ASCII case) is stored already; true in both cases. One write
    // transaction, so concurrent additions of one file store it once. A
    // matching record without a digest takes fp's. False on a closed base.
    // Invalid fingerprints are never stored (false).
    bool AddFingerprint(const CFileFingerprint& fp);
    // Is a record with the same name (ignoring case) and content stored.
    bool ContainsSame(const CFileFingerprint& fp);
    // Is there a record of that size whose fingerprint matches the file at
    // the path (lazy comparison), and whose digest does too where the record
    // has one, and that accept takes (when given). On true that record is
    // the current record.
    bool FindContent(const char* pszPath, int32_t nSize,
                     const std::function<bool(const CFileFingerprint&)>& accept = {});
    // Is the content of the file at the path stored, under any name.
    bool IsKnown(const char* pszPath);
    // The same for a fingerprint taken already: is a record with its
    // content stored, under any name. On true the first such record in
    // (Filesize, rowid) order, the one FindContent would give, is the
    // current record. False for an invalid fingerprint.
    bool FindFingerprint(const CFileFingerprint& fp);
    // Exact number of records; 0 when closed. Cheap: answered from a count
    // the base keeps, recounted only when another connection changed the file.
    int32_t GetRecordCount();
    // The last record a lookup read (after a true FindContent, the record
    // that matched), or the fingerprint being added.
    const CFileFingerprint& GetCurrent() const { return m_current; }

    // Calls visit for every record in table order until it returns false.
    void ForEachRecord(const std::function<bool(const CFileFingerprint&)>& visit);

private:
    friend class CSeekScope;
    friend class CTransaction;

    bool OpenExisting(const char* pszPath);
    CNewDatabaseFile::Outcome CreateNew(const char* pszPath, bool bEmpty);
    bool BuildNew(const char* pszPath);
    void DefineTable();
    void DefineCompanions();
    void ResizeCache();
    void StoreDigest(int64_t nRecord, const CFileFingerprint& fp);
    void Step(sqlite3_stmt* pStmt);
    void OpenCursor();
    void BeginBatch();
    void Configure();
    bool IsKnowledgeDatabase();
    bool SeekEqual(int32_t nSize);
    bool SeekSamples(int32_t nSize, const uint8_t* pSamples);
    bool SeekContent(const CFileFingerprint& fp);
    void BindSamples(sqlite3_stmt* pCursor, const uint8_t* pSamples);
    bool Seek(sqlite3_stmt* pCursor, int32_t nSize);
    bool MoveNext();
    void EndSeek();
    void ReadCurrent();
    void WriteCurrent();
    int64_t QueryInteger(const char* pszSql);
    std::string QueryText(const char* pszSql);
    void Execute(const char* pszSql);
    sqlite3_stmt* Prepare(const char* pszSql);
    [[noreturn]] void Throw(int nRetCode);

    sqlite3* m_pDatabase;           // the connection, null when closed
    sqlite3_stmt* m_pTableDef;      // appends one record to KnowFile
    sqlite3_stmt* m_pCursor;        // seek "=" on FilesizeIdx, (Filesize, rowid) order
    sqlite3_stmt* m_pSampleCursor;  // the same, for records with given samples
    sqlite3_stmt* m_pContentCursor; // the same, for records with given samples and checksums
    sqlite3_stmt* m_pWalk;          // the cursor of the walk under way, or null
    sqlite3_stmt* m_pVersion;       // PRAGMA data_version, to see others' changes
    sqlite3_stmt* m_pAddDigest;     // stores the digest of one record
    bool m_bOnRecord;               // the cursor stands on a record
    int64_t m_nDataVersion;         // data_version when m_nRecordCount was taken
    int32_t m_nRecordCount;         // records in KnowFile
    int64_t m_nCurrentRecord;       // rowid of the record last read by a walk
    int64_t m_nAdditions;           // records added through this connection
    bool m_bBatched;                // Durability::Batched
    int32_t m_nGathered;            // additions in the open batch transaction
    CFileFingerprint m_current;     // the current record
    std::string m_strHeld;          // the open file as registered in CHeldFiles, or empty
};
