// CStoredFile: a stored file held open across the comparisons against it.
#include "memora/knowledge/storedfile.h"

#include <atomic>
#include <sys/stat.h>

#include "memora/knowledge/filecompare.h"
#include "memora/knowledge/fileops.h"

namespace {

// The most stored files held open at once in the process, so that many
// short runs of copies in flight leave descriptors for everything else;
// the others are compared by path.
constexpr int kMostHeld = 64;
std::atomic<int> g_nHeld{0}; // stored files held open now

} // namespace

CStoredFile::~CStoredFile() {
    CMutexLock lock(m_lock);
    if (m_held.hFile >= 0) {
        GetFileOps().close(m_held.hFile);
        --g_nHeld;
    }
}

// As IsSameFile and FilesEqual, with one look at the stored path for both:
// the file held is read while the path still names it; else (and for a
// first comparison) the path is opened, as FilesEqual does.
bool CStoredFile::PairsWith(const std::string& strOther) {
    if (strOther == m_strPath)
        return false;
    const CFileOps& ops = GetFileOps();
    struct stat named, other, now;
    const bool bNamed = ops.stat(m_strPath.c_str(), &named) == 0;
    if (bNamed && ops.stat(strOther.c_str(), &other) == 0 && named.st_dev == other.st_dev &&
        named.st_ino == other.st_ino)
        return false;
    const CHeld held = Held();
    if (held.hFile >= 0 && bNamed && named.st_dev == held.nDevice && named.st_ino == held.nInode &&
        ops.fstat(held.hFile, &now) == 0)
        return HandleEqualsFile(held.hFile, int64_t(now.st_size), strOther);
    return FilesEqual(m_strPath, strOther);
}

// The file held, opened at the second comparison: a file compared once is
// not worth holding. No handle before, when it cannot be opened, and while
// kMostHeld others are held.
CStoredFile::CHeld CStoredFile::Held() {
    CMutexLock lock(m_lock);
    if (!m_bCompared || m_bTried) {
        m_bCompared = true;
        return m_held;
    }
    m_bTried = true;
    if (++g_nHeld > kMostHeld) {
        --g_nHeld;
        return m_held;
    }
    const CFileOps& ops = GetFileOps();
    const int hFile = ops.open(m_strPath.c_str());
    struct stat st;
    if (hFile >= 0 && ops.fstat(hFile, &st) == 0) {
        m_held = CHeld{hFile, st.st_dev, st.st_ino};
        return m_held;
    }
    if (hFile >= 0)
        ops.close(hFile);
    --g_nHeld;
    return m_held;
}
