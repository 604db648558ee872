// CFileFingerprint: computing a fingerprint from a file and comparing it.
//
// Samples: twelve byte runs of widths 1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 2, 1 at
// ((i * size) mod 2^32) / 12, pulled back where a run would pass the end; a
// file of 42 bytes or less is read whole instead. Checksums: block i is the
// byte range [i * step, i * step + step) cut at the end of the file, with
// step = size / 10 (at least 1), summed modulo 2^32 through a buffer of at
// most 32,000 bytes; the same bytes, and then the few after block 9, make
// the SHA-256 digest of the whole content. Every seek is checked against
// the position reported afterwards; a seek that misses empties the record.
//
// The host's file operations keep a handle's position as bookkeeping, so
// their seeks always land. Through them a fingerprint is taken in one pass
// instead: the file is read from its start in large pieces, and each piece
// hands its bytes to the samples and the block sums it overlaps and to the
// digest. That gives exactly the values of the seeks and reads above
// whenever every read returns what was asked; a read that falls short throws
// the pass away, and the steps above run from the beginning, so a file that
// reads badly gets the record they give.
#include "memora/knowledge/filefingerprint.h"

#include "memora/knowledge/asciicase.h"
#include "memora/knowledge/contentdigest.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/lazyfingerprint.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

const int CFileFingerprint::SampleWidths[SampleCount] = {1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 2, 1};

namespace {

const size_t kFirstBufferRequest = 32000; // first checksum buffer asked for
const size_t kFixedBufferSize = 256;      // the buffer of last resort, on the stack
// Bytes per read of a one-pass fingerprint: a piece small enough to stay in
// the processor's cache while the block sums and then the digest go over it.
const size_t kPassPiece = 64 * 1024;

// Reads until nCount bytes are in or the file gives no more; returns the count.
int64_t ReadFully(int hFile, uint8_t* pBuf, int64_t nCount) {
    int64_t nDone = 0;
    while (nDone < nCount) {
        int64_t nRead = GetFileOps().read(hFile, pBuf + nDone, size_t(nCount - nDone));
        if (nRead <= 0)
            break;
        nDone += nRead;
    }
    return nDone;
}

// A checksum buffer: 32,000 bytes, halved on each failed allocation while
// the request stays above 256, else 256 bytes of fixed storage.
class CBlockBuffer {
public:
    CBlockBuffer() : m_pAllocated(nullptr), m_nLength(kFirstBufferRequest) {
        const CFileOps& ops = GetFileOps();
        m_pAllocated = static_cast<uint8_t*>(ops.allocate(m_nLength));
        while (!m_pAllocated && m_nLength / 2 > kFixedBufferSize) {
            m_nLength /= 2;
            m_pAllocated = static_cast<uint8_t*>(ops.allocate(m_nLength));
        }
        if (!m_pAllocated)
            m_nLength = kFixedBufferSize;
    }
    ~CBlockBuffer() {
        if (m_pAllocated)
            GetFileOps().release(m_pAllocated);
    }
    CBlockBuffer(const CBlockBuffer&) = delete;
    CBlockBuffer& operator=(const CBlockBuffer&) = delete;

    uint8_t* Data() { return m_pAllocated ? m_pAllocated : m_byFixed; }
    size_t Length() const { return m_nLength; }

private:
    uint8_t* m_pAllocated;               // the allocated buffer, or null
    size_t m_nLength;                    // usable bytes
    uint8_t m_byFixed[kFixedBufferSize]; // used when every allocation failed
};

} // namespace

CFileFingerprint::CFileFingerprint() {
    Reset();
}

void CFileFingerprint::Reset() {
    m_nSize = 0;
    std::memset(m_bySamples, 0, sizeof m_bySamples);
    std::memset(m_nChecksums, 0, sizeof m_nChecksums);
    SetDigest(nullptr);
}

