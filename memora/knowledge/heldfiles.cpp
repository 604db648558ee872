// CHeldFiles: a short list of held databases behind one mutex, with a count
// that lets the common question (nothing held) go without the lock.
#include "memora/knowledge/heldfiles.h"

#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

const char* const kSideSuffixes[] = {"-wal", "-shm", "-journal"}; // the engine's side files

struct CHeld {
    std::string strPath; // the text the database was held under
    dev_t nDevice;       // identity of the database file itself
    ino_t nInode;
    int nOpens; // opens not yet released
};

std::mutex g_lock;
std::vector<CHeld> g_held;    // guarded by g_lock
std::atomic<int> g_nHeld = 0; // entries of g_held

bool SameIdentity(const std::string& strPath, dev_t nDevice, ino_t nInode) {
    struct stat st;
    return ::stat(strPath.c_str(), &st) == 0 && st.st_dev == nDevice && st.st_ino == nInode;
}

// The database or, on its device, one of its side files as they are now.
bool IsPartOf(const CHeld& held, dev_t nDevice, ino_t nInode) {
    if (held.nDevice != nDevice)
        return false;
    if (held.nInode == nInode)
        return true;
    for (const char* pszSuffix : kSideSuffixes)
        if (SameIdentity(held.strPath + pszSuffix, nDevice, nInode))
            return true;
    return false;
}

} // namespace

void CHeldFiles::Hold(const std::string& strPath) {
    struct stat st;
    if (::stat(strPath.c_str(), &st) != 0)
        return;
    std::lock_guard<std::mutex> guard(g_lock);
    for (CHeld& held : g_held) {
        if (held.strPath == strPath && held.nDevice == st.st_dev && held.nInode == st.st_ino) {
            ++held.nOpens;
            return;
        }
    }
    g_held.push_back({strPath, st.st_dev, st.st_ino, 1});
    g_nHeld = int(g_held.size());
}

void CHeldFiles::Release(const std::string& strPath) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto it = g_held.begin(); it != g_held.end(); ++it) {
        if (it->strPath == strPath) {
            if (--it->nOpens == 0)
                g_held.erase(it);
            break;
        }
    }
    g_nHeld = int(g_held.size());
}

// The side files are looked up outside the lock, on a copy of the list, so
// threads that ask at once do not queue behind each other's lookups.
bool CHeldFiles::Contains(dev_t nDevice, ino_t nInode) {
    if (g_nHeld == 0)
        return false;
    std::vector<CHeld> held;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        held = g_held;
    }
    for (const CHeld& one : held)
        if (IsPartOf(one, nDevice, nInode))
            return true;
    return false;
}

bool CHeldFiles::Contains(const char* pszPath) {
    if (g_nHeld == 0 || pszPath == nullptr)
        return false;
    struct stat st;
    return ::stat(pszPath, &st) == 0 && Contains(st.st_dev, st.st_ino);
}
