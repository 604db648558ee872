// CLoadedFiles: the entries in walk order, their names in one string, and
// each directory's run of entries. A path is found through its directory's
// run, by binary search on the names, which a listing hands out in
// ascending byte order; a directory whose names did not come in that order
// finds nothing (its files are looked up afresh).
#include "memora/knowledge/loadedfiles.h"

#include <cstring>
#include <functional>
#include <string_view>

static_assert(int32_t(CLoadedFiles::NoEntry) == CContentKeySet::NoMark,
              "a key without a mark keeps back no entry");

namespace {

// Splits a path after its last '/': the directory with the slash, the name.
void SplitPath(const std::string& strPath, std::string& strRoot, std::string& strName) {
    const std::size_t nSlash = strPath.rfind('/');
    strRoot = nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
    strName = strPath.substr(nSlash == std::string::npos ? 0 : nSlash + 1);
}

// The key of a content: a hash of what every fingerprint of it shares.
uint64_t ContentKey(const CFileFingerprint& fp) {
    uint8_t byKey[sizeof(int32_t) * (1 + CFileFingerprint::ChecksumCount) +
                  CFileFingerprint::SampleBytes];
    const int32_t nSize = fp.GetSize();
    std::memcpy(byKey, &nSize, sizeof nSize);
    std::memcpy(byKey + sizeof nSize, fp.GetSamples(), CFileFingerprint::SampleBytes);
    std::memcpy(byKey + sizeof nSize + CFileFingerprint::SampleBytes, fp.GetChecksums(),
                sizeof(int32_t) * CFileFingerprint::ChecksumCount);
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(byKey), sizeof byKey));
}

} // namespace

int32_t CLoadedFiles::Add(const CFileFind& find) {
    const int32_t nEntry = int32_t(m_entries.size());
    const std::string strRoot = find.GetRoot();
    const std::string strName = find.GetFileName();
    if (m_directories.empty() || m_directories.back().strRoot != strRoot) {
        m_roots[strRoot] = int32_t(m_directories.size()); // a root met again: its last run
        m_directories.push_back({strRoot, nEntry, nEntry, true});
    } else if (!(NameOf(nEntry - 1) < std::string_view(strName))) {
        m_directories.back().bSorted = false;
    }
    m_entries.push_back({uint32_t(m_names.size()), Unknown, find.GetIdentity()});
    m_names += strName;
    m_directories.back().nEnd = nEntry + 1;
    return nEntry;
}

void CLoadedFiles::SetAnswer(int32_t nEntry, int32_t nAnswer) {
    m_entries[std::size_t(nEntry)].nAnswer = nAnswer;
}

std::string_view CLoadedFiles::NameOf(int32_t nEntry) const {
    const std::size_t nFrom = m_entries[std::size_t(nEntry)].nName;
    const std::size_t nTo = std::size_t(nEntry) + 1 < m_entries.size()
                                ? m_entries[std::size_t(nEntry) + 1].nName
                                : m_names.size();
    return std::string_view(m_names).substr(nFrom, nTo - nFrom);
}

std::string CLoadedFiles::GetPath(int32_t nEntry) const {
    // The directory whose run holds the entry: the last one starting at or before it.
    std::size_t nLow = 0, nHigh = m_directories.size();
    while (nHigh - nLow > 1) {
        const std::size_t nMid = (nLow + nHigh) / 2;
        if (m_directories[nMid].nFirst <= nEntry)
            nLow = nMid;
        else
            nHigh = nMid;
    }
    return m_directories[nLow].strRoot + std::string(NameOf(nEntry));
}

int32_t CLoadedFiles::Search(const std::string& strRoot, const std::string& strName) const {
    const auto root = m_roots.find(strRoot);
    if (root == m_roots.end())
        return NoEntry;
    const CDirectory& dir = m_directories[std::size_t(root->second)];
    if (!dir.bSorted)
        return NoEntry;
    int32_t nLow = dir.nFirst, nHigh = dir.nEnd;
    while (nLow < nHigh) {
        const int32_t nMid = nLow + (nHigh - nLow) / 2;
        const int nOrder = NameOf(nMid).compare(strName);
        if (nOrder == 0)
            return nMid;
        if (nOrder < 0)
            nLow = nMid + 1;
        else
            nHigh = nMid;
    }
    return NoEntry;
}

int32_t CLoadedFiles::IndexOf(const std::string& strPath) const {
    std::string strRoot, strName;
    SplitPath(strPath, strRoot, strName);
    return Search(strRoot, strName);
}

int32_t CLoadedFiles::Find(const CFileFind& find) const {
    const int32_t nEntry = Search(find.GetRoot(), find.GetFileName());
    if (nEntry == NoEntry || !(m_entries[std::size_t(nEntry)].identity == find.GetIdentity()))
        return NoEntry;
    return nEntry;
}

bool CLoadedFiles::PutOffFirstOfLength(uint64_t nLength, int32_t nEntry, int32_t* pnFirst) {
    *pnFirst = NoEntry;
    const auto [length, bNew] = m_lengths.try_emplace(nLength, nEntry);
    if (bNew)
        return true;
    *pnFirst = length->second;
    length->second = NoEntry;
    return false;
}

int32_t CLoadedFiles::TakeFirstOfLength(uint64_t nLength) {
    const auto length = m_lengths.find(nLength);
    if (length == m_lengths.end())
        return NoEntry;
    const int32_t nFirst = length->second;
    length->second = NoEntry;
    return nFirst;
}

void CLoadedFiles::AddContent(const CFileFingerprint& fp) {
    if (fp.IsValid())
        m_contents.Insert(ContentKey(fp));
}

bool CLoadedFiles::MayBeStored(const CFileFingerprint& fp) const {
    if (!m_bContentsKnown)
        return true;
    return fp.IsValid() && m_contents.Contains(ContentKey(fp));
}

void CLoadedFiles::KeepBack(const CFileFingerprint& fp, int32_t nEntry) {
    m_contents.Mark(ContentKey(fp), nEntry);
}

int32_t CLoadedFiles::TakeKeptBack(const CFileFingerprint& fp) {
    return fp.IsValid() ? m_contents.TakeMark(ContentKey(fp)) : NoEntry;
}
