// CConfirmQueue: one job shared between the to-do queue, the order queue
// and the worker comparing it, so dropping the queues never frees a job a
// worker still writes to. Waking a thread costs the waker a system call, so
// as in CFingerprintPool a worker that finds work keeps taking it until
// none is left, a sleeping worker is woken only once the to-do queue holds
// a few jobs for each worker awake (or when the walk waits for a job no
// one has taken), and the walk is woken only for the job it waits on.
#include "memora/knowledge/confirmqueue.h"

#include "memora/knowledge/filecompare.h"

namespace {
const std::size_t kJobsPerWakeup = 8; // queued jobs per awake worker before another wakes
}

CConfirmQueue::CConfirmQueue(int nWorkers) {
    if (nWorkers < 1)
        nWorkers = 1;
    m_workers.reserve(std::size_t(nWorkers));
    for (int i = 0; i < nWorkers; ++i)
        m_workers.emplace_back([this] { Work(); });
}

CConfirmQueue::~CConfirmQueue() {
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

void CConfirmQueue::Submit(const std::string& strFirst, const std::string& strSecond) {
    auto job = std::make_shared<CJob>();
    job->strFirst = strFirst;
    job->strSecond = strSecond;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_todo.push_back(job);
    m_order.push_back(std::move(job));
    WakeWorkerIfLagging(kJobsPerWakeup);
}

// Called with the lock held: wakes one sleeping worker when the to-do queue
// holds at least nLag jobs for each worker awake.
void CConfirmQueue::WakeWorkerIfLagging(std::size_t nLag) {
    const std::size_t nAwake = m_workers.size() - std::size_t(m_nSleeping);
    if (m_nSleeping > 0 && m_todo.size() >= nLag * (nAwake + 1))
        m_queued.notify_one();
}

bool CConfirmQueue::IsOldestDone() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_order.front()->bDone;
}

bool CConfirmQueue::TakeOldest() {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::shared_ptr<CJob> job = std::move(m_order.front());
    m_order.pop_front();
    if (!job->bDone) {
        WakeWorkerIfLagging(1);
        m_pAwaited = job.get();
        m_finished.wait(lock, [&job] { return job->bDone; });
        m_pAwaited = nullptr;
    }
    return job->bEqual;
}

// Takes jobs until the queue ends; the comparison runs outside the lock.
void CConfirmQueue::Work() {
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
        const bool bEqual = FilesEqual(job->strFirst, job->strSecond);
        lock.lock();
        job->bEqual = bEqual;
        job->bDone = true;
        if (m_pAwaited == job.get())
            m_finished.notify_one();
    }
}
