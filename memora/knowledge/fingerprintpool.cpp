// CFingerprintPool: a queue of jobs in two orders. Workers take jobs from
// the front of the to-do queue; the walk takes results from the front of the
// order queue, which holds every job not yet taken back, computed or not.
// A job is shared between the two queues and the worker computing it, so
// dropping the queues never frees a job a worker still writes to.
#include "memora/knowledge/fingerprintpool.h"

#include <cstdlib>
#include <sched.h>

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
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_todo.push_back(job);
        m_order.push_back(std::move(job));
    }
    m_queued.notify_one();
}

CFileFingerprint CFingerprintPool::TakeOldest() {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::shared_ptr<CJob> job = m_order.front();
    m_order.pop_front();
    m_finished.wait(lock, [&job] { return job->bDone; });
    return job->fp;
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
        m_queued.wait(lock, [this] { return m_bEnding || !m_todo.empty(); });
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
        m_finished.notify_all();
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
    s_nThreadCount = nThreads > 0 ? nThreads : 0;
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
