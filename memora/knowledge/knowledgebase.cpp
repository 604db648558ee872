// CKnowledgeBase: the rules of the knowledge base over either store.
//
// A lookup asks the store only for records that can match: an addition for
// the records of its length with its samples and checksums, a content test
// for the records of the file's length with the file's samples, both in
// (length, insertion) order. The records that remain are compared in full
// (SameFile for an addition, the lazy comparison with the file for a
// content test, digest included where the record has one), and the file
// looked up is read once for all of them. A file whose length no record
// has is not even opened.
#include "memora/knowledge/knowledgebase.h"

#include "memora/knowledge/asciicase.h"
#include "memora/knowledge/dbaddress.h"
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/filereadings.h"
#include "memora/knowledge/knowledgestore.h"
#include "memora/knowledge/lazyfingerprint.h"
#include "memora/knowledge/pgstore.h"
#include "memora/knowledge/sqlitestore.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace {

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

// Ends a walk of the store however the walk leaves, so no read transaction
// stays open behind the caller's back.
class CSeekScope {
public:
    explicit CSeekScope(CKnowledgeStore& store) : m_store(store) {}
    ~CSeekScope() { m_store.EndSeek(); }
    CSeekScope(const CSeekScope&) = delete;
    CSeekScope& operator=(const CSeekScope&) = delete;

private:
    CKnowledgeStore& m_store; // the store that walks
};

// One addition of the store, rolled back unless committed.
class CAddition {
public:
    CAddition(CKnowledgeStore& store, const CFileFingerprint& fp) : m_store(store), m_bOpen(true) {
        m_store.BeginAddition(fp);
    }
    ~CAddition() {
        if (m_bOpen)
            m_store.RollbackAddition();
    }
    CAddition(const CAddition&) = delete;
    CAddition& operator=(const CAddition&) = delete;

    void Commit() {
        m_bOpen = false;
        m_store.CommitAddition();
    }

private:
    CKnowledgeStore& m_store; // the store written to
    bool m_bOpen;             // begun and neither committed nor rolled back
};

// A group of additions of the store, rolled back unless committed.
class CGroup {
public:
    CGroup(CKnowledgeStore& store, const std::vector<CFileFingerprint>& contents)
        : m_store(store), m_bOpen(true) {
        m_store.BeginGroup(contents);
    }
    ~CGroup() {
        if (m_bOpen)
            m_store.RollbackGroup();
    }
    CGroup(const CGroup&) = delete;
    CGroup& operator=(const CGroup&) = delete;

    void Commit() {
        m_bOpen = false;
        m_store.CommitGroup();
    }

private:
    CKnowledgeStore& m_store; // the store written to
    bool m_bOpen;             // begun and neither committed nor rolled back
};

// What tells a group's files apart: the name folded as names are compared,
// the length, the samples and the checksums.
std::string GroupKey(const CFileFingerprint& fp) {
    std::string strKey;
    for (char c : fp.GetName())
        strKey += FoldAscii(c);
    strKey += '\0';
    fp.AppendFingerprintKey(strKey);
    return strKey;
}

} // namespace

CKnowledgeBase::CKnowledgeBase() : m_nCurrentRecord(0), m_durability(Durability::EachCommitted) {}

CKnowledgeBase::~CKnowledgeBase() {
    Close();
}

bool CKnowledgeBase::Open(const char* pszAddress, bool bCreate, Durability durability) {
    Close();
    m_openStatus = CStatus();
    if (!pszAddress || !*pszAddress)
        return false;
    std::unique_ptr<CKnowledgeStore> pStore;
    if (CDbAddress::IsServerAddress(pszAddress)) {
        pStore = std::make_unique<CPgStore>();
    } else {
        pStore = std::make_unique<CSqliteStore>();
    }
    if (!pStore->Open(pszAddress, bCreate)) {
        m_openStatus = pStore->GetOpenStatus();
        return false;
    }
    if (durability != Durability::EachCommitted)
        pStore->GatherAdditions();
    m_pStore = std::move(pStore);
    m_strAddress = pszAddress;
    m_durability = durability;
    return true;
}

bool CKnowledgeBase::IsServer() const {
    return IsOpen() && CDbAddress::IsServerAddress(m_strAddress);
}

bool CKnowledgeBase::IsConnectionLost() {
    return IsOpen() && m_pStore->IsLost();
}

bool CKnowledgeBase::Reconnect() {
    CKnowledgeBase fresh;
    if (!fresh.Open(m_strAddress.c_str(), false, m_durability)) {
        m_openStatus = fresh.m_openStatus;
        return false;
    }
    m_pStore = std::move(fresh.m_pStore);
    m_nCurrentRecord = 0;
    m_current = CFileFingerprint();
    return true;
}

