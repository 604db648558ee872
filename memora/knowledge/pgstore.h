// CPgStore: a knowledge base kept on a PostgreSQL server, through libpq.
//
// Any number of processes on any number of machines open one server
// knowledge base at once. Each addition is one transaction that holds an
// advisory lock on the record's content (see BeginAddition), so a test
// "stored already" and the insertion that follows it see every addition
// committed before, and two adders never store one file twice. Readers see
// every committed addition (read committed). Passwords come from where
// libpq takes them (the URI, PGPASSWORD, the password file); the store
// never writes one into a message.
//
// The knowledge base, drawn once. A schema of its own (default "memora"):
//
//   KnowFile    55 columns: the 54 fields in their order, then the id
//     0      Filename               bytea     the path as added, whole, as bytes
//     1      Filesize               integer   length in bytes, > 0
//     2..43  Sample00..Sample41     smallint  sample bytes 0-41 (0-255)
//     44..53 Checksum00..Checksum09 integer   block checksums, signed 32-bit
//     54     Record                 bigint    identity, the insertion order; primary key
//     index FilesizeIdx ON (Filesize), not unique
//     index FingerprintIdx ON (Filesize, the first byte of each sample)
//     index NameKeyIdx ON (Filesize, md5 of Filename folded to ASCII lower
//       case); a base made before it has NameIdx, the same keys computed
//       through translate(), and keeps it
//   KnowDigest  (Record bigint primary key -> KnowFile, Sha256 bytea): a
//               record's SHA-256, if known; goes with its record
//   KnowCount   (Slot integer primary key, Records bigint): the record
//               count in 64 slots, one per connection, so that adders do
//               not queue on one row; each addition counts itself, and
//               trigger KnowCountTie takes off a deleted record
//   KnowMark    (Application integer, Version integer): one row,
//               0x4D4B4E57 ("MKNW") and 1; marks the schema as a knowledge base
//   KnowReading (Machine text, Path bytea, Device, Inode, Length, ModifiedNs,
//               ChangedNs, ReadAtNs, Record bigint), primary key (Machine,
//               Path): the readings of files (CFileReading), each of one
//               machine; trigger KnowReadingTie removes them with their
//               records
//
// A schema that does not exist, or holds nothing, is made into a knowledge
// base by Open with bCreate, in one transaction. A schema with anything
// else in it is never touched. A knowledge base made before KnowReading
// gets it when opened by a role that may make it; one that may not goes on
// without readings, and a role that may only read them reads them.
#pragma once

#include "memora/knowledge/knowledgestore.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CPgParams;
struct pg_conn;
struct pg_result;

class CPgStore : public CKnowledgeStore {
public:
    CPgStore();
    ~CPgStore() override;
    CPgStore(const CPgStore&) = delete;
    CPgStore& operator=(const CPgStore&) = delete;

    bool Open(const std::string& strAddress, bool bCreate) override;
    void Close() override;
    bool IsOpen() const override { return m_pConn != nullptr; }
    const CStatus& GetOpenStatus() const override { return m_openStatus; }
    // Reads what the server sent meanwhile, without waiting: a server that
    // stopped has said so, or closed the socket.
    bool IsLost() override;

    // A server knowledge base is shared: each addition is committed at once.
    void GatherAdditions() override {}
    void Flush() override {}

    // BEGIN, then pg_advisory_xact_lock on (the schema, the content of the
    // fingerprint): held until the commit or rollback. The statements of an
    // addition go in two round trips: BEGIN, the lock and the first lookup;
    // the append and COMMIT.
    void BeginAddition(const CFileFingerprint& fp) override;
    void CommitAddition() override;
    void RollbackAddition() override;
    // BEGIN, the locks of the group's contents in the order of their keys,
    // ids for its appends and the group's lookups "stored already", in one
    // round trip; the group's records and readings wait for CommitGroup,
    // which sends them all and COMMIT in one more. The locks, the lookups,
    // the records and the readings are each one statement, whatever the
    // group's size: the server's work for each statement, and the count
    // of records, come once a group instead of once a file.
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
    int64_t CountRecords() override;
    // Pages of records in insertion order; the connection is free between
    // pages, so visit may use this store.
    void ForEachRecord(const std::function<bool(const CFileFingerprint&)>& visit) override;
    // The server (the time it started and its port), the database and the
    // schema, as the server names them.
    std::string GetIdentity() override;

