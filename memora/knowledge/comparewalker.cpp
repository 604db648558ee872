// CCompareWalker: load and compare walks over a temporary knowledge base.
#include "memora/knowledge/comparewalker.h"

#include <limits>

#include "memora/knowledge/filecompare.h"

namespace {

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
        if (!IsSameFile(stored, path) && FilesEqual(stored, path)) {
            m_pairs.push_back(stored);
            m_pairs.push_back(path);
        }
    }
    return CPatternWalker::OnFile(find);
}
