// CWalkWriter: every job handled once, one batch at a time, on one thread
// other than the caller's (or on the caller's, without one), the results in
// the order queued whatever the batch size; a batch is due when full or
// when its first job waited long enough; a handler that throws stops the
// handling and the caller gets the exception; dropping a writer with work
// left finishes only the batch in hand; a writer starts its thread with the
// first batch.
#include "memora/knowledge/walkwriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a handler saw, written by the handling thread only.
struct CSeen {
    std::vector<int> jobs;             // in the order handled
    std::thread::id thread;            // the thread of the last job
    bool bOneThread = true;            // every job on that same thread
    std::atomic<int> nInHandler{0};    // handlers running now
    std::atomic<bool> bOverlap{false}; // two ran at once
};

// A writer of ints whose results are the batches' results, one per job.
using CIntWriter = CWalkWriter<int, std::vector<int>>;

// The bounds of a writer with a thread of its own.
CWriterBounds Bounds(std::size_t nBatch, std::size_t nBatchesAhead, bool bOwnThread = true) {
    CWriterBounds bounds;
    bounds.nBatch = nBatch;
    bounds.nBatchesAhead = nBatchesAhead;
    bounds.bOwnThread = bOwnThread;
    return bounds;
}

// A batch handler that runs handle on each job in turn.
template <typename Job>
std::function<std::vector<int>(const std::vector<Job>&)>
EachJob(std::function<int(const Job&)> handle) {
    return [handle](const std::vector<Job>& batch) {
        std::vector<int> results;
        for (const Job& job : batch)
            results.push_back(handle(job));
        return results;
    };
}

// The results of the batches handed back, one after the other.
std::vector<int> Flat(const std::vector<std::vector<int>>& batches) {
    std::vector<int> all;
    for (const std::vector<int>& batch : batches)
        all.insert(all.end(), batch.begin(), batch.end());
    return all;
}

CIntWriter::Handler Recorder(CSeen& seen) {
    return EachJob<int>([&seen](const int& nJob) {
        if (++seen.nInHandler > 1)
            seen.bOverlap = true;
        if (!seen.jobs.empty() && seen.thread != std::this_thread::get_id())
            seen.bOneThread = false;
        seen.thread = std::this_thread::get_id();
        seen.jobs.push_back(nJob);
        --seen.nInHandler;
        return nJob * 3;
    });
}

} // namespace

TEST(WalkWriter, HandsBackEveryResultInTheOrderQueued) {
    const struct {
        std::size_t nBatch, nMaxBatches;
        int nJobs;
    } cases[] = {{1, 1, 0}, {1, 1, 7}, {3, 2, 10}, {4, 1, 4}, {256, 16, 5000}, {0, 0, 5}};
    for (const bool bOwnThread : {true, false})
        for (const auto& c : cases) {
            CSeen seen;
            std::vector<std::vector<int>> results;
            std::vector<int> expected, jobs;
            {
                CIntWriter writer(Recorder(seen), Bounds(c.nBatch, c.nMaxBatches, bOwnThread));
                EXPECT_FALSE(writer.HasThread()); // started with the first batch
                for (int i = 0; i < c.nJobs; ++i) {
                    writer.Submit(i, results);
                    jobs.push_back(i);
                    expected.push_back(i * 3);
                }
                writer.Finish(results);
                EXPECT_EQ(writer.HasThread(), bOwnThread && c.nJobs > 0);
            }
            SCOPED_TRACE("batch " + std::to_string(c.nBatch) + ", jobs " + std::to_string(c.nJobs) +
                         (bOwnThread ? "" : ", no thread"));
            EXPECT_EQ(Flat(results), expected);
            for (const std::vector<int>& batch : results)
                EXPECT_LE(batch.size(), std::max<std::size_t>(c.nBatch, 1));
            EXPECT_EQ(seen.jobs, jobs);
            EXPECT_FALSE(seen.bOverlap);
            EXPECT_TRUE(seen.bOneThread);
            if (c.nJobs > 0) {
                EXPECT_EQ(seen.thread != std::this_thread::get_id(), bOwnThread);
            }
        }
}

