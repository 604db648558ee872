// CSerialQueue: jobs handled one after another, in the order they were
// queued, on one thread of its own beside the thread that queues them; the
// results come back in that order. The load walk of a comparison stores its
// files this way, so the database work runs beside the listing and never on
// two threads at once.
//
// Handing over a job wakes the other thread, which costs a system call, so
// the queuing thread gathers its jobs into batches and hands a batch over
// whole; the handling thread hands back the results of a batch at once. A
// bound on the batches handed over and not handled yet keeps the memory of
// a fast walk over a slow handler bounded: Submit waits there.
//
// An exception leaving the handler stops the handling: no later job is
// handled, and the queuing thread gets the exception from its next Submit
// or from Finish. Only one thread queues; the handler must not touch the
// queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

template <typename Job, typename Result> class CSerialQueue {
public:
    using Handler = std::function<Result(Job&)>;

    // Starts the handling thread. nBatch jobs make a batch (at least one);
    // Submit waits while nMaxBatches batches are handed over and not handled.
    CSerialQueue(Handler handle, std::size_t nBatch, std::size_t nMaxBatches)
        : m_handle(std::move(handle)), m_nBatch(nBatch < 1 ? 1 : nBatch),
          m_nMaxBatches(nMaxBatches < 1 ? 1 : nMaxBatches), m_thread([this] { Handle(); }) {}
    // Drops the jobs not handed over or not handled yet, and waits for the
    // batch in hand.
    ~CSerialQueue() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_batches.clear();
            m_bEnding = true;
        }
        m_handOver.notify_all();
        m_thread.join();
    }
    CSerialQueue(const CSerialQueue&) = delete;
    CSerialQueue& operator=(const CSerialQueue&) = delete;

    // Queues the job and appends to done the results handed back so far, in
    // order. Rethrows what the handler threw.
    void Submit(Job job, std::vector<Result>& done) {
        m_gathering.push_back(std::move(job));
        if (m_gathering.size() >= m_nBatch)
            HandOver(done);
    }
    // Waits until every job queued is handled and appends the results not
    // taken yet to done. Rethrows what the handler threw.
    void Finish(std::vector<Result>& done) {
        HandOver(done);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_handled.wait(lock, [this] { return m_nInHand == 0 || m_error; });
        TakeResults(done);
    }

private:
    // The batch gathered so far goes to the handling thread, once fewer
    // than m_nMaxBatches wait there.
    void HandOver(std::vector<Result>& done) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_handled.wait(lock, [this] { return m_batches.size() < m_nMaxBatches || m_error; });
        TakeResults(done);
        if (m_gathering.empty())
            return;
        m_nInHand += m_gathering.size();
        m_batches.push_back(std::move(m_gathering));
        m_gathering.clear();
        m_handOver.notify_one();
    }
    // Called with the lock held.
    void TakeResults(std::vector<Result>& done) {
        if (m_error)
            std::rethrow_exception(m_error);
        for (Result& result : m_results)
            done.push_back(std::move(result));
        m_results.clear();
    }

    // The handling thread: a batch at a time, its results handed back whole.
    void Handle() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_handOver.wait(lock, [this] { return m_bEnding || !m_batches.empty(); });
            if (m_bEnding)
                return;
            std::vector<Job> batch = std::move(m_batches.front());
            m_batches.pop_front();
            lock.unlock();
            std::vector<Result> results;
            results.reserve(batch.size());
            std::exception_ptr error;
            try {
                for (Job& job : batch)
                    results.push_back(m_handle(job));
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            for (Result& result : results)
                m_results.push_back(std::move(result));
            m_nInHand -= batch.size();
            if (error) {
                m_error = error;
                m_batches.clear();
            }
            m_handled.notify_one();
            if (error)
                return;
        }
    }

    const Handler m_handle;                 // what the handling thread does with a job
    const std::size_t m_nBatch;             // jobs per batch
    const std::size_t m_nMaxBatches;        // batches handed over at most
    std::vector<Job> m_gathering;           // the queuing thread's batch, not handed over
    std::mutex m_mutex;                     // guards everything below but the thread
    std::condition_variable m_handOver;     // a batch to handle, or the queue ends
    std::condition_variable m_handled;      // a batch was handled, or the handler threw
    std::deque<std::vector<Job>> m_batches; // handed over, not handled yet, oldest first
    std::vector<Result> m_results;          // handled, not taken back yet, in order
    std::size_t m_nInHand = 0;              // jobs handed over and not handled yet
    std::exception_ptr m_error;             // what the handler threw, once it did
    bool m_bEnding = false;                 // the handling thread is to end
    std::thread m_thread;                   // the handling thread, started last
};
