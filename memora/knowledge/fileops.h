// The file operations of the knowledge engine, in one replaceable table.
//
// The fingerprint reads files only through this table: open for reading,
// length, seek, tell, read, close, and the allocation of its read buffers.
// The default table maps them onto POSIX descriptors and may be used from
// several threads at once (the walks fingerprint on worker threads). Tests
// install a table of their own to count reads or to make an operation fail
// on purpose; a table installed while a walk runs on several threads must
// bear those threads too.
#pragma once

#include <cstddef>
#include <cstdint>

struct CFileOps {
    int (*open)(const char* pszPath);         // read-only handle of a regular file, or -1
    int (*close)(int hFile);                  // 0 on success
    int64_t (*length)(int hFile);             // the file's length, or -1
    int64_t (*seek)(int hFile, int64_t nPos); // move to nPos from the start; new position or -1
    int64_t (*tell)(int hFile);               // the current position, or -1
    int64_t (*read)(int hFile, void* pBuf, size_t nCount); // bytes read, 0 at end, -1 on error
    void* (*allocate)(size_t nBytes);                      // a read buffer, or null
    void (*release)(void* pBuf);                           // frees what allocate returned
};

// The table in use.
const CFileOps& GetFileOps();

// Installs pOps (which must outlive its use); null restores the default.
void SetFileOps(const CFileOps* pOps);

// The default table, for tests that wrap single operations of it.
const CFileOps& DefaultFileOps();