// A batch not full is handed over once its first job has waited the
// batch time, or at the end; without a batch time, only at the end.
TEST(WalkWriter, ABatchIsDueWhenFullOrOld) {
    for (const int nMs : {0, 1}) {
        CWriterBounds bounds = Bounds(1000, 1, false);
        bounds.batchTime = std::chrono::milliseconds(nMs);
        CIntWriter writer(EachJob<int>([](const int& n) { return n; }), bounds);
        std::vector<std::vector<int>> results;
        const auto first = std::chrono::steady_clock::now();
        writer.Submit(0, results);
        while (std::chrono::steady_clock::now() - first <= std::chrono::milliseconds(1)) {
        } // the clock itself is what the batch waits for
        writer.Submit(1, results);
        SCOPED_TRACE("batch time " + std::to_string(nMs) + " ms");
        EXPECT_EQ(writer.Gathered(), nMs == 0 ? 2u : 0u);
        writer.Finish(results);
        EXPECT_EQ(writer.Gathered(), 0u);
        EXPECT_EQ(results, (std::vector<std::vector<int>>{{0, 1}}));
    }
}

TEST(WalkWriter, AHandlerThatThrowsStopsTheHandlingAndTheCallerGetsIt) {
    const struct {
        int nFailing, nJobs;
        std::size_t nBatch;
    } cases[] = {{0, 10, 4}, {5, 10, 4}, {7, 8, 4}, {3, 4000, 16}};
    for (const bool bOwnThread : {true, false})
        for (const auto& c : cases) {
            std::vector<int> handled;
            std::vector<std::vector<int>> results;
            std::string strCaught, strAgain;
            {
                CIntWriter writer(EachJob<int>([&](const int& nJob) {
                                      if (nJob == c.nFailing)
                                          throw std::runtime_error("job " + std::to_string(nJob));
                                      handled.push_back(nJob);
                                      return nJob;
                                  }),
                                  Bounds(c.nBatch, 2, bOwnThread));
                try {
                    for (int i = 0; i < c.nJobs; ++i)
                        writer.Submit(i, results);
                    writer.Finish(results);
                } catch (const std::runtime_error& e) {
                    strCaught = e.what();
                }
                try {
                    writer.Finish(results);
                } catch (const std::runtime_error& e) {
                    strAgain = e.what(); // every hand-over after the failure
                }
            }
            SCOPED_TRACE("failing " + std::to_string(c.nFailing) +
                         (bOwnThread ? "" : ", no thread"));
            EXPECT_EQ(strCaught, "job " + std::to_string(c.nFailing));
            EXPECT_EQ(strAgain, strCaught);
            std::vector<int> before;
            for (int i = 0; i < c.nFailing; ++i)
                before.push_back(i);
            EXPECT_EQ(handled, before); // nothing after the job that failed
            const std::vector<int> delivered = Flat(results);
            for (std::size_t i = 0; i < delivered.size(); ++i)
                EXPECT_EQ(delivered[i], int(i));
        }
}

// Dropped while its handler holds the first batch: the batches handed over
// and not begun are dropped (the handler goes on only once they are), the
// batch in hand is finished, and the jobs never handed over are never
// handled.
TEST(WalkWriter, ADroppedWriterWithWorkLeftEnds) {
    const int kBatch = 8, kMaxBatches = 4;
    const int kHandedOver = kBatch * kMaxBatches, kGathered = 3;
    std::vector<int> handled; // the handling thread's, read once it has ended
    std::latch begun(1);
    std::promise<void> dropped;
    // A job whose end, when it is the first of the second batch, lets the
    // first batch go on.
    auto job = [&dropped](int n) {
        return std::shared_ptr<int>(new int(n), [&dropped](int* p) {
            if (*p == kBatch)
                dropped.set_value();
            delete p;
        });
    };
    {
        CWalkWriter<std::shared_ptr<int>, std::vector<int>> writer(
            EachJob<std::shared_ptr<int>>([&](const std::shared_ptr<int>& pJob) {
                if (*pJob == 0) {
                    begun.count_down();
                    // Only a hang's safety net: the drop ends the wait.
                    dropped.get_future().wait_for(std::chrono::minutes(1));
                }
                handled.push_back(*pJob);
                return *pJob;
            }),
            Bounds(kBatch, kMaxBatches));
        std::vector<std::vector<int>> results;
        for (int i = 0; i < kHandedOver + kGathered; ++i)
            writer.Submit(job(i), results);
        begun.wait();
    }
    std::vector<int> firstBatch;
    for (int i = 0; i < kBatch; ++i)
        firstBatch.push_back(i);
    EXPECT_EQ(handled, firstBatch);
}
