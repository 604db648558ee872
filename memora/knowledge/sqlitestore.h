// CSqliteStore: a knowledge base kept in one SQLite file (extension .mdb).
//
// The store creates the file with its table when no file (or a 0-byte
// file) is there, whole or not at all; only a regular file holds a
// database, and a file that is no knowledge database is recognised from its
// own bytes and never touched, its side files included. It appends records (each addition one write
// transaction, BEGIN IMMEDIATE, committed at once), hands out the records of one length in
// (Filesize, rowid) order and counts them. While it is open the file is registered in CHeldFiles,
// so nothing else in the process opens it.
//
// A connection waits for other writers as long as they make progress
// (CWriterWait). Before each commit the store checks that the path it was
// opened by still names the file it has open; a file replaced or removed
// meanwhile ends the store's work with CDbException, and nothing of it is
// written into or left beside the file now at the path. A base opened
// without bCreate that this user cannot write is read read-only.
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
//   index NameIdx ON KnowFile("Filename" COLLATE NOCASE, Filesize), not unique
//   table KnowDigest(Record INTEGER PRIMARY KEY = KnowFile's rowid,
//         Sha256 BLOB of 32 bytes): the digest of a record's content, if known;
//         trigger KnowDigestTie removes it with its record
//   the readings of files beside the records: see CSqliteReadings
//   PRAGMA application_id = 0x4D4B4E57 ("MKNW"), PRAGMA user_version = 1
//   pages of 4 KiB in a new database
//   journal WAL, synchronous NORMAL (OFF while additions are gathered)
//
// Databases made before KnowDigest, FingerprintIdx and NameIdx get them when
// opened.
#pragma once

#include "memora/knowledge/knowledgestore.h"
#include "memora/knowledge/newdatabasefile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

class CLogCheckpointer;
class CWriterWait;
class CSqliteReadings;
struct sqlite3;
struct sqlite3_stmt;

class CSqliteStore : public CKnowledgeStore {
public:
    CSqliteStore();
    ~CSqliteStore() override;
    CSqliteStore(const CSqliteStore&) = delete;
    CSqliteStore& operator=(const CSqliteStore&) = delete;

    // Throws CDbException when an engine failure meets an existing
    // knowledge database.
    bool Open(const std::string& strPath, bool bCreate) override;
    void Close() override;
    bool IsOpen() const override { return m_pCursor != nullptr; }
    const CStatus& GetOpenStatus() const override { return m_openStatus; }

    // PRAGMA synchronous = OFF; a transaction opened at the first addition
    // and committed every kBatchAdditions additions.
    void GatherAdditions() override;
    void Flush() override;

    // BEGIN IMMEDIATE: the whole file is the store's to write until the
    // end; a savepoint inside the open transaction while gathering.
    void BeginAddition(const CFileFingerprint& fp) override;
    void CommitAddition() override;
    void RollbackAddition() override;
    // BEGIN IMMEDIATE for the whole group; its additions take no
    // transaction of their own. The first group gives the connection a
    // larger page cache, kept until Close.
    void BeginGroup(const std::vector<CFileFingerprint>& contents) override;
    void CommitGroup() override;
    void RollbackGroup() override;

    bool HasLength(int32_t nSize) override;
    bool Seek(const CFileFingerprint& key, Match nMatch) override;
    void Read(CFileFingerprint& fp, int64_t& nRecord) override;
    bool MoveNext() override;
    void EndSeek() override;

    void Append(const CFileFingerprint& fp) override;
    void StoreDigest(int64_t nRecord, const CFileFingerprint& fp) override;
    // Answered from a count the store keeps, recounted only when another
    // connection changed the file.
    int64_t CountRecords() override;
    void ForEachRecord(const std::function<bool(const CFileFingerprint&)>& visit) override;
    // The file's device and inode.
    std::string GetIdentity() override;

    int64_t LastAppended() override;
    void ForEachReading(
        const std::string& strMachine, const std::string& strFolder,
        const std::function<void(const std::string&, const CFileReading&)>& visit) override;
    void StoreReadings(const std::string& strMachine,
                       const std::vector<std::pair<std::string, CFileReading>>& readings) override;

private:
    bool OpenExisting(const char* pszPath, bool bReadOnly);
    CNewDatabaseFile::Outcome CreateNew(const char* pszPath, bool bEmpty);
    bool BuildNew(const char* pszPath);
    void DefineTable();
    void DefineCompanions();
    void Step(sqlite3_stmt* pStmt);
    void Commit(const char* pszSql);
    void EnsureStillTheBase();
    void Abandon();
    void OpenCursor();
    void Configure();
    void UseGroupCache();
    bool IsKnowledgeDatabase();
    void BindSamples(sqlite3_stmt* pCursor, const uint8_t* pSamples);
    int64_t QueryInteger(const char* pszSql);
    std::string QueryText(const char* pszSql);
    void Execute(const char* pszSql);
    void ExecuteKept(const char* pszSql);
    sqlite3_stmt* Prepare(const char* pszSql);
    [[noreturn]] void Throw(int nRetCode);

    sqlite3* m_pDatabase;           // the connection, null when closed
    sqlite3_stmt* m_pTableDef;      // appends one record to KnowFile
    sqlite3_stmt* m_pCursor;        // seek "=" on FilesizeIdx, (Filesize, rowid) order
    sqlite3_stmt* m_pSampleCursor;  // the same, for records with given samples
    sqlite3_stmt* m_pContentCursor; // the same, for records with given samples and checksums
    sqlite3_stmt* m_pFileCursor;    // the same, for one name too (NameIdx); null without NameIdx
    sqlite3_stmt* m_pHasLength;     // is there a record of a length
    sqlite3_stmt* m_pWalk;          // the cursor of the walk under way, or null
    sqlite3_stmt* m_pVersion;       // PRAGMA data_version, to see others' changes
    sqlite3_stmt* m_pAddDigest;     // stores the digest of one record
    std::map<std::string, sqlite3_stmt*> m_kept; // transaction statements, by their SQL
    bool m_bInAddition;                          // BEGIN IMMEDIATE ran, no COMMIT or ROLLBACK yet
    bool m_bInGroup = false;                     // the same for a group of additions
    int64_t m_nDataVersion;                      // data_version when m_nRecordCount was taken
    int64_t m_nRecordCount;                      // records in KnowFile
    int64_t m_nPending;                          // records appended in the addition under way
    bool m_bBatched;                             // additions are gathered
    bool m_bGroupCache = false;                  // UseGroupCache ran
    int32_t m_nGathered;                         // records appended in the open batch transaction
    std::unique_ptr<CLogCheckpointer> m_pCheckpointer; // the log's checkpoints, while open
    std::unique_ptr<CWriterWait> m_pWait;              // how the connection waits for writers
    std::string m_strPath;                             // the path Open was given
    dev_t m_nDevice = 0;                               // the device of the file open here
    ino_t m_nInode = 0;                                // and its inode
    std::unique_ptr<CSqliteReadings> m_pReadings; // the readings, while open; null without them
    std::string m_strHeld; // the open file as registered in CHeldFiles, or empty
    CStatus m_openStatus;  // why the last Open failed
};