void CFileFingerprint::SetName(const char* pszPath) {
    if (pszPath)
        m_strName = pszPath;
    else
        m_strName.clear();
}

void CFileFingerprint::SetSamples(const uint8_t* pSamples) {
    if (pSamples)
        std::memcpy(m_bySamples, pSamples, sizeof m_bySamples);
}

void CFileFingerprint::SetChecksums(const int32_t* pChecksums) {
    if (pChecksums)
        std::memcpy(m_nChecksums, pChecksums, sizeof m_nChecksums);
}

void CFileFingerprint::SetDigest(const uint8_t* pDigest) {
    m_bHasDigest = pDigest != nullptr;
    if (pDigest)
        std::memcpy(m_byDigest, pDigest, sizeof m_byDigest);
    else
        std::memset(m_byDigest, 0, sizeof m_byDigest);
}

void CFileFingerprint::ReadSize(int hFile) {
    int64_t nLength = hFile < 0 ? -1 : GetFileOps().length(hFile);
    if (nLength < 0)
        m_nSize = -1;
    else if (nLength > std::numeric_limits<int32_t>::max())
        m_nSize = 0; // does not fit the record: invalid
    else
        m_nSize = int32_t(nLength);
}

int32_t CFileFingerprint::ReadSizeOfPath(const char* pszPath) {
    int hFile = pszPath ? GetFileOps().open(pszPath) : -1;
    if (hFile < 0)
        return -1;
    ReadSize(hFile);
    GetFileOps().close(hFile);
    return m_nSize;
}

// The seek reports the position it reached; anything but nPos is a miss.
bool CFileFingerprint::SeekVerified(int hFile, int64_t nPos) const {
    return GetFileOps().seek(hFile, nPos) == nPos;
}

void CFileFingerprint::ComputePositions(uint32_t nPositions[SampleCount]) const {
    const uint32_t nSize = uint32_t(m_nSize);
    for (int i = 0; i < SampleCount; ++i) {
        uint32_t nPos = (uint32_t(i) * nSize) / 12u; // the product wraps modulo 2^32
        const uint32_t nWidth = uint32_t(SampleWidths[i]);
        if (nPos + nWidth > nSize)
            nPos = nSize - nWidth;
        nPositions[i] = nPos;
    }
}

void CFileFingerprint::ComputeSamples(int hFile) {
    if (m_nSize <= SampleBytes || hFile < 0) {
        std::memset(m_bySamples, 0, sizeof m_bySamples);
        if (m_nSize <= 0) {
            Reset();
            return;
        }
        if (hFile < 0 || !SeekVerified(hFile, 0) ||
            ReadFully(hFile, m_bySamples, m_nSize) != m_nSize)
            Reset();
        return;
    }
    uint32_t nPositions[SampleCount];
    ComputePositions(nPositions);
    uint8_t* pOut = m_bySamples;
    for (int i = 0; i < SampleCount; ++i) {
        if (!SeekVerified(hFile, nPositions[i]) ||
            ReadFully(hFile, pOut, SampleWidths[i]) != SampleWidths[i]) {
            Reset();
            return;
        }
        pOut += SampleWidths[i];
    }
}

void CFileFingerprint::ComputeChecksum(int hFile, int nBlock, CContentDigest* pDigest) {
    if (nBlock < 0 || nBlock >= ChecksumCount)
        return;
    if (hFile < 0) {
        m_nChecksums[nBlock] = 0;
        if (pDigest)
            pDigest->Fail();
        return;
    }
    int64_t nStep = std::max<int64_t>(m_nSize / 10, 1);
    int64_t nStart = std::min<int64_t>(nBlock * nStep, m_nSize);
    const int64_t nEnd = std::min<int64_t>(nStart + nStep, m_nSize);
    if (!SeekVerified(hFile, nStart)) {
        Reset();
        if (pDigest)
            pDigest->Fail();
        return;
    }
    CBlockBuffer buffer;
    uint32_t nSum = 0;
    while (nStart < nEnd) {
        size_t nWant = size_t(std::min<int64_t>(int64_t(buffer.Length()), nEnd - nStart));
        int64_t nRead = GetFileOps().read(hFile, buffer.Data(), nWant);
        if (nRead <= 0)
            break;
        nSum += SumBytes(buffer.Data(), nRead);
        if (pDigest)
            pDigest->Update(buffer.Data(), size_t(nRead));
        nStart += nRead;
    }
    if (nStart != nEnd) {
        nSum = 0;
        if (pDigest)
            pDigest->Fail();
    }
    m_nChecksums[nBlock] = int32_t(nSum);
}