    // A group's appends get their ids from the identity's sequence when the
    // group begins (ids drawn and not used are left out), so they are known
    // before the commit sends the records; an append outside a group is
    // sent when its id is asked for.
    int64_t LastAppended() override;
    // The readings whose record is still there, as the server sends them;
    // visit may not use this store.
    void ForEachReading(
        const std::string& strMachine, const std::string& strFolder,
        const std::function<void(const std::string&, const CFileReading&)>& visit) override;
    // In a group the readings go with the group's commit, in its round trip.
    void StoreReadings(const std::string& strMachine,
                       const std::vector<std::pair<std::string, CFileReading>>& readings) override;

private:
    // One statement of a pipeline: prepared (pszName) with binary values,
    // or plain SQL without any.
    struct CStep {
        const char* pszName;
        const char* pszSql;
        int nParams;
        const char* const* ppValues;
        const int* pLengths;
    };
    // A reading to store, with the machine it is of.
    struct CReadingRow {
        std::string strMachine;
        std::string strPath;
        CFileReading reading;
    };
    bool Connect(const std::string& strUri);
    bool FindOrCreate(bool bCreate);
    int Recognise();
    void Define();
    void DefineNameIndex();
    void FindNameIndex(bool bCreate);
    void DefineReadings();
    void AddMissingReadings();
    void FindReadingRights();
    void PrepareStatements();
    void PrepareReadings();
    void PrepareOne(const char* pszName, const std::string& strSql, int nParams,
                    const unsigned* pTypes);
    pg_result* Run(const char* pszName, int nParams, const char* const* ppValues,
                   const int* pLengths);
    pg_result* Pipeline(const std::vector<CStep>& steps);
    std::vector<pg_result*> PipelineAll(const std::vector<CStep>& steps);
    static void AddSeekParams(CPgParams& params, const CFileFingerprint& key, Match nMatch);
    void DropPrefetched();
    void LeavePipeline();
    void PrepareGroupStatements(const std::string& strColumns, const std::string& strDigestJoin,
                                const std::string& strFields);
    std::string RecordsOfName(const std::string& strSize, const std::string& strName) const;
    void FilePrefetched(const std::vector<CFileFingerprint>& contents);
    void AddBegin(std::vector<CStep>& steps, CPgParams& lock) const;
    static void AddAppend(std::vector<CStep>& steps, CPgParams& record, const CFileFingerprint& fp);
    void SendPendingAppend();
    void SendAppend(const CFileFingerprint& fp);
    static void AddDigestAndId(CPgParams& record, const CFileFingerprint& fp, int64_t nId);
    void ClearGroup();
    static void AddReadingArrays(CPgParams& params, const std::vector<CReadingRow>& rows);
    pg_result* RunText(const std::string& strSql, const std::vector<std::string>& params);
    void Command(const char* pszSql);
    std::string Table(const char* pszName) const;
    [[noreturn]] void Throw(pg_result* pResult);
    bool IsConnectionLost(const pg_result* pResult);

    pg_conn* m_pConn;                        // the connection, null when closed
    std::string m_strSchema;                 // the schema, quoted for SQL
    std::string m_strSchemaName;             // the schema's name
    uint32_t m_nSchemaOid;                   // its oid: the first key of the addition locks
    std::string m_strMask;                   // the address, to mask its passwords in messages
    CStatus m_openStatus;                    // why the last Open failed
    pg_result* m_pRows;                      // the records of the seek under way, or null
    std::vector<int> m_seekRows;             // the rows of m_pRows the seek hands out
    int m_nRow;                              // the one the walk stands on, in m_seekRows
    bool m_bInAddition;                      // an addition begun and not ended
    bool m_bBeginPending;                    // its BEGIN and lock are not sent yet
    bool m_bAppendPending;                   // m_pending waits for the commit
    bool m_bLost;                            // the connection cannot be used again
    int32_t m_nLockKey;                      // the addition's lock: its content
    CFileFingerprint m_pending;              // the record the commit appends
    bool m_bInGroup;                         // a group begun and not ended
    std::vector<CFileFingerprint> m_grouped; // the records the group's commit appends
    pg_result* m_pGroupRows;                 // the group's lookups' answers, or null
    std::map<std::string, std::vector<int>> m_prefetched; // their rows not taken yet, by file
    std::vector<int64_t> m_groupedIds;        // the id of each of m_grouped, 0: the server's
    std::vector<int64_t> m_reserved;          // ids drawn for the group's appends, not used yet
    std::vector<CReadingRow> m_groupReadings; // the readings the group's commit stores
    int64_t m_nLastAppended;                  // the id the last append made, 0: unknown
    int64_t m_nSequence;                      // oid of KnowFile's id sequence, 0: ids not drawn
    bool m_bReadsReadings;                    // KnowReading is there and may be read
    bool m_bStoresReadings;                   // and written
    bool m_bTranslatedNames;                  // names are found through NameIdx, not NameKeyIdx
};
