// The default file operations: the POSIX calls, and for the fingerprint's
// reads descriptors of regular files with positions of their own.
//
// Opening for the fingerprint refuses everything that is not a regular file
// (directories, devices, FIFOs, sockets), so a lookup never blocks on a pipe
// or reads a device. It also refuses every database file the process holds
// open, and its side files (CHeldFiles): closing the new descriptor would
// drop the engine's locks on them. The file position of a handle opened
// there is kept in the table rather than in the kernel: a seek only records
// and reports the position, and reads go through pread from it. That gives
// the results of lseek and read with one system call per read and none per
// seek. Handles opened elsewhere use the kernel's position. Calls a signal
// interrupts are retried.
// The positions are shared by every thread that reads through the table, so
// one lock guards them; a handle itself is used by one thread at a time.
#include "memora/knowledge/fileops.h"

#include "memora/knowledge/heldfiles.h"
#include "memora/knowledge/mutex.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// What the table keeps of a handle it opened.
struct CHandle {
    int64_t nPosition; // where the next read starts
    int64_t nLength;   // the file's length when it was opened
};

// The handles opened through the table.
struct CPositions {
    CMutex lock;
    std::unordered_map<int, CHandle> byHandle GUARDED_BY(lock);
};

CPositions& Positions() {
    static CPositions positions;
    return positions;
}

// A handle opened here, or null for any other handle.
CHandle* FindHandle(int hFile) {
    CPositions& positions = Positions();
    CMutexLock lock(positions.lock);
    auto it = positions.byHandle.find(hFile);
    return it == positions.byHandle.end() ? nullptr : &it->second;
}

// The position of a handle opened here, or null for any other handle.
int64_t* FindPosition(int hFile) {
    CHandle* pHandle = FindHandle(hFile);
    return pHandle == nullptr ? nullptr : &pHandle->nPosition;
}

int OpenRead(const char* pszPath) {
    if (CHeldFiles::Contains(pszPath)) {
        errno = EBUSY;
        return -1;
    }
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
    CPositions& positions = Positions();
    CMutexLock lock(positions.lock);
    positions.byHandle[hFile] = {0, int64_t(st.st_size)};
    return hFile;
}

int CloseFile(int hFile) {
    {
        CPositions& positions = Positions();
        CMutexLock lock(positions.lock);
        positions.byHandle.erase(hFile);
    }
    return ::close(hFile);
}

int64_t Length(int hFile) {
    if (const CHandle* pHandle = FindHandle(hFile))
        return pHandle->nLength;
    struct stat st;
    if (::fstat(hFile, &st) != 0)
        return -1;
    return st.st_size;
}

int64_t Seek(int hFile, int64_t nPos) {
    int64_t* pPosition = FindPosition(hFile);
    if (pPosition == nullptr)
        return ::lseek(hFile, nPos, SEEK_SET);
    if (nPos < 0) { // as lseek: the position stays
        errno = EINVAL;
        return -1;
    }
    return *pPosition = nPos;
}

int64_t Tell(int hFile) {
    int64_t* pPosition = FindPosition(hFile);
    return pPosition == nullptr ? ::lseek(hFile, 0, SEEK_CUR) : *pPosition;
}

int64_t Read(int hFile, void* pBuf, size_t nCount) {
    int64_t* pPosition = FindPosition(hFile);
    ssize_t nRead;
    do {
        nRead = pPosition == nullptr ? ::read(hFile, pBuf, nCount)
                                     : ::pread(hFile, pBuf, nCount, *pPosition);
    } while (nRead < 0 && errno == EINTR);
    if (nRead > 0 && pPosition != nullptr)
        *pPosition += nRead;
    return nRead;
}

void* Allocate(size_t nBytes) {
    return std::malloc(nBytes);
}

void Release(void* pBuf) {
    std::free(pBuf);
}

int OpenAt(int hDir, const char* pszPath, int nFlags, mode_t nMode) {
    int hFile;
    do {
        hFile = ::openat(hDir, pszPath, nFlags, nMode);
    } while (hFile < 0 && errno == EINTR);
    return hFile;
}

int64_t ReadAt(int hFile, void* pBuf, size_t nCount, int64_t nOffset) {
    ssize_t nRead;
    do {
        nRead = ::pread(hFile, pBuf, nCount, off_t(nOffset));
    } while (nRead < 0 && errno == EINTR);
    return nRead;
}

int64_t Write(int hFile, const void* pBuf, size_t nCount) {
    ssize_t nWritten;
    do {
        nWritten = ::write(hFile, pBuf, nCount);
    } while (nWritten < 0 && errno == EINTR);
    return nWritten;
}

// The stat calls are inline wrappers in older C libraries, with no address
// to take: each is called from a function of its own.
int Stat(const char* pszPath, struct stat* pStat) {
    return ::stat(pszPath, pStat);
}

int LinkStat(const char* pszPath, struct stat* pStat) {
    return ::lstat(pszPath, pStat);
}

int HandleStat(int hFile, struct stat* pStat) {
    return ::fstat(hFile, pStat);
}

int StatAt(int hDir, const char* pszName, struct stat* pStat, int nFlags) {
    return ::fstatat(hDir, pszName, pStat, nFlags);
}

int RenameAt(int hFrom, const char* pszFrom, int hTo, const char* pszTo, unsigned nFlags) {
    return nFlags == 0 ? ::renameat(hFrom, pszFrom, hTo, pszTo)
                       : ::renameat2(hFrom, pszFrom, hTo, pszTo, nFlags);
}

const CFileOps g_defaultOps = {
    .open = OpenRead,
    .close = CloseFile,
    .length = Length,
    .seek = Seek,
    .tell = Tell,
    .read = Read,
    .allocate = Allocate,
    .release = Release,
    .openat = OpenAt,
    .pread = ReadAt,
    .write = Write,
    .fsync = ::fsync,
    .fchmod = ::fchmod,
    .flock = ::flock,
    .stat = Stat,
    .lstat = LinkStat,
    .fstat = HandleStat,
    .fstatat = StatAt,
    .fstatfs = ::fstatfs,
    .access = ::access,
    .mkdir = ::mkdir,
    .renameat2 = RenameAt,
    .link = ::link,
    .unlinkat = ::unlinkat,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .realpath = ::realpath,
    .getcwd = ::getcwd,
    .mkstemps = ::mkstemps,
};
std::atomic<const CFileOps*> g_pOps{&g_defaultOps};

} // namespace

const CFileOps& GetFileOps() {
    return *g_pOps.load();
}

void SetFileOps(const CFileOps* pOps) {
    g_pOps.store(pOps ? pOps : &g_defaultOps);
}

const CFileOps& DefaultFileOps() {
    return g_defaultOps;
}