void CFileFingerprint::DigestRest(int hFile, CContentDigest& digest) const {
    const int64_t nStep = std::max<int64_t>(m_nSize / 10, 1);
    int64_t nStart = std::min<int64_t>(ChecksumCount * nStep, m_nSize);
    if (m_nSize <= 0 || hFile < 0 || !SeekVerified(hFile, nStart)) {
        digest.Fail();
        return;
    }
    uint8_t byRest[ChecksumCount * 2]; // fewer than ten bytes follow block 9
    const int64_t nWant = m_nSize - nStart;
    if (nWant > int64_t(sizeof byRest) || ReadFully(hFile, byRest, nWant) != nWant) {
        digest.Fail();
        return;
    }
    digest.Update(byRest, size_t(nWant));
}

namespace {

// The pieces of one pass: where each sample run lies in the file and in
// the samples field, where each block lies, and the sums and digest so far.
class COnePass {
public:
    COnePass(int32_t nSize, const uint32_t* pPositions, uint8_t* pSamples) : m_pSamples(pSamples) {
        const int64_t nLength = nSize;
        if (nLength <= CFileFingerprint::SampleBytes) {
            m_runs[0] = {0, nLength, 0};
            m_nRuns = 1;
        } else {
            int64_t nOut = 0;
            for (int i = 0; i < CFileFingerprint::SampleCount; ++i) {
                m_runs[i] = {int64_t(pPositions[i]), CFileFingerprint::SampleWidths[i], nOut};
                nOut += CFileFingerprint::SampleWidths[i];
            }
            m_nRuns = CFileFingerprint::SampleCount;
        }
        const int64_t nStep = std::max<int64_t>(nLength / 10, 1);
        for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i) {
            m_blocks[i].nStart = std::min<int64_t>(i * nStep, nLength);
            m_blocks[i].nEnd = std::min<int64_t>(m_blocks[i].nStart + nStep, nLength);
        }
    }

    // The next piece of the file, nCount bytes from nOffset.
    void Take(const uint8_t* pPiece, int64_t nOffset, int64_t nCount) {
        const int64_t nPieceEnd = nOffset + nCount;
        for (int i = 0; i < m_nRuns; ++i) {
            const int64_t nFrom = std::max(nOffset, m_runs[i].nPos);
            const int64_t nTo = std::min(nPieceEnd, m_runs[i].nPos + m_runs[i].nWidth);
            if (nFrom < nTo)
                std::memcpy(m_pSamples + m_runs[i].nOut + (nFrom - m_runs[i].nPos),
                            pPiece + (nFrom - nOffset), size_t(nTo - nFrom));
        }
        for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i) {
            const int64_t nFrom = std::max(nOffset, m_blocks[i].nStart);
            const int64_t nTo = std::min(nPieceEnd, m_blocks[i].nEnd);
            if (nFrom < nTo)
                m_nSums[i] += SumBytes(pPiece + (nFrom - nOffset), nTo - nFrom);
        }
        m_digest.Update(pPiece, size_t(nCount));
    }

    void Finish(int32_t* pChecksums, CFileFingerprint& fp) {
        for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
            pChecksums[i] = int32_t(m_nSums[i]);
        uint8_t byDigest[CFileFingerprint::DigestBytes];
        fp.SetDigest(m_digest.Finish(byDigest) ? byDigest : nullptr);
    }

