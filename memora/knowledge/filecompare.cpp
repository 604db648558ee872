// FilesEqual and IsSameFile.
#include "memora/knowledge/filecompare.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

#include "memora/knowledge/fileops.h"

namespace {

constexpr int64_t kBufferBytes = 32000; // block size of the comparison
constexpr int64_t kFallbackBytes = 100; // block size when no buffer can be had

// Reads exactly nCount bytes; false when fewer arrive or the read fails.
bool ReadWhole(const CFileOps& ops, int hFile, char* pBuf, int64_t nCount) {
    while (nCount > 0) {
        int64_t nRead = ops.read(hFile, pBuf, static_cast<size_t>(nCount));
        if (nRead <= 0)
            return false;
        pBuf += nRead;
        nCount -= nRead;
    }
    return true;
}

// Reads exactly nCount bytes from nOffset on; false when fewer arrive or
// the read fails.
bool ReadWholeAt(const CFileOps& ops, int hFile, char* pBuf, int64_t nCount, int64_t nOffset) {
    while (nCount > 0) {
        int64_t nRead = ops.pread(hFile, pBuf, static_cast<size_t>(nCount), nOffset);
        if (nRead <= 0)
            return false;
        pBuf += nRead;
        nCount -= nRead;
        nOffset += nRead;
    }
    return true;
}

// The first file's nLength bytes, read by readFirst(buffer, count, offset),
// against h2's; the bytes still to compare when the comparison stopped.
template <typename ReadFirst>
int64_t CompareBlocks(const CFileOps& ops, ReadFirst readFirst, int64_t nLength, int h2, char* b1,
                      char* b2, int64_t nBlock) {
    int64_t nRemaining = nLength;
    while (nRemaining > 0) {
        int64_t n = std::min(nBlock, nRemaining);
        if (!readFirst(b1, n, nLength - nRemaining) || !ReadWhole(ops, h2, b2, n) ||
            std::memcmp(b1, b2, static_cast<size_t>(n)) != 0)
            break;
        nRemaining -= n;
    }
    return nRemaining;
}

// Compares in blocks of the buffer size, or of the fallback size when no
// buffers can be had.
template <typename ReadFirst>
bool CompareWithBuffers(const CFileOps& ops, ReadFirst readFirst, int64_t nLength, int h2) {
    char* b1 = static_cast<char*>(ops.allocate(kBufferBytes));
    char* b2 = static_cast<char*>(ops.allocate(kBufferBytes));
    int64_t nRemaining;
    if (b1 != nullptr && b2 != nullptr) {
        nRemaining = CompareBlocks(ops, readFirst, nLength, h2, b1, b2, kBufferBytes);
    } else {
        char f1[kFallbackBytes], f2[kFallbackBytes];
        nRemaining = CompareBlocks(ops, readFirst, nLength, h2, f1, f2, kFallbackBytes);
    }
    if (b1 != nullptr)
        ops.release(b1);
    if (b2 != nullptr)
        ops.release(b2);
    return nRemaining == 0;
}

} // namespace

bool FilesEqual(const std::string& path1, const std::string& path2) {
    const CFileOps& ops = GetFileOps();
    int h1 = ops.open(path1.c_str());
    if (h1 < 0)
        return false;
    int h2 = ops.open(path2.c_str());
    if (h2 < 0) {
        ops.close(h1);
        return false;
    }
    auto readFirst = [&ops, h1](char* pBuf, int64_t nCount, int64_t) {
        return ReadWhole(ops, h1, pBuf, nCount);
    };
    const bool bEqual = CompareWithBuffers(ops, readFirst, ops.length(h1), h2);
    ops.close(h2);
    ops.close(h1);
    return bEqual;
}

bool HandleEqualsFile(int hFirst, int64_t nFirstLength, const std::string& path2) {
    const CFileOps& ops = GetFileOps();
    int h2 = ops.open(path2.c_str());
    if (h2 < 0)
        return false;
    auto readFirst = [&ops, hFirst](char* pBuf, int64_t nCount, int64_t nOffset) {
        return ReadWholeAt(ops, hFirst, pBuf, nCount, nOffset);
    };
    const bool bEqual = CompareWithBuffers(ops, readFirst, nFirstLength, h2);
    ops.close(h2);
    return bEqual;
}

// One text is one file, also when it is replaced between two looks.
bool IsSameFile(const std::string& path1, const std::string& path2) {
    if (path1 == path2)
        return true;
    const CFileOps& ops = GetFileOps();
    struct stat st1, st2;
    if (ops.stat(path1.c_str(), &st1) == 0 && ops.stat(path2.c_str(), &st2) == 0)
        return st1.st_dev == st2.st_dev && st1.st_ino == st2.st_ino;
    return path1 == path2;
}
