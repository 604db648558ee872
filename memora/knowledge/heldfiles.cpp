// CHeldFiles: a short list of held databases behind one mutex, with a count
// that lets the common question (nothing held) go without the lock.
//
// The side files' identities are kept with the stamp (modification and
// change time) of the database's folder they were read at: making,
// removing or renaming a side file changes that stamp, so while it stays
// the same one stat of the folder answers instead of one per side file.
// But a change made within the stamp's own tick leaves the stamp as it was,
// so side files read too soon after the stamp are read again at the next
// question. How soon is too soon depends on the file system: a stamp with
// digits below the millisecond comes from one with fine times, where a
// change moves the stamp within a clock tick (kFineSettle); any other may
// be as coarse as two seconds (kCoarseSettle).
#include "memora/knowledge/heldfiles.h"
#include "memora/knowledge/mutex.h"
#include "memora/knowledge/sidefiles.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kNanosPerMilli = 1000000;
constexpr int64_t kFineSettle = kNanosPerSecond / 4;   // after a fine stamp, reads are sure
constexpr int64_t kCoarseSettle = 2 * kNanosPerSecond; // after any other stamp

struct CIdentity {
    dev_t nDevice;
    ino_t nInode;
};

struct CHeld {
    std::string strPath;   // the text the database was held under
    std::string strFolder; // its folder, where the side files are
    CIdentity file;        // the database file itself
    int nOpens;            // opens not yet released
    // The side files as last read, and the folder's stamp then.
    std::vector<CIdentity> sides;
    timespec folderMtime{}, folderCtime{};
    bool bSidesSettled = false; // read late enough after that stamp to be sure
};

CMutex g_lock;
std::vector<CHeld> g_held GUARDED_BY(g_lock);
std::atomic<int> g_nHeld = 0; // entries of g_held, read without the lock

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t Nanos(const timespec& t) {
    return int64_t(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

// Side files read after now show every change the folder's stamp does not:
// the stamp is old enough for its file system.
bool IsSettled(const struct stat& folder, const timespec& now) {
    const int64_t nStamp = std::max(Nanos(folder.st_mtim), Nanos(folder.st_ctim));
    const bool bFine = folder.st_mtim.tv_nsec % kNanosPerMilli != 0 &&
                       folder.st_ctim.tv_nsec % kNanosPerMilli != 0;
    return Nanos(now) - nStamp >= (bFine ? kFineSettle : kCoarseSettle);
}

std::string FolderOf(const std::string& strPath) {
    const std::size_t slash = strPath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : strPath.substr(0, slash);
}

// Reads the side files again unless the folder is as it was when they were
// read, and they were read late enough after its stamp.
void RefreshSides(CHeld& held) REQUIRES(g_lock) {
    struct stat folder;
    const bool bStamped = ::stat(held.strFolder.c_str(), &folder) == 0;
    if (bStamped && held.bSidesSettled && SameTime(folder.st_mtim, held.folderMtime) &&
        SameTime(folder.st_ctim, held.folderCtime))
        return;
    timespec now{};
    const bool bClock = ::clock_gettime(CLOCK_REALTIME, &now) == 0;
    held.sides.clear();
    for (const char* pszSuffix : kSideFileSuffixes) {
        struct stat st;
        if (::stat((held.strPath + pszSuffix).c_str(), &st) == 0)
            held.sides.push_back({st.st_dev, st.st_ino});
    }
    held.bSidesSettled = bStamped && bClock && IsSettled(folder, now);
    if (bStamped) {
        held.folderMtime = folder.st_mtim;
        held.folderCtime = folder.st_ctim;
    }
}

// The database or, on its device, one of its side files as they are now.
bool IsPartOf(CHeld& held, dev_t nDevice, ino_t nInode) REQUIRES(g_lock) {
    if (held.file.nDevice != nDevice)
        return false;
    if (held.file.nInode == nInode)
        return true;
    RefreshSides(held);
    for (const CIdentity& side : held.sides)
        if (side.nDevice == nDevice && side.nInode == nInode)
            return true;
    return false;
}

} // namespace

void CHeldFiles::Hold(const std::string& strPath) {
    struct stat st;
    if (::stat(strPath.c_str(), &st) != 0)
        return;
    CMutexLock guard(g_lock);
    for (CHeld& held : g_held) {
        if (held.strPath == strPath && held.file.nDevice == st.st_dev &&
            held.file.nInode == st.st_ino) {
            ++held.nOpens;
            return;
        }
    }
    CHeld held;
    held.strPath = strPath;
    held.strFolder = FolderOf(strPath);
    held.file = {st.st_dev, st.st_ino};
    held.nOpens = 1;
    g_held.push_back(std::move(held));
    g_nHeld = int(g_held.size());
}

void CHeldFiles::Release(const std::string& strPath) {
    CMutexLock guard(g_lock);
    for (auto it = g_held.begin(); it != g_held.end(); ++it) {
        if (it->strPath == strPath) {
            if (--it->nOpens == 0)
                g_held.erase(it);
            break;
        }
    }
    g_nHeld = int(g_held.size());
}

// Under the lock: in the common case one stat of the folder, so threads that
// ask at once hardly wait for each other.
bool CHeldFiles::Contains(dev_t nDevice, ino_t nInode) {
    if (g_nHeld == 0)
        return false;
    CMutexLock guard(g_lock);
    for (CHeld& held : g_held)
        if (IsPartOf(held, nDevice, nInode))
            return true;
    return false;
}

bool CHeldFiles::Contains(const char* pszPath) {
    if (g_nHeld == 0 || pszPath == nullptr)
        return false;
    struct stat st;
    return ::stat(pszPath, &st) == 0 && Contains(st.st_dev, st.st_ino);
}

CHeldFiles::CIdentities CHeldFiles::Snapshot() {
    CIdentities identities;
    if (g_nHeld == 0)
        return identities;
    CMutexLock guard(g_lock);
    for (CHeld& held : g_held) {
        RefreshSides(held);
        identities.push_back({held.file.nDevice, held.file.nInode});
        for (const CIdentity& side : held.sides)
            identities.push_back({side.nDevice, side.nInode});
    }
    return identities;
}

bool CHeldFiles::Contains(const CIdentities& snapshot, dev_t nDevice, ino_t nInode) {
    return std::find(snapshot.begin(), snapshot.end(), std::make_pair(nDevice, nInode)) !=
           snapshot.end();
}

int CHeldFiles::FindDescriptor(dev_t nDevice, ino_t nInode) {
    DIR* pDir = ::opendir("/proc/self/fd");
    if (!pDir)
        return -1;
    int hFound = -1;
    while (const dirent* pEntry = ::readdir(pDir)) {
        struct stat st;
        const int hFile = std::atoi(pEntry->d_name);
        if (pEntry->d_name[0] != '.' && hFile != ::dirfd(pDir) && ::fstat(hFile, &st) == 0 &&
            st.st_dev == nDevice && st.st_ino == nInode) {
            hFound = hFile;
            break;
        }
    }
    ::closedir(pDir);
    return hFound;
}