private:
    struct CRun {
        int64_t nPos;   // first byte in the file
        int64_t nWidth; // bytes
        int64_t nOut;   // where they go in the samples field
    };
    struct CBlock {
        int64_t nStart; // first byte of the block
        int64_t nEnd;   // one past its last byte
    };

    uint8_t* m_pSamples;                                    // the record's samples field
    CRun m_runs[CFileFingerprint::SampleCount];             // the sample runs
    int m_nRuns;                                            // runs in use
    CBlock m_blocks[CFileFingerprint::ChecksumCount];       // the checksum blocks
    uint32_t m_nSums[CFileFingerprint::ChecksumCount] = {}; // block sums so far
    CContentDigest m_digest;                                // digest so far
};

// The buffer of a one-pass fingerprint, one per thread and kept for the
// next file.
std::vector<uint8_t>& PassBuffer() {
    thread_local std::vector<uint8_t> buffer;
    return buffer;
}

} // namespace

void CFileFingerprint::Compute(int hFile) {
    Reset();
    ReadSize(hFile);
    if (m_nSize > 0 && &GetFileOps() == &DefaultFileOps() && ComputeInOnePass(hFile))
        return;
    Reset();
    ReadSize(hFile);
    ComputeStepByStep(hFile);
}

// Size set and > 0. False, with the record in any state, when a read fell
// short or no buffer could be had.
bool CFileFingerprint::ComputeInOnePass(int hFile) {
    const int64_t nLength = m_nSize;
    std::vector<uint8_t>& buffer = PassBuffer();
    try {
        if (buffer.size() < std::min<size_t>(size_t(nLength), kPassPiece))
            buffer.resize(std::min<size_t>(size_t(nLength), kPassPiece));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!SeekVerified(hFile, 0))
        return false;
    uint32_t nPositions[SampleCount] = {};
    if (nLength > SampleBytes)
        ComputePositions(nPositions);
    std::memset(m_bySamples, 0, sizeof m_bySamples);
    COnePass pass(m_nSize, nPositions, m_bySamples);
    for (int64_t nOffset = 0; nOffset < nLength;) {
        const int64_t nWant = std::min<int64_t>(int64_t(kPassPiece), nLength - nOffset);
        if (ReadFully(hFile, buffer.data(), nWant) != nWant)
            return false;
        pass.Take(buffer.data(), nOffset, nWant);
        nOffset += nWant;
    }
    pass.Finish(m_nChecksums, *this);
    return true;
}

// The fingerprint as its definition takes it: samples, then the blocks in
// order, then the rest of the file for the digest.
void CFileFingerprint::ComputeStepByStep(int hFile) {
    ComputeSamples(hFile);
    CContentDigest digest;
    for (int i = 0; i < ChecksumCount; ++i)
        ComputeChecksum(hFile, i, &digest);
    if (!IsValid())
        return;
    DigestRest(hFile, digest);
    uint8_t byDigest[DigestBytes];
    if (digest.Finish(byDigest))
        SetDigest(byDigest);
}

void CFileFingerprint::ComputeFromPath(const char* pszPath) {
    int hFile = pszPath ? GetFileOps().open(pszPath) : -1;
    if (hFile < 0) {
        Reset();
        return;
    }
    Compute(hFile);
    SetName(pszPath);
    GetFileOps().close(hFile);
}

bool CFileFingerprint::SameContent(const CFileFingerprint& other) const {
    return other.m_nSize == m_nSize && m_nSize > 0 &&
           std::memcmp(m_bySamples, other.m_bySamples, sizeof m_bySamples) == 0 &&
           std::memcmp(m_nChecksums, other.m_nChecksums, sizeof m_nChecksums) == 0 &&
           (!m_bHasDigest || !other.m_bHasDigest ||
            std::memcmp(m_byDigest, other.m_byDigest, sizeof m_byDigest) == 0);
}

