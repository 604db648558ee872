// CCompareWalker: load and compare walks over a temporary knowledge base.
#include "memora/knowledge/comparewalker.h"

#include <limits>

#include "memora/knowledge/filecompare.h"
#include "memora/knowledge/fingerprintpool.h"

namespace {

const std::size_t kConfirmsAheadPerThread = 16; // candidates compared ahead, per thread

// The length as the fingerprint's signed 32-bit size; 0 (never matched,
// never stored) for files of 2 GiB or more.
int32_t FingerprintSize(uint64_t nLength) {
    return nLength > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
               ? 0
               : static_cast<int32_t>(nLength);
}

} // namespace

CCompareWalker::CCompareWalker(const std::string& strDatabase, const std::string& pattern)
    : CPatternWalker(pattern), m_nMode(LoadMode), m_strDatabase(strDatabase) {}

CCompareWalker::~CCompareWalker() {
    m_knowledge.Close();
}

void CCompareWalker::Begin() {
    m_confirming.clear();
    m_pConfirmer.reset();
    const int nThreads = CFingerprintPool::ThreadCount();
    m_nConfirmsAhead = std::size_t(nThreads) * kConfirmsAheadPerThread;
    if (m_nMode == CompareMode && TakesFingerprintsAhead())
        m_pConfirmer = std::make_unique<CConfirmQueue>(nThreads);
    m_knowledge.Open(m_strDatabase.c_str(), true, CKnowledgeBase::Durability::Batched);
}

void CCompareWalker::End() {
    while (!m_confirming.empty())
        TakeConfirmed(true);
    m_pConfirmer.reset();
    m_knowledge.Flush();
    m_knowledge.Close();
}

bool CCompareWalker::OnDirectory(const CFileFind& find) {
    InWalkOrder([this, text = m_strStatusPrefix + find.GetFilePath()] {
        if (CWalkerHost* host = CWalkerHost::Current())
            host->ShowStatusText(text);
    });
    return CPatternWalker::OnDirectory(find);
}

// The plans of a linked walk. nNote holds the file's entry (load mode) or,
// for a file not read, the load walk's answer (compare mode).
CFileWalker::CFingerprintPlan CCompareWalker::PlanFingerprints(const CFileFind& find) {
    CFingerprintPlan plan;
    if (!m_pLoaded)
        return plan;
    const uint64_t nLength = find.GetLength();
    if (m_nMode == LoadMode) {
        const int32_t nEntry = m_pLoaded->Add(find);
        plan.nNote = nEntry;
        if (FingerprintSize(nLength) == 0) {
            m_pLoaded->SetAnswer(nEntry, CLoadedFiles::NotStored);
            plan.bOwn = false;
        } else if (m_bPutOff) {
            int32_t nFirst = CLoadedFiles::NoEntry;
            if (m_pLoaded->PutOffFirstOfLength(nLength, nEntry, &nFirst)) {
                m_pLoaded->SetAnswer(nEntry, CLoadedFiles::Unread);
                plan.bOwn = false;
            } else if (nFirst != CLoadedFiles::NoEntry) {
                plan.strEarlier = m_pLoaded->GetPath(nFirst);
            }
        }
        return plan;
    }
    const int32_t nEntry = m_pLoaded->Find(find);
    if (FingerprintSize(nLength) == 0) {
        plan.bOwn = false; // empty or too large: never stored, never matched
        plan.nNote = CLoadedFiles::NotStored;
    } else if (nEntry != CLoadedFiles::NoEntry &&
               m_pLoaded->GetAnswer(nEntry) != CLoadedFiles::Unknown) {
        plan.bOwn = false; // unchanged since the load walk answered for it
        plan.nNote = m_pLoaded->GetAnswer(nEntry);
    } else {
        const int32_t nFirst = m_pLoaded->TakeFirstOfLength(nLength);
        if (nFirst != CLoadedFiles::NoEntry)
            plan.strEarlier = m_pLoaded->GetPath(nFirst);
    }
    return plan;
}

