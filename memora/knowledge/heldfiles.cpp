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
//
// A question about a path brings the file's own change time, and that
// answers most questions with no look at the folder at all. A file becomes a
// side file only by being made, linked or renamed under the side file's name,
// and stops being one only by being unlinked or renamed: each sets its change
// time to that moment (a reused inode is a new file, made then). So a file
// whose change time is older, by the settle margin, than the folder's change
// time seen at the last reading of the side files is a side file now exactly
// when it was one at that reading. Change times cannot be set by hand, only
// by setting the clock; a clock set since the reading (the wall clock moved
// against the monotonic one) leaves the reading untrusted. Only the local
// file systems known to keep change times so are trusted (FAT's, for one,
// shows the time of making once a file is read from disk again).
#include "memora/knowledge/heldfiles.h"
#include "memora/knowledge/mutex.h"
#include "memora/knowledge/sidefiles.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <vector>

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kNanosPerMilli = 1000000;
constexpr int64_t kFineSettle = kNanosPerSecond / 4;   // after a fine stamp, reads are sure
constexpr int64_t kCoarseSettle = 2 * kNanosPerSecond; // after any other stamp
// How far the wall clock may seem to move against the monotonic one without
// having been set: the two are read one after the other, and a thread may
// be preempted between them. Well below kFineSettle.
constexpr int64_t kClockSlack = kNanosPerSecond / 20;

// The file systems whose change times follow every making, link, rename
// and unlink of a file.
constexpr long kChangeTimeFileSystems[] = {EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC,  BTRFS_SUPER_MAGIC,
                                           TMPFS_MAGIC,      F2FS_SUPER_MAGIC, RAMFS_MAGIC};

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
    // Files changed before this folder change time (0: none known) were read
    // as they are, and the wall clock's offset from the monotonic one then.
    int64_t nReadCtime = 0;
    int64_t nClockOffset = 0;
    bool bChangeTimesKept = false; // the folder's file system is one of kChangeTimeFileSystems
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

bool IsFine(const timespec& t) {
    return t.tv_nsec % kNanosPerMilli != 0;
}

// Side files read after now show every change the folder's stamp does not:
// the stamp is old enough for its file system.
bool IsSettled(const struct stat& folder, const timespec& now) {
    const int64_t nStamp = std::max(Nanos(folder.st_mtim), Nanos(folder.st_ctim));
    const bool bFine = IsFine(folder.st_mtim) && IsFine(folder.st_ctim);
    return Nanos(now) - nStamp >= (bFine ? kFineSettle : kCoarseSettle);
}

// The wall clock less the monotonic one; false when either cannot be read.
bool ClockOffset(int64_t& nOffset) {
    timespec wall{}, steady{};
    if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 ||
        ::clock_gettime(CLOCK_MONOTONIC, &steady) != 0)
        return false;
    nOffset = Nanos(wall) - Nanos(steady);
    return true;
}

bool KeepsChangeTimes(const std::string& strFolder) {
    struct statfs fs;
    if (::statfs(strFolder.c_str(), &fs) != 0)
        return false;
    return std::find(std::begin(kChangeTimeFileSystems), std::end(kChangeTimeFileSystems),
                     long(fs.f_type)) != std::end(kChangeTimeFileSystems);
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
    held.nReadCtime = 0;
    if (bStamped && ClockOffset(held.nClockOffset))
        held.nReadCtime = Nanos(folder.st_ctim);
    if (bStamped) {
        held.folderMtime = folder.st_mtim;
        held.folderCtime = folder.st_ctim;
    }
}

bool IsSide(const CHeld& held, dev_t nDevice, ino_t nInode) REQUIRES(g_lock) {
    for (const CIdentity& side : held.sides)
        if (side.nDevice == nDevice && side.nInode == nInode)
            return true;
    return false;
}

// The last reading of the side files tells whether the file with this
// status is one of them: the file was last changed well before it.
bool IsTold(const CHeld& held, const struct stat& file) REQUIRES(g_lock) {
    int64_t nOffset = 0;
    if (!held.bChangeTimesKept || held.nReadCtime == 0 || !ClockOffset(nOffset) ||
        std::llabs(nOffset - held.nClockOffset) > kClockSlack)
        return false;
    const int64_t nMargin = IsFine(file.st_ctim) ? kFineSettle : kCoarseSettle;
    return Nanos(file.st_ctim) + nMargin <= held.nReadCtime;
}

// The database or, on its device, one of its side files as they are now.
bool IsPartOf(CHeld& held, dev_t nDevice, ino_t nInode) REQUIRES(g_lock) {
    if (held.file.nDevice != nDevice)
        return false;
    if (held.file.nInode == nInode)
        return true;
    RefreshSides(held);
    return IsSide(held, nDevice, nInode);
}

// The same for a file whose status is known.
bool IsPartOf(CHeld& held, const struct stat& file) REQUIRES(g_lock) {
    if (held.file.nDevice != file.st_dev)
        return false;
    if (held.file.nInode == file.st_ino)
        return true;
    if (!IsTold(held, file))
        RefreshSides(held);
    return IsSide(held, file.st_dev, file.st_ino);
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
    held.bChangeTimesKept = KeepsChangeTimes(held.strFolder);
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
    if (::stat(pszPath, &st) != 0)
        return false;
    CMutexLock guard(g_lock);
    for (CHeld& held : g_held)
        if (IsPartOf(held, st))
            return true;
    return false;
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
