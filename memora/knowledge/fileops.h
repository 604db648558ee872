// The host calls of the knowledge engine, in one replaceable table.
//
// Every call the engine makes on files and folders goes through this table:
// the fingerprint's reads (open for reading, length, seek, tell, read,
// close, and the allocation of its read buffers), and the stats, opens for
// writing, renames, links, unlinks, syncs, folder listings and path lookups
// of the walks, the deletions, the trash and the making of a database.
// Three kinds of call stay outside it: the storage engine's own files go
// through its own layer (SQLite's VFS); the register of held databases
// (CHeldFiles), which the default open consults, looks at the host
// directly, so that no table can make a held database look free; and a
// signal handler's removals, since a handler may call nothing a test could
// put here.
//
// The default table maps each entry onto its POSIX call and may be used
// from several threads at once (the walks fingerprint and list folders on
// worker threads). Each entry reports a failure as its POSIX call does: -1
// (or null) with errno set; entries that release something (close,
// closedir, release) have released it even when they report a failure.
// Tests install a table of their own to count calls or to make one fail on
// purpose; a table installed while a walk runs on several threads must bear
// those threads too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

struct CFileOps {
    // The fingerprint's reads. open refuses anything but a regular file, and
    // every database file the process holds open (EBUSY): closing a second
    // descriptor of one would drop the engine's locks on it. The length of
    // a handle open returned is the one open found.
    int (*open)(const char* pszPath);         // read-only handle of a regular file, or -1
    int (*close)(int hFile);                  // 0 on success; closes any handle
    int64_t (*length)(int hFile);             // the file's length, or -1
    int64_t (*seek)(int hFile, int64_t nPos); // move to nPos from the start; new position or -1
    int64_t (*tell)(int hFile);               // the current position, or -1
    int64_t (*read)(int hFile, void* pBuf, size_t nCount); // bytes read, 0 at end, -1 on error
    void* (*allocate)(size_t nBytes);                      // a read buffer, or null
    void (*release)(void* pBuf);                           // frees what allocate returned

    // Files and folders. Calls a signal interrupts are retried where POSIX
    // allows it (opens, reads, writes).
    int (*openat)(int hDir, const char* pszPath, int nFlags, mode_t nMode);        // openat(2)
    int64_t (*pread)(int hFile, void* pBuf, size_t nCount, int64_t nOffset);       // pread(2)
    int64_t (*write)(int hFile, const void* pBuf, size_t nCount);                  // write(2)
    int (*fsync)(int hFile);                                                       // fsync(2)
    int (*fchmod)(int hFile, mode_t nMode);                                        // fchmod(2)
    int (*flock)(int hFile, int nOperation);                                       // flock(2)
    int (*stat)(const char* pszPath, struct stat* pStat);                          // stat(2)
    int (*lstat)(const char* pszPath, struct stat* pStat);                         // lstat(2)
    int (*fstat)(int hFile, struct stat* pStat);                                   // fstat(2)
    int (*fstatat)(int hDir, const char* pszName, struct stat* pStat, int nFlags); // fstatat(2)
    int (*fstatfs)(int hFile, struct statfs* pStat);                               // fstatfs(2)
    int (*access)(const char* pszPath, int nMode);                                 // access(2)
    int (*mkdir)(const char* pszPath, mode_t nMode);                               // mkdir(2)
    // renameat2(2); with RENAME_NOREPLACE -1 and EINVAL or ENOSYS where the
    // file system has no such rename
    int (*renameat2)(int hFrom, const char* pszFrom, int hTo, const char* pszTo, unsigned nFlags);
    int (*link)(const char* pszFrom, const char* pszTo);        // link(2)
    int (*unlinkat)(int hDir, const char* pszName, int nFlags); // unlinkat(2)
    DIR* (*opendir)(const char* pszPath);                       // opendir(3)
    dirent* (*readdir)(DIR* pDir);                              // readdir(3): null at the end too
    int (*closedir)(DIR* pDir);                                 // closedir(3)
    char* (*realpath)(const char* pszPath, char* pszResolved);  // realpath(3)
    char* (*getcwd)(char* pszBuf, size_t nSize);                // getcwd(3)
    int (*mkstemps)(char* pszTemplate, int nSuffixLength);      // mkstemps(3)
};

// The table in use.
const CFileOps& GetFileOps();

// Installs pOps (which must outlive its use); null restores the default.
void SetFileOps(const CFileOps* pOps);

// The default table, for tests that wrap single operations of it.
const CFileOps& DefaultFileOps();
