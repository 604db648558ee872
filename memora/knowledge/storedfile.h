// CStoredFile: the stored file of a candidate pair, shared by every
// comparison against it. A tree may hold thousands of copies of one
// content, each compared byte by byte with the one stored file; from its
// second comparison on, the stored file is held open, so it is opened once
// rather than once per copy.
//
// Each comparison first makes sure the two paths name two files, then still
// reads the stored file's bytes and its current length. Before reading, it
// checks that the path still names the file held (the same device and
// inode); when it does not, or the file could not be held, the comparison
// is FilesEqual on the path, as for a file compared once. The confirmation
// workers share one CStoredFile: PairsWith may run on several threads at
// once.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "memora/knowledge/mutex.h"

class CStoredFile {
public:
    explicit CStoredFile(std::string strPath) : m_strPath(std::move(strPath)) {}
    ~CStoredFile(); // closes the file held
    CStoredFile(const CStoredFile&) = delete;
    CStoredFile& operator=(const CStoredFile&) = delete;

    const std::string& GetPath() const { return m_strPath; }
    // !IsSameFile(GetPath(), strOther) && FilesEqual(GetPath(), strOther):
    // strOther is another file, with the stored file's bytes.
    bool PairsWith(const std::string& strOther) EXCLUDES(m_lock);

private:
    struct CHeld {
        int hFile = -1;    // the handle held, or -1
        dev_t nDevice = 0; // the file's identity when it was opened
        ino_t nInode = 0;
    };
    CHeld Held() EXCLUDES(m_lock);

    const std::string m_strPath;                 // the stored file
    CMutex m_lock;                               // guards what follows
    bool m_bCompared GUARDED_BY(m_lock) = false; // a comparison was asked for before
    bool m_bTried GUARDED_BY(m_lock) = false;    // the file was opened to be held (or failed to)
    CHeld m_held GUARDED_BY(m_lock);             // from the second comparison on
};
