// COrderedWorkQueue: tasks run on worker threads, their results handed back
// in the order the tasks were queued. The fingerprint pool and the compare
// walk's byte comparisons are built on it.
//
// A queue of jobs in two orders. Workers take jobs from the front of the
// to-do queue; the queuing thread takes results from the front of the order
// queue, which holds every job not yet taken back, done or not. A job is
// shared between the two queues and the worker running it, so dropping the
// queues never frees a job a worker still writes to. Only the thread that
// queues takes results.
//
// Waking a sleeping thread costs the waker a system call, and the queuing
// thread is usually the slower side. So a worker that finds work keeps
// taking it until none is left, a sleeping worker is woken only once the
// to-do queue holds a few jobs for each worker awake (at once, for a queue
// of jobs each large enough to be worth a wake-up), and a worker wakes the
// queuing thread only when it sleeps on the very job just done. When the
// queuing thread has to wait for a job, it first wakes a worker for it.
//
// The task function runs outside the lock, on a worker; it must not touch
// the queue. The workers are started through StartEngineThread, under the
// name the queue is given.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "memora/knowledge/enginethread.h"
#include "memora/knowledge/mutex.h"

template <typename Task, typename Result> class COrderedWorkQueue {
public:
    using Runner = std::function<Result(const Task&)>;

    // Starts nWorkers threads (at least one) named pszName, each running
    // run on the tasks it takes. A sleeping worker wakes once nJobsPerWakeup
    // jobs wait for each worker awake; 0: whenever a job is queued.
    COrderedWorkQueue(const char* pszName, int nWorkers, Runner run,
                      std::size_t nJobsPerWakeup = kJobsPerWakeup)
        : m_run(std::move(run)), m_nJobsPerWakeup(nJobsPerWakeup) {
        if (nWorkers < 1)
            nWorkers = 1;
        m_workers.reserve(std::size_t(nWorkers));
        for (int i = 0; i < nWorkers; ++i)
            m_workers.push_back(StartEngineThread(pszName, [this] { Work(); }));
    }
    // Drops what is queued and waits for the workers to end; each finishes
    // the task it holds.
    ~COrderedWorkQueue() {
        {
            CMutexLock lock(m_mutex);
            m_todo.clear();
            m_order.clear();
            m_bEnding = true;
        }
        m_queued.NotifyAll();
        for (std::thread& worker : m_workers)
            worker.join();
    }
    COrderedWorkQueue(const COrderedWorkQueue&) = delete;
    COrderedWorkQueue& operator=(const COrderedWorkQueue&) = delete;

    // Queues the task; never waits.
    void Submit(Task task) {
        auto job = std::make_shared<CJob>();
        job->task = std::move(task);
        CMutexLock lock(m_mutex);
        m_todo.push_back(job);
        m_order.push_back(std::move(job));
        WakeWorkerIfLagging(m_nJobsPerWakeup);
    }
    // Is the oldest task not taken back yet done. The queue must not be empty.
    bool IsOldestDone() {
        CMutexLock lock(m_mutex);
        return m_order.front()->bDone;
    }
    // The result of the oldest task not taken back yet, once it is done. The
    // queue must not be empty.
    Result TakeOldest() {
        CMutexLock lock(m_mutex);
        std::shared_ptr<CJob> job = std::move(m_order.front());
        m_order.pop_front();
        if (!job->bDone) {
            WakeWorkerIfLagging(1);
            m_pAwaited = job.get();
            while (!job->bDone)
                m_finished.Wait();
            m_pAwaited = nullptr;
        }
        return std::move(job->result);
    }
    // Waits until the nOldest oldest tasks not taken back yet (at most
    // Pending()) are done: one wake-up for all of them when the workers
    // finish them in order, where taking them one by one would wait for
    // each.
    void WaitForOldest(std::size_t nOldest) {
        CMutexLock lock(m_mutex);
        for (std::size_t i = std::min(nOldest, m_order.size()); i-- > 0;) {
            const CJob* job = m_order[i].get();
            if (job->bDone)
                continue;
            WakeWorkerIfLagging(1);
            m_pAwaited = job;
            while (!job->bDone)
                m_finished.Wait();
            m_pAwaited = nullptr;
        }
    }
    // Tasks queued and not taken back yet. Only the queuing thread changes
    // this, and only it asks, so it reads without the lock.
    std::size_t Pending() const NO_THREAD_SAFETY_ANALYSIS { return m_order.size(); }
    // Drops every queued task.
    void Clear() {
        CMutexLock lock(m_mutex);
        m_todo.clear();
        m_order.clear();
    }

private:
    static constexpr std::size_t kJobsPerWakeup = 8; // see the constructor

    struct CJob {
        Task task;          // what to run
        Result result{};    // its result, once bDone
        bool bDone = false; // run
    };
    using CJobs = std::deque<std::shared_ptr<CJob>>;

    // Wakes one sleeping worker when the to-do queue holds at least nLag
    // jobs for each worker awake.
    void WakeWorkerIfLagging(std::size_t nLag) REQUIRES(m_mutex) {
        const std::size_t nAwake = m_workers.size() - std::size_t(m_nSleeping);
        if (m_nSleeping > 0 && m_todo.size() >= nLag * (nAwake + 1))
            m_queued.NotifyOne();
    }

    // Takes jobs until the queue ends. The task runs outside the lock; only
    // the job's worker writes its result until bDone is set under the lock.
    void Work() EXCLUDES(m_mutex) {
        CMutexLock lock(m_mutex);
        for (;;) {
            if (m_todo.empty() && !m_bEnding) {
                ++m_nSleeping;
                while (!m_bEnding && m_todo.empty())
                    m_queued.Wait();
                --m_nSleeping;
            }
            if (m_bEnding)
                return;
            std::shared_ptr<CJob> job = std::move(m_todo.front());
            m_todo.pop_front();
            lock.Unlock();
            Result result = m_run(job->task);
            lock.Lock();
            job->result = std::move(result);
            job->bDone = true;
            if (m_pAwaited == job.get())
                m_finished.NotifyOne();
        }
    }

    const Runner m_run;                 // what a worker does with a task
    const std::size_t m_nJobsPerWakeup; // queued jobs per awake worker before another wakes
    CMutex m_mutex;                     // guards the members below and each job's result and bDone
    CCondVar m_queued{m_mutex};         // work to do, or the queue ends
    CCondVar m_finished{m_mutex};       // the job TakeOldest waits for is done
    CJobs m_todo GUARDED_BY(m_mutex);   // queued, not yet taken by a worker
    CJobs m_order GUARDED_BY(m_mutex);  // not yet taken back, oldest first
    const CJob* m_pAwaited GUARDED_BY(m_mutex) = nullptr; // the job TakeOldest sleeps on, or null
    int m_nSleeping GUARDED_BY(m_mutex) = 0;              // workers waiting for work
    bool m_bEnding GUARDED_BY(m_mutex) = false;           // the workers are to end
    std::vector<std::thread> m_workers;                   // the worker threads, started last
};
