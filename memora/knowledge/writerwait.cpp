// CWriterWait: a busy handler that watches the others for progress and
// sleeps a little longer at each call, up to a few milliseconds, so a
// waiter comes back soon after a short transaction of another writer.
#include "memora/knowledge/writerwait.h"

#include "memora/knowledge/fileops.h"
#include "memora/knowledge/heldfiles.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace {

const int kFirstSleepUs = 100;    // the first pause of a wait
const int kLongestSleepUs = 4000; // the longest pause
const int kLongestShift = 6;      // doublings from the first pause to the longest
// The engine's write lock: the first lock byte of the log's index file.
const off_t kWriteLockByte = 120;
const int kTicksFields = 2; // utime and stime in /proc/PID/stat, after the name

std::atomic<CWriterWait::Notice> g_pfnNotice{nullptr};

// The processor time a process has used, in clock ticks; 0 when unknown.
long long ProcessorTicks(pid_t nPid) {
    char szPath[64];
    std::snprintf(szPath, sizeof szPath, "/proc/%d/stat", int(nPid));
    std::FILE* pFile = std::fopen(szPath, "re");
    if (!pFile)
        return 0;
    char szLine[1024];
    const bool bRead = std::fgets(szLine, sizeof szLine, pFile) != nullptr;
    std::fclose(pFile);
    if (!bRead)
        return 0;
    // After ") ": state and then fields 4 to 13; utime and stime are 14, 15.
    const char* p = std::strrchr(szLine, ')');
    unsigned long long nUser = 0, nSystem = 0;
    if (!p || std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &nUser,
                          &nSystem) != kTicksFields)
        return 0;
    return (long long)(nUser + nSystem);
}

} // namespace

void CWriterWait::SetNotice(Notice pfnNotice) {
    g_pfnNotice.store(pfnNotice);
}

CWriterWait::CWriterWait(sqlite3* pDatabase, const std::string& strPath)
    : m_strPath(strPath), m_strLog(strPath + "-wal"), m_strIndex(strPath + "-shm") {
    sqlite3_busy_handler(pDatabase, OnBusy, this);
}

bool CWriterWait::CLook::operator==(const CLook& other) const {
    return std::equal(nLength, nLength + 2, other.nLength) &&
           std::equal(nChangedNs, nChangedNs + 2, other.nChangedNs) && nHolder == other.nHolder &&
           nHolderTicks == other.nHolderTicks;
}

int CWriterWait::OnBusy(void* pThis, int nCalls) {
    return static_cast<CWriterWait*>(pThis)->KeepWaiting(nCalls) ? 1 : 0;
}

bool CWriterWait::KeepWaiting(int nCalls) {
    const Clock::time_point now = Clock::now();
    const CLook look = LookNow();
    if (nCalls == 0) { // a new wait
        m_start = m_change = now;
        m_bNoticed = false;
    } else if (!(look == m_last)) {
        m_change = now;
    }
    m_last = look;
    if (now - m_change > std::chrono::milliseconds(kStallMs))
        return false;
    if (!m_bNoticed && now - m_start > std::chrono::milliseconds(kNoticeMs)) {
        m_bNoticed = true;
        if (Notice pfnNotice = g_pfnNotice.load())
            pfnNotice(m_strPath);
    }
    const int nShift = std::min(nCalls, kLongestShift);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::min(kFirstSleepUs << nShift, kLongestSleepUs)));
    return true;
}

CWriterWait::CLook CWriterWait::LookNow() {
    CLook look;
    const std::string* pPaths[2] = {&m_strPath, &m_strLog};
    for (int i = 0; i < 2; ++i) {
        struct stat st;
        if (GetFileOps().stat(pPaths[i]->c_str(), &st) != 0)
            continue;
        look.nLength[i] = st.st_size;
        look.nChangedNs[i] = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
    look.nHolder = WriteLockHolder();
    if (look.nHolder > 0)
        look.nHolderTicks = ProcessorTicks(look.nHolder);
    return look;
}

// The process that holds the write lock, asked on the engine's descriptor
// of the index file; 0 when the lock is free or there is no such descriptor.
pid_t CWriterWait::WriteLockHolder() {
    struct stat st;
    if (GetFileOps().stat(m_strIndex.c_str(), &st) != 0)
        return 0;
    const int hIndex = CHeldFiles::FindDescriptor(st.st_dev, st.st_ino);
    if (hIndex < 0)
        return 0;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kWriteLockByte;
    lock.l_len = 1;
    if (::fcntl(hIndex, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK)
        return 0;
    return lock.l_pid;
}
