// CWalkWriter: the one writer of a walk, the last stage of the walk
// pipeline that every long walk of the engine runs on:
//
//   plan -> fingerprint -> write -> deliver
//
// - Plan: the walk lists the tree on its own thread, the thread of the
//   front end (the desktop's user-interface thread, memora-cli's main
//   thread), and plans for each file, in walk order, which fingerprints its
//   step is to be given (CFileWalker::PlanFingerprints).
// - Fingerprint: N worker threads (CFingerprintPool; N is CEngineOptions'
//   nThreads, and 1 means none: the step reads the file itself) read the
//   planned files. The walk lists at most N * nFilesAheadPerThread files
//   ahead of the one it handles, takes their fingerprints back in walk
//   order and hands each file to its step (OnFile) on its own thread. The
//   pool's threads start when the walk starts and end with it.
// - Write: the step hands what is to be stored to this writer as a job.
//   The writer gathers at most nBatch jobs into a batch and hands the batch
//   over once it is full or its first job has waited batchTime; one batch
//   is one call of a handler (for an add walk, one committed group of
//   additions, CAdditionWriter). With threads of its own (started with the
//   first batch, ended when the writer is destroyed), the writer is the
//   only user of the knowledge base while it lives, and at most
//   nBatchesAhead batches are handed over and not taken back: Submit waits
//   there, which bounds the memory of a fast walk over a slow database.
//   A writer given several handlers (each its own connection to one server
//   base) has one thread per handler, and as many batches are handled at
//   once, each by a handler no other thread is using. Without threads,
//   the first handler runs on the walk's thread as each batch is due, as
//   in the comparison's compare walk, whose steps look the base up
//   themselves. (A check walk only looks up; memora-cli's stores the
//   readings it remembers on the walk's thread, nCheckReadingsAtOnce at a
//   time.)
// - Deliver: the results of each batch come back to the walk's thread, in
//   the order the jobs were queued, from the calls that hand a batch over
//   (Submit, when it closes a batch, and Finish), and only once the
//   handler is done with the batch: nothing is reported as stored before it
//   is committed. The front end shows them (a list, a count, memora-cli's
//   output).
//
// A failure travels forward as the engine's exception: the handler's throw
// ends the handling (no batch is begun after it; with several handlers,
// those already begun on other threads end as they do, unreported) and is
// rethrown on the walk's thread by the call that takes the failed batch
// back, once the results of every batch before it are delivered, and by
// every hand-over after it; the walk ends with it and the front end shows
// its message. A Cancel, or a signal that ends the run, stops the walk
// before its next file; the front end then calls Finish, which hands the
// open batch over and waits until every batch is handled, so what the walk
// gathered is committed and reported. Destroying the writer hands nothing
// more over: the batch in hand is finished, the batches not begun are
// dropped, and no result is delivered.
//
// Only the walk's thread calls the writer; a handler must not touch it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "memora/knowledge/mutex.h"
#include "memora/knowledge/orderedworkqueue.h"

// How a writer gathers its jobs and how far it runs behind the walk.
struct CWriterBounds {
    std::size_t nBatch = 1;                // jobs per batch (at least one)
    std::chrono::milliseconds batchTime{}; // a batch is due after this long; 0: never
    std::size_t nBatchesAhead = 1;         // batches handed over, not taken back, at most
    bool bOwnThread = false;               // handle on threads of the writer's own
};

