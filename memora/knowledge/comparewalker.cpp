// CCompareWalker: load and compare walks over a temporary knowledge base.
#include "memora/knowledge/comparewalker.h"

#include <limits>

#include "memora/knowledge/filecompare.h"
#include "memora/knowledge/fingerprintpool.h"

#include <chrono>

namespace {

const uint64_t kConfirmAsideBytes = 256 * 1024; // files this large are compared aside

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
    m_knowledge.Open(m_strDatabase.c_str(), true, CKnowledgeBase::Durability::Batched);
}

void CCompareWalker::End() {
    while (!m_confirming.empty())
        TakeConfirmed(true);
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

bool CCompareWalker::OnFile(const CFileFind& find) {
    std::string path = find.GetFilePath();
    const CFileFingerprint* prepared = GetPreparedFingerprint();
    bool known = prepared
                     ? m_knowledge.FindFingerprint(*prepared)
                     : m_knowledge.FindContent(path.c_str(), FingerprintSize(find.GetLength()));
    if (m_nMode == LoadMode) {
        if (!known && prepared)
            m_knowledge.AddFingerprint(*prepared);
        else if (!known)
            m_knowledge.AddPath(path.c_str());
    } else if (known) {
        std::string stored = m_knowledge.GetCurrent().GetName();
        if (!IsSameFile(stored, path))
            Confirm(stored, path, prepared ? find.GetLength() : 0);
    }
    return CPatternWalker::OnFile(find);
}

// Compares the candidate's bytes: aside for a large file while fingerprints
// are taken ahead, here otherwise; then appends what is confirmed in order.
void CCompareWalker::Confirm(const std::string& stored, const std::string& path, uint64_t nLength) {
    CConfirmation confirmation{stored, path, {}, false};
    if (nLength >= kConfirmAsideBytes)
        confirmation.equal = std::async(std::launch::async, FilesEqual, stored, path);
    else
        confirmation.bEqual = FilesEqual(stored, path);
    m_confirming.push_back(std::move(confirmation));
    TakeConfirmed(false);
    while (m_confirming.size() > std::size_t(CFingerprintPool::ThreadCount()))
        TakeConfirmed(true);
}

// Appends the pairs of the oldest candidates whose comparison is done;
// with bWait, waits for the oldest one first.
void CCompareWalker::TakeConfirmed(bool bWait) {
    while (!m_confirming.empty()) {
        CConfirmation& oldest = m_confirming.front();
        if (oldest.equal.valid()) {
            if (!bWait &&
                oldest.equal.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return;
            oldest.bEqual = oldest.equal.get();
        }
        if (oldest.bEqual) {
            m_pairs.push_back(oldest.strStored);
            m_pairs.push_back(oldest.strPath);
        }
        m_confirming.pop_front();
        bWait = false;
    }
}
