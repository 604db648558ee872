// CLazyFingerprint: a fresh fingerprint filled in as comparisons reach it.
//
// The pieces are taken with the fingerprint's own steps (ReadSize,
// ComputeSamples, ComputeChecksum), so they hold exactly what a whole
// Compute would give, and a failed seek empties the record as it does there.
// Checksum blocks are only ever asked for in order, each once the blocks
// before it agreed, so the taken blocks are always 0 to n - 1.
#include "memora/knowledge/lazyfingerprint.h"

#include <cstring>

CLazyFingerprint::CLazyFingerprint(int hFile)
    : m_hFile(hFile), m_bSizeTaken(false), m_bSamplesTaken(false), m_nChecksumsTaken(0) {}

int32_t CLazyFingerprint::GetSize() {
    if (!m_bSizeTaken) {
        m_fresh.ReadSize(m_hFile);
        m_bSizeTaken = true;
    }
    return m_fresh.GetSize();
}

const uint8_t* CLazyFingerprint::GetSamples() {
    if (GetSize() <= 0)
        return nullptr;
    if (!m_bSamplesTaken) {
        m_fresh.ComputeSamples(m_hFile);
        m_bSamplesTaken = true;
    }
    return m_fresh.IsValid() ? m_fresh.GetSamples() : nullptr;
}

// Takes the blocks up to nBlock; false once the file proved unreadable.
bool CLazyFingerprint::TakeChecksum(int nBlock) {
    while (m_nChecksumsTaken <= nBlock && m_fresh.IsValid())
        m_fresh.ComputeChecksum(m_hFile, m_nChecksumsTaken++);
    return m_fresh.IsValid();
}

bool CLazyFingerprint::Matches(const CFileFingerprint& stored) {
    const int32_t nSize = GetSize();
    if (nSize != stored.GetSize() || nSize <= 0)
        return false;
    const uint8_t* pSamples = GetSamples();
    if (!pSamples || std::memcmp(pSamples, stored.GetSamples(), CFileFingerprint::SampleBytes) != 0)
        return false;
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i) {
        // A seek that missed emptied the fresh record: the file cannot be read.
        if (!TakeChecksum(i) || m_fresh.GetChecksums()[i] != stored.GetChecksums()[i])
            return false;
    }
    return true;
}