bool CCompareWalker::OnFile(const CFileFind& find) {
    const std::string path = find.GetFilePath();
    const uint64_t nLength = find.GetLength();
    const CFingerprintPlan& plan = GetPlan();
    if (m_pLoaded && !plan.strEarlier.empty()) // a put-off file, stored before its length is sought
        LoadFile(plan.strEarlier, nLength, GetPreparedEarlier(),
                 m_pLoaded->IndexOf(plan.strEarlier));
    if (plan.bOwn && m_nMode == LoadMode)
        LoadFile(path, nLength, GetPreparedFingerprint(),
                 m_pLoaded ? int32_t(plan.nNote) : CLoadedFiles::NoEntry);
    else if (plan.bOwn)
        CompareFile(path, nLength, GetPreparedFingerprint());
    else if (m_nMode == CompareMode && plan.nNote >= 0) { // the load walk's match, not read again
        std::string stored = m_pLoaded->GetPath(int32_t(plan.nNote));
        if (!IsSameFile(stored, path))
            Confirm(stored, path);
    }
    return CPatternWalker::OnFile(find);
}

// Adds the file unless its content is stored; a linked walk keeps the
// answer in the file's entry (when it has one).
void CCompareWalker::LoadFile(const std::string& path, uint64_t nLength,
                              const CFileFingerprint* prepared, int32_t nEntry) {
    bool known, stored = false;
    if (prepared && m_pLoaded && !m_pLoaded->MayBeStored(*prepared)) {
        known = false; // no record has its content: no lookup
        stored = m_knowledge.AppendContent(*prepared);
    } else if (prepared) {
        known = m_knowledge.FindOrAddContent(*prepared, &stored) && !stored;
    } else {
        known = m_knowledge.FindContent(path.c_str(), FingerprintSize(nLength));
        stored = !known && m_knowledge.AddPath(path.c_str());
        if (stored && m_pLoaded)
            m_pLoaded->LoseContents(); // stored with a fingerprint not seen here
    }
    if (stored && prepared && m_pLoaded)
        m_pLoaded->AddContent(*prepared);
    int32_t nAnswer = stored ? CLoadedFiles::Stored : CLoadedFiles::NotStored;
    if (known && m_pLoaded) {
        const int32_t nStored = m_pLoaded->IndexOf(m_knowledge.GetCurrent().GetName());
        nAnswer = nStored == CLoadedFiles::NoEntry ? int32_t(CLoadedFiles::Unknown) : nStored;
    }
    if (m_pLoaded && nEntry != CLoadedFiles::NoEntry)
        m_pLoaded->SetAnswer(nEntry, nAnswer);
}

// Records a pair when a stored record of another file has the file's
// content and bytes.
void CCompareWalker::CompareFile(const std::string& path, uint64_t nLength,
                                 const CFileFingerprint* prepared) {
    if (prepared && m_pLoaded && !m_pLoaded->MayBeStored(*prepared))
        return; // no record has its content: no lookup
    bool known = prepared ? m_knowledge.FindFingerprint(*prepared)
                          : m_knowledge.FindContent(path.c_str(), FingerprintSize(nLength));
    if (!known)
        return;
    std::string stored = m_knowledge.GetCurrent().GetName();
    if (!IsSameFile(stored, path))
        Confirm(stored, path);
}

// Compares the candidate's bytes: on the confirmation workers while
// fingerprints are taken ahead, here otherwise; then appends what is
// confirmed, in order.
void CCompareWalker::Confirm(const std::string& stored, const std::string& path) {
    CConfirmation confirmation{stored, path, m_pConfirmer != nullptr, false};
    if (m_pConfirmer)
        m_pConfirmer->Submit(stored, path);
    else
        confirmation.bEqual = FilesEqual(stored, path);
    m_confirming.push_back(std::move(confirmation));
    TakeConfirmed(false);
    while (m_confirming.size() > m_nConfirmsAhead)
        TakeConfirmed(true);
}

// Appends the pairs of the oldest candidates whose comparison is done;
// with bWait, waits for the oldest one first.
void CCompareWalker::TakeConfirmed(bool bWait) {
    while (!m_confirming.empty()) {
        CConfirmation& oldest = m_confirming.front();
        if (oldest.bQueued) {
            if (!bWait && !m_pConfirmer->IsOldestDone())
                return;
            oldest.bEqual = m_pConfirmer->TakeOldest();
        }
        if (oldest.bEqual) {
            m_pairs.push_back(oldest.strStored);
            m_pairs.push_back(oldest.strPath);
        }
        m_confirming.pop_front();
        bWait = false;
    }
}
