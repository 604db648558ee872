// CFileFingerprint: recognises a file by its content.
//
// A fingerprint holds a file's name, its length, 42 bytes sampled at twelve
// fixed fractions of the file and ten checksums over its first ten tenths.
// A fingerprint computed from a file also holds the SHA-256 digest of its
// whole content, taken in the same read as the checksums; records made
// without one (older databases) have none. Two files are taken to have the
// same content when their fingerprints are equal and, where both have one,
// their digests too; the comparison commands confirm such a match byte by
// byte. A fingerprint can be
// compared lazily with a file on disk: length first, then the 42 bytes, then
// one tenth at a time, so most candidates cost a 42-byte read.
//
// A plain value record: it holds no handle between calls, every operation
// that opens a file closes it before it returns. Failures show only in the
// record (size 0 = invalid). Files of 2 GiB or more do not fit the signed
// 32-bit length and always give an invalid fingerprint. The name is kept
// whole. It knows nothing of the database.
#pragma once

#include <cstdint>
#include <string>

class CContentDigest;

class CFileFingerprint {
public:
    enum {
        SampleCount = 12,   // samples per file
        SampleBytes = 42,   // sum of the sample widths
        ChecksumCount = 10, // one checksum per tenth of the file
        DigestBytes = 32    // SHA-256 of the whole content
    };
    static const int SampleWidths[SampleCount]; // 1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 2, 1

    CFileFingerprint();

    // Empty state: size, samples and checksums 0. The name is kept.
    void Reset();
    // True when size > 0.
    bool IsValid() const { return m_nSize > 0; }

    // Null gives an empty name; otherwise the whole path.
    void SetName(const char* pszPath);
    const std::string& GetName() const { return m_strName; }
    int32_t GetSize() const { return m_nSize; }
    void SetSize(int32_t nSize) { m_nSize = nSize; }
    const uint8_t* GetSamples() const { return m_bySamples; }    // SampleBytes bytes
    void SetSamples(const uint8_t* pSamples);                    // null is ignored
    const int32_t* GetChecksums() const { return m_nChecksums; } // ChecksumCount values
    void SetChecksums(const int32_t* pChecksums);                // null is ignored
    bool HasDigest() const { return m_bHasDigest; }
    const uint8_t* GetDigest() const { return m_byDigest; } // DigestBytes, when HasDigest
    void SetDigest(const uint8_t* pDigest);                 // null: no digest

    // size = the length of the open file (a handle from GetFileOps().open);
    // -1 for an invalid handle, 0 for a file of 2 GiB or more.
    void ReadSize(int hFile);
    // Opens the path, takes its length into size (as ReadSize), closes it and
    // returns the size. -1 with the record unchanged when it cannot be opened.
    int32_t ReadSizeOfPath(const char* pszPath);
    // Fills the samples from the file; needs size set. Resets on a failed
    // seek or a short read.
    void ComputeSamples(int hFile);
    // Fills checksum nBlock (0-9); needs size set. A failed seek resets the
    // whole record; a short read makes this checksum 0. The bytes read go to
    // pDigest too (a short read fails it): blocks taken in order 0 to 9 hand
    // it the content from the start without a gap.
    void ComputeChecksum(int hFile, int nBlock, CContentDigest* pDigest = nullptr);
    // Hands the digest the bytes after the last checksum block, to the end
    // of the file; needs size set and blocks 0 to 9 taken into the digest.
    // A failed seek or a short read fails it.
    void DigestRest(int hFile, CContentDigest& digest) const;
    // Reset, ReadSize, ComputeSamples, then every checksum block in order
    // and the digest of the whole content (none when a read fell short).
    // Through the host's own file operations, whose seeks always land, the
    // same values come from one pass over the file from its start (one read
    // for a small file, reads of 64 KiB for a large one); a pass that
    // falls short is thrown away and the steps above are taken instead.
    void Compute(int hFile);
    // Null or unopenable path: Reset only. Otherwise Compute and SetName(path).
    void ComputeFromPath(const char* pszPath);

    // Same valid size, same samples, same checksums, and the same digest
    // when both have one. Names play no part.
    bool SameContent(const CFileFingerprint& other) const;
    // SameContent, and names equal ignoring the case of ASCII letters.
    bool SameFile(const CFileFingerprint& other) const;
    // The length, samples and checksums as bytes, appended to strKey: equal
    // for two fingerprints exactly when those fields are (the digest aside).
    void AppendFingerprintKey(std::string& strKey) const;
    // Lazy comparison of this record with an open file: length, then the 42
    // sample bytes, then the checksums block by block, stopping at the first
    // difference; then, when this record has a digest, the file's digest.
    bool MatchesOpenFile(int hFile) const;
    // Null or unopenable path: false; otherwise MatchesOpenFile.
    bool MatchesFile(const char* pszPath) const;

private:
    bool SeekVerified(int hFile, int64_t nPos) const;
    void ComputePositions(uint32_t nPositions[SampleCount]) const;
    bool ComputeInOnePass(int hFile);
    void ComputeStepByStep(int hFile);

    std::string m_strName;               // the path the fingerprint was taken from
    int32_t m_nSize;                     // length in bytes; valid only when > 0
    uint8_t m_bySamples[SampleBytes];    // the twelve samples one after another
    int32_t m_nChecksums[ChecksumCount]; // sums of blocks 0-9, modulo 2^32
    uint8_t m_byDigest[DigestBytes];     // SHA-256 of the content, when m_bHasDigest
    bool m_bHasDigest;                   // the digest is known
};

// Sum of nLength bytes as unsigned values, modulo 2^32; 0 for nLength <= 0.
uint32_t SumBytes(const void* pBuffer, int64_t nLength);
