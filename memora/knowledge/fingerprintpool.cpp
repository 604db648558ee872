// CFingerprintPool: the walk's fingerprints on an ordered work queue, and
// the number of threads a walk takes them on.
#include "memora/knowledge/fingerprintpool.h"

#include <algorithm>
#include <cstdlib>
#include <sched.h>
#include <thread>

namespace {

CFileFingerprint FingerprintOf(const std::string& strPath) {
    CFileFingerprint fp;
    fp.ComputeFromPath(strPath.c_str());
    return fp;
}

} // namespace

CFingerprintPool::CFingerprintPool(int nWorkers)
    : m_queue(kFingerprintThread, nWorkers, FingerprintOf) {}

int CFingerprintPool::ThreadCount() {
    if (s_nThreadCount > 0)
        return s_nThreadCount;
    if (int nThreads = ThreadsFromEnvironment())
        return nThreads;
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return CPU_COUNT(&cpus);
    unsigned nHardware = std::thread::hardware_concurrency();
    return nHardware > 0 ? int(nHardware) : 1;
}

void CFingerprintPool::SetThreadCount(int nThreads) {
    s_nThreadCount = nThreads > 0 ? std::min(nThreads, int(MaxThreads)) : 0;
}

int CFingerprintPool::ThreadsFromEnvironment() {
    const char* pszValue = std::getenv("MEMORA_THREADS");
    if (pszValue == nullptr || *pszValue == '\0')
        return 0;
    char* pszEnd = nullptr;
    long nValue = std::strtol(pszValue, &pszEnd, 10);
    if (*pszEnd != '\0' || nValue < 1)
        return 0;
    return nValue > MaxThreads ? int(MaxThreads) : int(nValue);
}
