// The default file operations: POSIX descriptors, read-only, regular files.
//
// Opening refuses everything that is not a regular file (directories,
// devices, FIFOs, sockets), so a lookup never blocks on a pipe or reads a
// device. Reads and seeks are retried when a signal interrupts them.
#include "memora/knowledge/fileops.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int OpenRead(const char* pszPath) {
    int hFile;
    do {
        hFile = ::open(pszPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (hFile < 0 && errno == EINTR);
    if (hFile < 0)
        return -1;
    struct stat st;
    if (::fstat(hFile, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(hFile);
        return -1;
    }
    return hFile;
}

int CloseFile(int hFile) {
    return ::close(hFile);
}

int64_t Length(int hFile) {
    struct stat st;
    if (::fstat(hFile, &st) != 0)
        return -1;
    return st.st_size;
}

int64_t Seek(int hFile, int64_t nPos) {
    return ::lseek(hFile, nPos, SEEK_SET);
}

int64_t Tell(int hFile) {
    return ::lseek(hFile, 0, SEEK_CUR);
}

int64_t Read(int hFile, void* pBuf, size_t nCount) {
    ssize_t nRead;
    do {
        nRead = ::read(hFile, pBuf, nCount);
    } while (nRead < 0 && errno == EINTR);
    return nRead;
}

void* Allocate(size_t nBytes) {
    return std::malloc(nBytes);
}

void Release(void* pBuf) {
    std::free(pBuf);
}

const CFileOps g_defaultOps = {OpenRead, CloseFile, Length, Seek, Tell, Read, Allocate, Release};
const CFileOps* g_pOps = &g_defaultOps;

} // namespace

const CFileOps& GetFileOps() {
    return *g_pOps;
}

void SetFileOps(const CFileOps* pOps) {
    g_pOps = pOps ? pOps : &g_defaultOps;
}

const CFileOps& DefaultFileOps() {
    return g_defaultOps;
}
