// CEngineOptions: the installed options and the default thread count.
#include "memora/knowledge/engineoptions.h"

#include <algorithm>
#include <cstdlib>
#include <sched.h>
#include <thread>

namespace {

CEngineOptions g_options; // what Set installed; set only while no walk runs

// One thread per processor this process may run on.
int ProcessorThreads() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return CPU_COUNT(&cpus);
    const unsigned nHardware = std::thread::hardware_concurrency();
    return nHardware > 0 ? int(nHardware) : 1;
}

} // namespace

CEngineOptions CEngineOptions::Get() {
    CEngineOptions options = g_options;
    if (options.nThreads < 1)
        options.nThreads = ThreadsFromEnvironment();
    if (options.nThreads < 1)
        options.nThreads = ProcessorThreads();
    return options;
}

void CEngineOptions::Set(const CEngineOptions& options) {
    g_options = options;
    g_options.nThreads = std::clamp(options.nThreads, 0, kMostThreads);
}

void CEngineOptions::SetThreads(int nThreads) {
    CEngineOptions options;
    options.nThreads = nThreads;
    Set(options);
}

int CEngineOptions::ThreadsFromEnvironment() {
    const char* pszValue = std::getenv("MEMORA_THREADS");
    if (pszValue == nullptr || *pszValue == '\0')
        return 0;
    char* pszEnd = nullptr;
    const long nValue = std::strtol(pszValue, &pszEnd, 10);
    if (*pszEnd != '\0' || nValue < 1)
        return 0;
    return nValue > kMostThreads ? kMostThreads : int(nValue);
}
