// CSerialQueue: jobs handled one after another, in the order they were
// queued, on one thread of its own beside the thread that queues them; the
// results come back in that order. The load walk of a comparison stores its
// files this way, so the database work runs beside the listing and never on
// two threads at once.
//
// Handing over a job costs a lock and may wake the other thread, so the
// queuing thread gathers its jobs into batches and hands a batch over whole,
// as one task of an ordered work queue with a single worker; the results of
// a batch come back at once. A bound on the batches handed over and not
// taken back yet keeps the memory of a fast walk over a slow handler
// bounded: Submit waits there.
//
// An exception leaving the handler stops the handling: no later job is
// handled, and the queuing thread gets the exception from its next hand-over
// (a Submit that fills a batch, or Finish), and from every one after it.
// Only one thread queues; the handler must not touch the queue.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "memora/knowledge/orderedworkqueue.h"

template <typename Job, typename Result> class CSerialQueue {
public:
    using Handler = std::function<Result(const Job&)>;

    // Starts the handling thread. nBatch jobs make a batch (at least one);
    // Submit waits while nMaxBatches batches are handed over and not taken
    // back.
    CSerialQueue(Handler handle, std::size_t nBatch, std::size_t nMaxBatches)
        : m_handle(std::move(handle)), m_nBatch(nBatch < 1 ? 1 : nBatch),
          m_nMaxBatches(nMaxBatches < 1 ? 1 : nMaxBatches),
          m_batches(
              1, [this](const std::vector<Job>& batch) { return HandleBatch(batch); },
              kBatchesPerWakeup) {}
    // Dropping the queue drops the batches not started and waits for the
    // batch in hand.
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
        while (m_batches.Pending() > 0)
            TakeBatch(done);
    }

private:
    // A batch is work enough to wake the handling thread for: it starts on
    // the first one handed over, not once several wait.
    static constexpr std::size_t kBatchesPerWakeup = 1;

    struct CBatchResult {
        std::vector<Result> results; // of the jobs handled, in order
        std::exception_ptr error;    // what the handler threw, or null
    };

    // Takes back the batches done, waits while m_nMaxBatches are out, then
    // hands the batch gathered so far over.
    void HandOver(std::vector<Result>& done) {
        if (m_error)
            std::rethrow_exception(m_error);
        while (m_batches.Pending() > 0 && m_batches.IsOldestDone())
            TakeBatch(done);
        while (m_batches.Pending() >= m_nMaxBatches)
            TakeBatch(done);
        if (m_gathering.empty())
            return;
        m_batches.Submit(std::move(m_gathering));
        m_gathering.clear();
    }
    // The oldest batch handed over: its results, or the handler's exception.
    void TakeBatch(std::vector<Result>& done) {
        CBatchResult batch = m_batches.TakeOldest();
        if (batch.error)
            m_error = batch.error;
        if (m_error)
            std::rethrow_exception(m_error);
        for (Result& result : batch.results)
            done.push_back(std::move(result));
    }

    // The handling thread: the jobs of a batch, none after a failure.
    CBatchResult HandleBatch(const std::vector<Job>& batch) {
        CBatchResult out;
        if (m_bFailed)
            return out;
        out.results.reserve(batch.size());
        try {
            for (const Job& job : batch)
                out.results.push_back(m_handle(job));
        } catch (...) {
            m_bFailed = true;
            out.error = std::current_exception();
        }
        return out;
    }

    const Handler m_handle;          // what the handling thread does with a job
    const std::size_t m_nBatch;      // jobs per batch
    const std::size_t m_nMaxBatches; // batches handed over at most
    std::vector<Job> m_gathering;    // the queuing thread's batch, not handed over
    std::exception_ptr m_error;      // what the handler threw, once taken back
    bool m_bFailed = false;          // the handler threw (the handling thread only)
    COrderedWorkQueue<std::vector<Job>, CBatchResult> m_batches; // one thread, started last
};
