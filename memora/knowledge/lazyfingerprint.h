// CLazyFingerprint: the fingerprint of one open file, taken piece by piece.
//
// A lookup compares a file with many stored records of its length. This
// record reads the file only as far as those comparisons need it: the
// length on first use, the 42 sample bytes when a record of the same length
// asks for them, checksum block i when a record agrees with every block
// before it, and the few bytes after block 9 when a record with a digest
// agrees with every block (the blocks read feed the digest as they come).
// Each piece is read at most once, whatever number of records it is
// compared with, so a lookup costs no more reads than its single most
// demanding comparison. A file that cannot be read (a missed seek, a short
// sample read) leaves the pieces empty and then matches no record.
//
// It borrows the handle and never closes it; the handle must stay open, and
// the file unchanged, while the record is in use.
#pragma once

#include "memora/knowledge/contentdigest.h"
#include "memora/knowledge/filefingerprint.h"

#include <cstdint>

class CLazyFingerprint {
public:
    // hFile is a handle from GetFileOps().open, or -1. Reads nothing yet.
    explicit CLazyFingerprint(int hFile);
    CLazyFingerprint(const CLazyFingerprint&) = delete;
    CLazyFingerprint& operator=(const CLazyFingerprint&) = delete;

    // The file's length as ReadSize gives it (-1 for an invalid handle, 0 for
    // 2 GiB or more); 0 too once the file has turned out unreadable.
    int32_t GetSize();
    // The 42 sample bytes, read on first use; null when the length is 0 or
    // less or the samples cannot be read.
    const uint8_t* GetSamples();
    // The SHA-256 digest of the whole file, read on first use; null when the
    // file cannot be read whole.
    const uint8_t* GetDigest();
    // The lazy comparison of the stored record with the file: length, then
    // the 42 sample bytes, then the checksums block by block, stopping at the
    // first difference, then the digest when the record has one. True when
    // all agree.
    bool Matches(const CFileFingerprint& stored);

private:
    bool TakeChecksum(int nBlock);

    int m_hFile;              // the file, borrowed
    CFileFingerprint m_fresh; // the pieces taken so far
    bool m_bSizeTaken;        // m_fresh holds the length
    bool m_bSamplesTaken;     // m_fresh holds the samples (or is emptied)
    int m_nChecksumsTaken;    // checksums 0 to this - 1 are in m_fresh
    CContentDigest m_digest;  // fed by the blocks taken
    bool m_bDigestTaken;      // m_fresh holds the digest, or cannot have one
};
