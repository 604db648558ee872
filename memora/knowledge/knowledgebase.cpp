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

#include "memora/knowledge/dbaddress.h"
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/knowledgestore.h"
#include "memora/knowledge/lazyfingerprint.h"
#include "memora/knowledge/pgstore.h"
#include "memora/knowledge/sqlitestore.h"

#include <algorithm>
#include <limits>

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

} // namespace

CKnowledgeBase::CKnowledgeBase() : m_nCurrentRecord(0), m_durability(Durability::EachCommitted) {}

CKnowledgeBase::~CKnowledgeBase() {
    Close();
}

bool CKnowledgeBase::Open(const char* pszAddress, bool bCreate, Durability durability) {
    Close();
    m_strOpenError.clear();
    if (!pszAddress || !*pszAddress)
        return false;
    std::unique_ptr<CKnowledgeStore> pStore;
    if (CDbAddress::IsServerAddress(pszAddress)) {
        pStore = std::make_unique<CPgStore>();
    } else {
        auto pFile = std::make_unique<CSqliteStore>();
        if (durability == Durability::Scratch)
            pFile->CreateWithLargePages();
        pStore = std::move(pFile);
    }
    if (!pStore->Open(pszAddress, bCreate)) {
        m_strOpenError = pStore->GetOpenError();
        return false;
    }
    if (durability != Durability::EachCommitted)
        pStore->GatherAdditions();
    m_pStore = std::move(pStore);
    m_strAddress = pszAddress;
    m_durability = durability;
    return true;
}

bool CKnowledgeBase::IsConnectionLost() {
    return IsOpen() && m_pStore->IsLost();
}

bool CKnowledgeBase::Reconnect() {
    CKnowledgeBase fresh;
    if (!fresh.Open(m_strAddress.c_str(), false, m_durability)) {
        m_strOpenError = fresh.m_strOpenError;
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
// store, so two runs adding the same file at once store it once. A record
// stored without a digest that this fingerprint matches is given its digest.
bool CKnowledgeBase::AddFingerprint(const CFileFingerprint& fp, bool* pbAppended) {
    if (pbAppended)
        *pbAppended = false;
    if (!IsOpen() || !fp.IsValid()) // an invalid fingerprint is never stored
        return false;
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
    return FirstWithFingerprint(fp, &CFileFingerprint::SameFile);
}

// Walks the records with fp's fingerprint in (length, insertion) order; true
// at the first that pfnMatches accepts, which stays the current record.
bool CKnowledgeBase::FirstWithFingerprint(
    const CFileFingerprint& fp,
    bool (CFileFingerprint::*pfnMatches)(const CFileFingerprint&) const) {
    if (!fp.IsValid() || !IsOpen())
        return false;
    const CFileFingerprint wanted = fp; // fp may be the current record itself
    CSeekScope scope(*m_pStore);
    if (!m_pStore->Seek(wanted, CKnowledgeStore::Match::Fingerprint))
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
    return FirstWithFingerprint(fp, &CFileFingerprint::SameContent);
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

void CKnowledgeBase::ReadCurrent() {
    m_pStore->Read(m_current, m_nCurrentRecord);
}