void CKnowledgeBase::Close() {
    m_pStore.reset();
}

void CKnowledgeBase::Flush() {
    if (IsOpen())
        m_pStore->Flush();
}

bool CKnowledgeBase::IsOpen() const {
    return m_pStore && m_pStore->IsOpen();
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

// The test "stored already" and the insertion form one addition of the
// store, so two runs adding the same file at once store it once.
bool CKnowledgeBase::AddFingerprint(const CFileFingerprint& fp, bool* pbAppended) {
    if (pbAppended)
        *pbAppended = false;
    if (!IsOpen() || !fp.IsValid()) // an invalid fingerprint is never stored
        return false;
    return AddOne(fp, pbAppended);
}

// A group is the one place where a walk's additions are committed. The
// store holds off other adders of the group's contents for the whole
// transaction; the group's own files are told apart here, by the name
// folded as names are compared and the content, since the store's lookups
// need not see the group's appends yet.
std::size_t CKnowledgeBase::AddGroup(const std::vector<CFileFingerprint>& group,
                                     std::vector<bool>& added,
                                     const std::vector<CFileReading>* pReadings) {
    added.assign(group.size(), false);
    if (!IsOpen())
        return 0;
    if (pReadings && pReadings->size() != group.size())
        pReadings = nullptr;
    std::vector<CFileFingerprint> contents;
    for (size_t i = 0; i < group.size(); ++i) {
        if (pReadings && (*pReadings)[i].record != 0)
            added[i] = true; // a remembered reading names its record: nothing to look up
        else if (group[i].IsValid())
            contents.push_back(group[i]);
    }
    if (contents.empty())
        return 0;
    std::size_t nAppended = 0;
    try {
        CGroup transaction(*m_pStore, contents);
        nAppended = AddGrouped(group, added, pReadings);
        transaction.Commit();
    } catch (const CDbException& e) {
        added.assign(group.size(), false);
        if (!m_pStore->IsOpen()) // the base is gone: its message says nothing more was added
            throw;
        const std::size_t nLost = contents.size();
        throw CDbException(CStatus(e.GetStatus().GetCode(),
                                   std::string(e.GetErrorMessage()) + " (" + std::to_string(nLost) +
                                       (nLost == 1 ? " addition" : " additions") + " not stored)",
                                   e.GetStatus().GetErrno()));
    }
    return nAppended;
}

// The group's additions and the readings of the files added, inside the
// group's transaction; the number of records appended.
std::size_t CKnowledgeBase::AddGrouped(const std::vector<CFileFingerprint>& group,
                                       std::vector<bool>& added,
                                       const std::vector<CFileReading>* pReadings) {
    std::unordered_map<std::string, size_t> appended; // key of a file appended -> its place
    std::size_t nAppended = 0;
    std::vector<int64_t> records(group.size(), 0); // the record each file matched or made
    std::vector<std::pair<std::string, CFileReading>> readings;
    for (size_t i = 0; i < group.size(); ++i) {
        if (!group[i].IsValid() || added[i])
            continue;
        const std::string strKey = GroupKey(group[i]);
        auto it = appended.find(strKey);
        if (it != appended.end() && group[it->second].SameFile(group[i])) {
            added[i] = true; // stored already, by this group
            records[i] = records[it->second];
        } else {
            bool bAppended = false;
            added[i] = AddOne(group[i], &bAppended);
            records[i] = m_nCurrentRecord;
            if (bAppended) {
                appended.emplace(strKey, i);
                ++nAppended;
            }
        }
        if (pReadings && added[i] && records[i] != 0 && (*pReadings)[i].readAtNs != 0) {
            CFileReading reading = (*pReadings)[i];
            reading.record = records[i];
            readings.emplace_back(group[i].GetName(), reading);
        }
    }
    if (!readings.empty())
        m_pStore->StoreReadings(CFileReadings::MachineId(), readings);
    return nAppended;
}

void CKnowledgeBase::ForEachReading(
    const std::string& strMachine, const std::string& strFolder,
    const std::function<void(const std::string&, const CFileReading&)>& visit) {
    if (IsOpen())
        m_pStore->ForEachReading(strMachine, strFolder, visit);
}

void CKnowledgeBase::StoreReadings(
    const std::string& strMachine,
    const std::vector<std::pair<std::string, CFileReading>>& readings) {
    if (IsOpen() && !readings.empty())
        m_pStore->StoreReadings(strMachine, readings);
}

// A record without a digest that this fingerprint matches is given its
// digest.
bool CKnowledgeBase::AddOne(const CFileFingerprint& fp, bool* pbAppended) {
    const CFileFingerprint added = fp; // fp may be the current record itself
    CAddition addition(*m_pStore, added);
    m_current = added;
    if (ContainsSame(added)) {
        if (!m_current.HasDigest() && added.HasDigest())
            m_pStore->StoreDigest(m_nCurrentRecord, added);
        addition.Commit();
        return true;
    }
    m_current = added;
    m_pStore->Append(added);
    m_nCurrentRecord = m_pStore->LastAppended();
    addition.Commit();
    if (pbAppended)
        *pbAppended = true;
    return true;
}

bool CKnowledgeBase::FindOrAddContent(const CFileFingerprint& fp, bool* pbAppended) {
    if (pbAppended)
        *pbAppended = false;
    if (!IsOpen() || !fp.IsValid())
        return false;
    if (FindFingerprint(fp))
        return true;
    if (pbAppended)
        *pbAppended = true;
    return AppendContent(fp);
}

bool CKnowledgeBase::AppendContent(const CFileFingerprint& fp) {
    if (!IsOpen() || !fp.IsValid())
        return false;
    const CFileFingerprint added = fp; // fp may be the current record itself
    CAddition addition(*m_pStore, added);
    m_current = added;
    m_pStore->Append(added);
    addition.Commit();
    return true;
}

bool CKnowledgeBase::ContainsSame(const CFileFingerprint& fp) {
    return FirstWithFingerprint(fp, CKnowledgeStore::Match::File, &CFileFingerprint::SameFile);
}

// Walks the records that the store finds for fp as nMatch asks, in
// (length, insertion) order; true at the first that pfnMatches accepts,
// which stays the current record.
bool CKnowledgeBase::FirstWithFingerprint(
    const CFileFingerprint& fp, CKnowledgeStore::Match nMatch,
    bool (CFileFingerprint::*pfnMatches)(const CFileFingerprint&) const) {
    if (!fp.IsValid() || !IsOpen())
        return false;
    const CFileFingerprint wanted = fp; // fp may be the current record itself
    CSeekScope scope(*m_pStore);
    if (!m_pStore->Seek(wanted, nMatch))
        return false;
    ReadCurrent();
    while (m_current.GetSize() == wanted.GetSize()) {
        if ((m_current.*pfnMatches)(wanted))
            return true;
        if (!m_pStore->MoveNext())
            break;
        ReadCurrent();
    }
    return false;
}

bool CKnowledgeBase::FindContent(const char* pszPath, int32_t nSize,
                                 const std::function<bool(const CFileFingerprint&)>& accept) {
    if (nSize <= 0 || !IsOpen())
        return false;
    CSeekScope scope(*m_pStore);
    if (!m_pStore->HasLength(nSize))
        return false; // no record of that length: the file is not even opened
    // The file's pieces are read once for all records of the length: its
    // length and samples now, its blocks as the comparisons reach them.
    COpenFile file(pszPath);
    CLazyFingerprint fresh(file.Handle());
    const uint8_t* pSamples = fresh.GetSize() == nSize ? fresh.GetSamples() : nullptr;
    if (!pSamples)
        return false;
    CFileFingerprint key;
    key.SetSize(nSize);
    key.SetSamples(pSamples);
    if (!m_pStore->Seek(key, CKnowledgeStore::Match::Samples))
        return false;
    ReadCurrent();
    while (m_current.GetSize() == nSize) {
        if (fresh.Matches(m_current) && (!accept || accept(m_current)))
            return true;
        if (!m_pStore->MoveNext())
            break;
        ReadCurrent();
    }
    return false;
}

bool CKnowledgeBase::FindFingerprint(const CFileFingerprint& fp) {
    return FirstWithFingerprint(fp, CKnowledgeStore::Match::Fingerprint,
                                &CFileFingerprint::SameContent);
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
    return int32_t(
        std::min<int64_t>(m_pStore->CountRecords(), std::numeric_limits<int32_t>::max()));
}

void CKnowledgeBase::ForEachRecord(const std::function<bool(const CFileFingerprint&)>& visit) {
    if (IsOpen())
        m_pStore->ForEachRecord(visit);
}

bool CKnowledgeBase::IsSameBase(CKnowledgeBase& other) {
    return IsOpen() && other.IsOpen() && m_pStore->GetIdentity() == other.m_pStore->GetIdentity();
}

void CKnowledgeBase::ReadCurrent() {
    m_pStore->Read(m_current, m_nCurrentRecord);
}
