// CConfirmQueue: the byte comparisons of a compare walk's candidate pairs
// (FilesEqual), run on worker threads and handed back in the order they
// were queued.
//
// The walk queues each candidate as it finds it and takes the answers back
// one by one, the oldest first, so its pairs keep walk order while the
// reading runs beside it. The workers read files and nothing else. Only the
// thread that queues takes answers. Destroying the queue drops what is not
// taken yet; the workers finish the comparison they hold.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CConfirmQueue {
public:
    // Starts nWorkers threads (at least one).
    explicit CConfirmQueue(int nWorkers);
    ~CConfirmQueue();
    CConfirmQueue(const CConfirmQueue&) = delete;
    CConfirmQueue& operator=(const CConfirmQueue&) = delete;

    // Queues FilesEqual(strFirst, strSecond); never waits.
    void Submit(const std::string& strFirst, const std::string& strSecond);
    // Is the oldest comparison not taken yet done. The queue must not be empty.
    bool IsOldestDone();
    // Its answer, once it is done. The queue must not be empty.
    bool TakeOldest();

private:
    struct CJob {
        std::string strFirst, strSecond; // the two files
        bool bEqual = false;             // FilesEqual, once bDone
        bool bDone = false;              // compared
    };

    void Work();
    void WakeWorkerIfLagging(std::size_t nLag);

    std::mutex m_mutex;                        // guards everything below but the threads
    std::condition_variable m_queued;          // work to do, or the queue ends
    std::condition_variable m_finished;        // a job was compared
    std::deque<std::shared_ptr<CJob>> m_todo;  // queued, not yet taken by a worker
    std::deque<std::shared_ptr<CJob>> m_order; // queued, not yet taken back, oldest first
    const CJob* m_pAwaited = nullptr;          // the job TakeOldest sleeps on, or null
    int m_nSleeping = 0;                       // workers waiting for work
    bool m_bEnding = false;                    // the workers are to end
    std::vector<std::thread> m_workers;        // the worker threads
};
