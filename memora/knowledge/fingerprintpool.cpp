// CFingerprintPool: a queue of jobs in two orders. Workers take jobs from
// the front of the to-do queue; the walk takes results from the front of the
// order queue, which holds every job not yet taken back, computed or not.
// A job is shared between the two queues and the worker computing it, so
// dropping the queues never frees a job a worker still writes to.
//
// Waking a sleeping thread costs the waker a system call, and the walk is
// usually the slower side. So a worker that finds work keeps taking it until
// none is left, a sleeping worker is woken only once the to-do queue holds a
// few jobs for each worker awake, and a worker wakes the walk only when the
// walk sleeps on the very job just computed. When the walk has to wait for a
// job, it first wakes a worker for it.
#include "memora/knowledge/fingerprintpool.h"

#include <algorithm>
#include <cstdlib>
#include <sched.h>

namespace {
const std::size_t kJobsPerWakeup = 8; // queued jobs per awake worker before another wakes
}

CFingerprintPool::CFingerprintPool(int nWorkers) {
    if (nWorkers < 1)
        nWorkers = 1;
    m_workers.reserve(std::size_t(nWorkers));
    for (int i = 0; i < nWorkers; ++i)
        m_workers.emplace_back([this] { Work(); });
}

CFingerprintPool::~CFingerprintPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_todo.clear();
        m_order.clear();
        m_bEnding = true;
    }
    m_queued.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void CFingerprintPool::Submit(const std::string& strPath) {
    auto job = std::make_shared<CJob>();
    job->strPath = strPath;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_todo.push_back(job);
    m_order.push_back(std::move(job));
    WakeWorkerIfLagging(kJobsPerWakeup);
}

CFileFingerprint CFingerprintPool::TakeOldest() {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::shared_ptr<CJob> job = std::move(m_order.front());
    m_order.pop_front();
    if (!job->bDone) {
        WakeWorkerIfLagging(1);
        m_pAwaited = job.get();
        m_finished.wait(lock, [&job] { return job->bDone; });
        m_pAwaited = nullptr;
    }
    return std::move(job->fp);
}

// Called with the lock held: wakes one sleeping worker when the to-do queue
// holds at least nLag jobs for each worker awake.
void CFingerprintPool::WakeWorkerIfLagging(std::size_t nLag) {
    const std::size_t nAwake = m_workers.size() - std::size_t(m_nSleeping);
    if (m_nSleeping > 0 && m_todo.size() >= nLag * (nAwake + 1))
        m_queued.notify_one();
}

void CFingerprintPool::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_todo.clear();
    m_order.clear();
}

// Takes jobs until the pool ends. The fingerprint is computed outside the
// lock; only the job's worker writes it until bDone is set under the lock.
void CFingerprintPool::Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_todo.empty() && !m_bEnding) {
            ++m_nSleeping;
            m_queued.wait(lock, [this] { return m_bEnding || !m_todo.empty(); });
            --m_nSleeping;
        }
        if (m_bEnding)
            return;
        std::shared_ptr<CJob> job = std::move(m_todo.front());
        m_todo.pop_front();
        lock.unlock();
        CFileFingerprint fp;
        fp.ComputeFromPath(job->strPath.c_str());
        lock.lock();
        job->fp = std::move(fp);
        job->bDone = true;
        if (m_pAwaited == job.get())
            m_finished.notify_one();
    }
}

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
