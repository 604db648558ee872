// CRemoveOnSignal: a table of fixed slots shared with the signal handler.
// A registrant writes the path into a free slot in full and only then marks
// the slot in use; unregistering clears the mark first. Registrants take a
// mutex among themselves; the handler takes none and reads only marked
// slots. Slots are taken in turn round the table, so a slot just freed is
// not at once rewritten while a handler on another thread may still read
// it.
#include "memora/knowledge/removeonsignal.h"
#include "memora/knowledge/mutex.h"
#include "memora/knowledge/sidefiles.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <unistd.h>

namespace {

const int kSignals = 4; // the signals handled
const int kHandled[kSignals] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
const size_t kSlotBytes = PATH_MAX; // a path and its zero

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the marks");

struct CSlot {
    std::atomic<int> nInUse{0}; // the path is whole and registered
    char szPath[kSlotBytes];
};

CSlot g_slots[CRemoveOnSignal::kMaxPaths];
CMutex g_mutex;                                   // registrants among themselves
int g_nRegistered GUARDED_BY(g_mutex) = 0;        // slots in use
int g_nNextSlot GUARDED_BY(g_mutex) = 0;          // where the search for a free slot starts
bool g_bTaken[kSignals] GUARDED_BY(g_mutex) = {}; // the handler is installed for the signal
struct sigaction g_previous[kSignals] GUARDED_BY(g_mutex); // what it replaced

// Unlinks strPath + suffix, built on the stack.
void UnlinkWithSuffix(const char* pszPath, const char* pszSuffix) {
    char szName[kSlotBytes + kLongestSideSuffix];
    size_t n = 0;
    for (const char* p = pszPath; *p != '\0' && n < kSlotBytes - 1; ++p)
        szName[n++] = *p;
    for (const char* p = pszSuffix; *p != '\0'; ++p)
        szName[n++] = *p;
    szName[n] = '\0';
    ::unlink(szName);
}

void Handle(int nSignal) {
    for (CSlot& slot : g_slots) {
        if (slot.nInUse.load(std::memory_order_acquire) == 0)
            continue;
        ::unlink(slot.szPath);
        for (const char* pszSuffix : kSideFileSuffixes)
            UnlinkWithSuffix(slot.szPath, pszSuffix);
    }
    ::signal(nSignal, SIG_DFL);
    ::raise(nSignal); // delivered as the handler returns
}

// The first registration: takes over each signal left at its default.
void Install() REQUIRES(g_mutex) {
    struct sigaction action = {};
    action.sa_handler = Handle;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignals; ++i) {
        g_bTaken[i] = sigaction(kHandled[i], nullptr, &g_previous[i]) == 0 &&
                      g_previous[i].sa_handler == SIG_DFL &&
                      sigaction(kHandled[i], &action, nullptr) == 0;
    }
}

// The last unregistration: puts back what Install replaced, where the
// handler is still the one installed.
void Restore() REQUIRES(g_mutex) {
    for (int i = 0; i < kSignals; ++i) {
        struct sigaction current;
        if (g_bTaken[i] && sigaction(kHandled[i], nullptr, &current) == 0 &&
            current.sa_handler == Handle)
            sigaction(kHandled[i], &g_previous[i], nullptr);
        g_bTaken[i] = false;
    }
}

} // namespace

bool CRemoveOnSignal::Register(const std::string& strPath) {
    if (strPath.empty() || strPath.size() >= kSlotBytes)
        return false;
    CMutexLock lock(g_mutex);
    if (g_nRegistered == kMaxPaths)
        return false;
    int nSlot = g_nNextSlot;
    while (g_slots[nSlot].nInUse.load(std::memory_order_relaxed) != 0)
        nSlot = (nSlot + 1) % kMaxPaths;
    g_nNextSlot = (nSlot + 1) % kMaxPaths;
    if (g_nRegistered == 0)
        Install();
    CSlot& slot = g_slots[nSlot];
    strPath.copy(slot.szPath, strPath.size());
    slot.szPath[strPath.size()] = '\0';
    slot.nInUse.store(1, std::memory_order_release);
    ++g_nRegistered;
    return true;
}

void CRemoveOnSignal::Unregister(const std::string& strPath) {
    CMutexLock lock(g_mutex);
    for (CSlot& slot : g_slots) {
        if (slot.nInUse.load(std::memory_order_relaxed) == 0 || strPath != slot.szPath)
            continue;
        slot.nInUse.store(0, std::memory_order_release);
        if (--g_nRegistered == 0)
            Restore();
        return;
    }
}

int CRemoveOnSignal::Count() {
    CMutexLock lock(g_mutex);
    return g_nRegistered;
}
