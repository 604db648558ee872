// CKnowledgeBase: one knowledge base, in a file or on a server.
//
// A knowledge base holds the fingerprints of every file added to the
// knowledge, one record per file, looked up by length. The base opens the
// store its address names (CSqliteStore for a file path, CPgStore for a
// postgresql:// or postgres:// URI, see CDbAddress), creates the knowledge
// base when nothing is there yet, appends fingerprints (each addition alone
// committed at once, a walk's additions in groups), answers whether the content of a file is stored
// and whether this very file is stored, and counts the records. Records are only ever appended. The
// rules of what matches and what is stored live here, the same for both stores; the stores only
// keep and find records.
//
// Every lookup and addition quietly does nothing (false, 0) while the base
// is closed. Opening and creating report failure as false; every other
// engine failure throws CDbException with the engine's message.
#pragma once

#include "memora/knowledge/filefingerprint.h"
#include "memora/knowledge/knowledgestore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CKnowledgeBase {
public:
    CKnowledgeBase();
    ~CKnowledgeBase(); // Close, then release the engine objects
    CKnowledgeBase(const CKnowledgeBase&) = delete;
    CKnowledgeBase& operator=(const CKnowledgeBase&) = delete;

    // How additions reach the store. EachCommitted: every addition is a
    // transaction of its own, committed at once (a knowledge base).
    // Batched: additions are gathered into large transactions and the file
    // is never synced, for a database that is thrown away after use (the
    // temporary database of a comparison); a crash may leave it damaged.
    // Scratch: Batched, for a database removed at the end of the run that
    // fills it.
    // A server knowledge base commits each addition either way.
    enum class Durability { EachCommitted, Batched, Scratch };

    // Opens the knowledge base at the address (a file path or a server
    // URI), or, with bCreate, creates it when nothing is there yet (no file
    // or a 0-byte file; no schema or an empty one); a new knowledge base
    // appears whole or not at all. False when it can be neither opened nor
    // created, GetOpenError then says why. Only a regular file can hold a
    // database; whatever is there and is no knowledge base is recognised
    // without being changed and never touched. Throws CDbException when an
    // engine failure meets an existing knowledge base.
    bool Open(const char* pszAddress, bool bCreate = true,
              Durability durability = Durability::EachCommitted);
    // Closes whatever is open; may be called repeatedly. Additions still
    // gathered (Batched, Scratch) are committed first, quietly: Flush before Close
    // to learn of a failure.
    void Close();
    // Commits the additions gathered so far (Batched or Scratch; nothing
    // otherwise).
    // Throws CDbException when the commit fails.
    void Flush();
    bool IsOpen() const;
    // Open on a server whose connection is gone (the server stopped or
    // restarted since): every call throws until Reconnect.
    bool IsConnectionLost();
    // Opens the address of the last Open again, creating nothing, after
    // the connection was lost. False, GetOpenError saying why, when the
    // server still cannot be reached; the base then stays as it was, lost.
    bool Reconnect();
    // Why the last Open failed, without any password.
    const CStatus& GetOpenStatus() const { return m_openStatus; }
    const std::string& GetOpenError() const { return m_openStatus.GetMessage(); }
    // Open on a server: another connection opened on GetAddress reaches
    // the same records.
    bool IsServer() const;
    // The address of the last Open, as given.
    const std::string& GetAddress() const { return m_strAddress; }

    // Fingerprints the file and adds it. False for a null or empty path and
    // for a file that is empty or cannot be read.
    bool AddPath(const char* pszPath);
    // Adds the fingerprint unless the same file (same content, name equal
    // ignoring ASCII case) is stored already; true in both cases. One write
    // transaction, so concurrent additions of one file store it once. A
    // matching record without a digest takes fp's. False on a closed base.
    // Invalid fingerprints are never stored (false). *pbAppended, when
    // given, tells whether a record was appended.
    bool AddFingerprint(const CFileFingerprint& fp, bool* pbAppended = nullptr);
    // Adds a walk's group of fingerprints as AddFingerprint adds each, in
    // one transaction for all their tests "stored already" and appends,
    // committed at once; added[i] is AddFingerprint's answer for group[i]
    // (false for an invalid fingerprint or a closed base). Concurrent groups
    // still store each file once. Throws CDbException when the group cannot
    // be stored: then none of it is, and the message says how many
    // additions were lost. Returns the number of records appended.
    // With readings (one for each of group, or none at all): a file whose
    // reading names a record already (readings[i].record) is taken as
    // stored without a look (added[i] true); for every other one added that
    // has a reading (readAtNs), the reading is stored with the record it
    // matched or made, in the same transaction.
    std::size_t AddGroup(const std::vector<CFileFingerprint>& group, std::vector<bool>& added,
                         const std::vector<CFileReading>* pReadings = nullptr);
    // Every reading made on strMachine whose record is still there and
    // whose path lies under strFolder (see CKnowledgeStore::ForEachReading).
    void ForEachReading(const std::string& strMachine, const std::string& strFolder,
                        const std::function<void(const std::string&, const CFileReading&)>& visit);
    // Stores the readings (path as stored, reading), each replacing the one
    // of its path and machine, in one transaction.
    void StoreReadings(const std::string& strMachine,
                       const std::vector<std::pair<std::string, CFileReading>>& readings);
    // For a base no one else writes to (a comparison's temporary database):
    // FindFingerprint, and when no record has fp's content, fp is appended
    // (*pbAppended, when given, says so) and is the current record, without
    // AddFingerprint's second look for the same file. False, adding nothing,
    // for an invalid fingerprint or a closed base.
    bool FindOrAddContent(const CFileFingerprint& fp, bool* pbAppended = nullptr);
    // The same when the caller knows that no record has fp's content: fp
    // is appended without a lookup. False for an invalid fingerprint or a
    // closed base.
    bool AppendContent(const CFileFingerprint& fp);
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
    // (length, insertion) order, the one FindContent would give, is the
    // current record. False for an invalid fingerprint.
    bool FindFingerprint(const CFileFingerprint& fp);
    // Exact number of records; 0 when closed. Cheap: both stores keep the
    // count.
    int32_t GetRecordCount();
    // The last record a lookup read (after a true FindContent, the record
    // that matched), or the fingerprint being added.
    const CFileFingerprint& GetCurrent() const { return m_current; }
    // The id of the current record (after an addition, the record it matched
    // or made); 0 where the store gives none.
    int64_t GetCurrentRecord() const { return m_nCurrentRecord; }

    // Calls visit for every record in table order until it returns false.
    void ForEachRecord(const std::function<bool(const CFileFingerprint&)>& visit);
    // Are both bases open on one knowledge base (one file, or one schema of
    // one database on one server), whatever their addresses.
    bool IsSameBase(CKnowledgeBase& other);

private:
    bool AddOne(const CFileFingerprint& fp, bool* pbAppended);
    std::size_t AddGrouped(const std::vector<CFileFingerprint>& group, std::vector<bool>& added,
                           const std::vector<CFileReading>* pReadings);
    bool FirstWithFingerprint(const CFileFingerprint& fp, CKnowledgeStore::Match nMatch,
                              bool (CFileFingerprint::*pfnMatches)(const CFileFingerprint&) const);
    void ReadCurrent();

    std::unique_ptr<CKnowledgeStore> m_pStore; // the open store, null when closed
    int64_t m_nCurrentRecord;                  // id of the record last read by a walk
    CFileFingerprint m_current;                // the current record
    CStatus m_openStatus;                      // why the last Open failed
    std::string m_strAddress;                  // what the last Open opened
    Durability m_durability;                   // and how
};