template <typename Job, typename Result> class CWalkWriter {
public:
    using Batch = std::vector<Job>;
    // Handles a batch, which is the handler's to take apart.
    using Handler = std::function<Result(Batch&)>;

    CWalkWriter(Handler handle, const CWriterBounds& bounds)
        : CWalkWriter(std::vector<Handler>{std::move(handle)}, bounds) {}
    // One writing thread per handler (at least one) with bOwnThread; without
    // it, the first handler alone.
    CWalkWriter(std::vector<Handler> handlers, const CWriterBounds& bounds)
        : m_handlers(std::move(handlers)), m_bounds(bounds) {
        m_bounds.nBatch = std::max<std::size_t>(m_bounds.nBatch, 1);
        m_bounds.nBatchesAhead = std::max<std::size_t>(m_bounds.nBatchesAhead, 1);
        if (!m_bounds.bOwnThread)
            m_handlers.resize(1);
        for (std::size_t i = m_handlers.size(); i-- > 0;)
            m_idle.push_back(i);
    }
    CWalkWriter(const CWalkWriter&) = delete;
    CWalkWriter& operator=(const CWalkWriter&) = delete;

    // Queues the job and appends to done the results of the batches
    // handled so far, in order. Rethrows what the handler threw, once done
    // holds the results of every batch before the one that failed.
    void Submit(Job job, std::vector<Result>& done) {
        if (m_gathering.empty())
            m_first = std::chrono::steady_clock::now();
        m_gathering.push_back(std::move(job));
        if (IsDue())
            HandOver(done);
    }
    // Waits until every job queued is handled and appends the results not
    // taken yet to done. Rethrows as Submit does.
    void Finish(std::vector<Result>& done) {
        HandOver(done);
        while (m_pBatches && m_pBatches->Pending() > 0)
            TakeBatch(done);
    }
    // Jobs queued and not handed over yet.
    std::size_t Gathered() const { return m_gathering.size(); }
    // True once the writer's own threads have started: from then on, until
    // the writer is destroyed, what the handlers use is theirs.
    bool HasThread() const { return m_pBatches != nullptr; }

private:
    // A batch is work enough to wake a writing thread for: each one handed
    // over starts on a sleeping thread at once, not once several wait.
    static constexpr std::size_t kBatchesPerWakeup = 0;

    struct COutcome {
        Result result{};          // the handler's, unless it threw
        std::exception_ptr error; // what the handler threw, or null
    };
    // A batch handed over is the writing thread's alone: the queue holds it
    // by pointer, so that the handler may take it apart.
    using CBatchQueue = COrderedWorkQueue<std::unique_ptr<Batch>, COutcome>;

    bool IsDue() const {
        return m_gathering.size() >= m_bounds.nBatch ||
               (m_bounds.batchTime.count() > 0 &&
                std::chrono::steady_clock::now() - m_first >= m_bounds.batchTime);
    }

    // Takes back the batches done, waits while nBatchesAhead are out, then
    // hands the batch gathered so far over (or, without a thread, handles
    // it here).
    void HandOver(std::vector<Result>& done) {
        if (m_error)
            std::rethrow_exception(m_error);
        if (!m_pBatches && m_bounds.bOwnThread && !m_gathering.empty())
            m_pBatches = std::make_unique<CBatchQueue>(
                kDatabaseThread, int(m_handlers.size()),
                [this](const std::unique_ptr<Batch>& pBatch) { return HandleBatch(*pBatch); },
                kBatchesPerWakeup);
        if (!m_pBatches) {
            if (m_gathering.empty())
                return;
            Batch batch = std::move(m_gathering);
            m_gathering.clear();
            COutcome outcome = HandleBatch(batch);
            Deliver(std::move(outcome), done);
            return;
        }
        while (m_pBatches->Pending() > 0 && m_pBatches->IsOldestDone())
            TakeBatch(done);
        while (m_pBatches->Pending() >= m_bounds.nBatchesAhead)
            TakeBatch(done);
        if (m_gathering.empty())
            return;
        m_pBatches->Submit(std::make_unique<Batch>(std::move(m_gathering)));
        m_gathering.clear();
    }
    // The oldest batch handed over: its results, or the handler's exception.
    void TakeBatch(std::vector<Result>& done) { Deliver(m_pBatches->TakeOldest(), done); }
    void Deliver(COutcome outcome, std::vector<Result>& done) {
        if (outcome.error)
            m_error = outcome.error;
        if (m_error)
            std::rethrow_exception(m_error);
        done.push_back(std::move(outcome.result));
    }

    // A writing thread (or the walk's, without one): a batch on an idle
    // handler; after a failure, none, each batch then ending with it.
    COutcome HandleBatch(Batch& batch) EXCLUDES(m_handlersMutex) {
        COutcome outcome;
        std::size_t nHandler = 0;
        {
            CMutexLock lock(m_handlersMutex);
            if (m_failure) {
                outcome.error = m_failure;
                return outcome;
            }
            nHandler = m_idle.back();
            m_idle.pop_back();
        }
        try {
            outcome.result = m_handlers[nHandler](batch);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        CMutexLock lock(m_handlersMutex);
        m_idle.push_back(nHandler);
        if (outcome.error && !m_failure)
            m_failure = outcome.error;
        return outcome;
    }

    std::vector<Handler> m_handlers; // what the writer does with a batch, one per thread
    CWriterBounds m_bounds;          // as given, at least one of each
    Batch m_gathering;               // the walk's open batch, not handed over
    std::chrono::steady_clock::time_point m_first; // when its first job came
    std::exception_ptr m_error;                    // what the handler threw, once taken back
    CMutex m_handlersMutex;                        // guards the two members below
    std::vector<std::size_t> m_idle GUARDED_BY(m_handlersMutex); // handlers no thread is using
    std::exception_ptr m_failure GUARDED_BY(m_handlersMutex);    // the first a handler threw
    std::unique_ptr<CBatchQueue> m_pBatches; // the writing thread, from the first batch; last
};
