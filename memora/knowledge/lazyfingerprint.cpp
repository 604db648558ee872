// CLazyFingerprint: a fresh fingerprint filled in as comparisons reach it.
//
// The pieces are taken with the fingerprint's own steps (ReadSize,
// ComputeSamples, ComputeChecksum), so they hold exactly what a whole
// Compute would give, and a failed seek empties the record as it does there.
// Checksum blocks are only ever asked for in order, each once the blocks
// before it agreed, so the taken blocks are always 0 to n - 1, and in that
// order they hand the digest the content from its start.
#include "memora/knowledge/lazyfingerprint.h"

#include <cstring>

CLazyFingerprint::CLazyFingerprint(int hFile)
    : m_hFile(hFile), m_bSizeTaken(false), m_bSamplesTaken(false), m_nChecksumsTaken(0),
      m_bDigestTaken(false) {}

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
        m_fresh.ComputeChecksum(m_hFile, m_nChecksumsTaken++, &m_digest);
    return m_fresh.IsValid();
}

const uint8_t* CLazyFingerprint::GetDigest() {
    if (!m_bDigestTaken && GetSamples() && TakeChecksum(CFileFingerprint::ChecksumCount - 1)) {
        m_bDigestTaken = true;
        m_fresh.DigestRest(m_hFile, m_digest);
        uint8_t byDigest[CFileFingerprint::DigestBytes];
        if (m_digest.Finish(byDigest))
            m_fresh.SetDigest(byDigest);
    }
    return m_fresh.IsValid() && m_fresh.HasDigest() ? m_fresh.GetDigest() : nullptr;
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
    if (!stored.HasDigest())
        return true; // a record made without a digest: the fingerprint decides
    const uint8_t* pDigest = GetDigest();
    return pDigest && std::memcmp(pDigest, stored.GetDigest(), CFileFingerprint::DigestBytes) == 0;
}