bool CFileFingerprint::SameFile(const CFileFingerprint& other) const {
    return SameContent(other) && EqualIgnoringAsciiCase(m_strName, other.m_strName);
}

void CFileFingerprint::AppendFingerprintKey(std::string& strKey) const {
    strKey.append(reinterpret_cast<const char*>(&m_nSize), sizeof m_nSize);
    strKey.append(reinterpret_cast<const char*>(m_bySamples), sizeof m_bySamples);
    strKey.append(reinterpret_cast<const char*>(m_nChecksums), sizeof m_nChecksums);
}

bool CFileFingerprint::MatchesOpenFile(int hFile) const {
    CLazyFingerprint fresh(hFile);
    return fresh.Matches(*this);
}

bool CFileFingerprint::MatchesFile(const char* pszPath) const {
    int hFile = pszPath ? GetFileOps().open(pszPath) : -1;
    if (hFile < 0)
        return false;
    bool bMatches = MatchesOpenFile(hFile);
    GetFileOps().close(hFile);
    return bMatches;
}

namespace {

#ifdef __SSE2__
// psadbw against zero adds eight bytes into each 64-bit lane. Consumes
// whole 64-byte runs and leaves the rest to the caller.
uint64_t SumRunsSse2(const uint8_t*& p, int64_t& nLength) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (; nLength >= 64; p += 64, nLength -= 64) {
        const __m128i* q = reinterpret_cast<const __m128i*>(p);
        acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(_mm_loadu_si128(q + 0), zero));
        acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(_mm_loadu_si128(q + 1), zero));
        acc2 = _mm_add_epi64(acc2, _mm_sad_epu8(_mm_loadu_si128(q + 2), zero));
        acc3 = _mm_add_epi64(acc3, _mm_sad_epu8(_mm_loadu_si128(q + 3), zero));
    }
    __m128i acc = _mm_add_epi64(_mm_add_epi64(acc0, acc1), _mm_add_epi64(acc2, acc3));
    uint64_t nLanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(nLanes), acc);
    return nLanes[0] + nLanes[1];
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define MEMORA_HAVE_AVX2 1
// The same on 32-byte lanes, for processors that have AVX2.
__attribute__((target("avx2"))) uint64_t SumRunsAvx2(const uint8_t*& p, int64_t& nLength) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (; nLength >= 128; p += 128, nLength -= 128) {
        const __m256i* q = reinterpret_cast<const __m256i*>(p);
        acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(_mm256_loadu_si256(q + 0), zero));
        acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(_mm256_loadu_si256(q + 1), zero));
        acc2 = _mm256_add_epi64(acc2, _mm256_sad_epu8(_mm256_loadu_si256(q + 2), zero));
        acc3 = _mm256_add_epi64(acc3, _mm256_sad_epu8(_mm256_loadu_si256(q + 3), zero));
    }
    __m256i acc = _mm256_add_epi64(_mm256_add_epi64(acc0, acc1), _mm256_add_epi64(acc2, acc3));
    uint64_t nLanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(nLanes), acc);
    return nLanes[0] + nLanes[1] + nLanes[2] + nLanes[3];
}
#endif

} // namespace

uint32_t SumBytes(const void* pBuffer, int64_t nLength) {
    if (nLength <= 0)
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(pBuffer);
    uint64_t nTotal = 0;
#ifdef MEMORA_HAVE_AVX2
    static const bool bAvx2 = __builtin_cpu_supports("avx2");
    if (bAvx2)
        nTotal += SumRunsAvx2(p, nLength);
#endif
#ifdef __SSE2__
    nTotal += SumRunsSse2(p, nLength);
#endif
    for (; nLength > 0; ++p, --nLength)
        nTotal += *p;
    return uint32_t(nTotal);
}
