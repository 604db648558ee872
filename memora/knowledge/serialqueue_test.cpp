// CSerialQueue: every job handled once, one at a time, on one thread other
// than the caller's, the results in the order queued whatever the batch
// size; a handler that throws stops the handling and the caller gets the
// exception; dropping a queue with work left finishes only the batch in hand.
#include "memora/knowledge/serialqueue.h"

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

CSerialQueue<int, int>::Handler Recorder(CSeen& seen) {
    return [&seen](const int& nJob) {
        if (++seen.nInHandler > 1)
            seen.bOverlap = true;
        if (!seen.jobs.empty() && seen.thread != std::this_thread::get_id())
            seen.bOneThread = false;
        seen.thread = std::this_thread::get_id();
        seen.jobs.push_back(nJob);
        --seen.nInHandler;
        return nJob * 3;
    };
}

} // namespace

TEST(SerialQueue, HandsBackEveryResultInTheOrderQueued) {
    const struct {
        std::size_t nBatch, nMaxBatches;
        int nJobs;
    } cases[] = {{1, 1, 0}, {1, 1, 7}, {3, 2, 10}, {4, 1, 4}, {256, 16, 5000}, {0, 0, 5}};
    for (const auto& c : cases) {
        CSeen seen;
        std::vector<int> results, expected, jobs;
        {
            CSerialQueue<int, int> queue(Recorder(seen), c.nBatch, c.nMaxBatches);
            for (int i = 0; i < c.nJobs; ++i) {
                queue.Submit(i, results);
                jobs.push_back(i);
                expected.push_back(i * 3);
            }
            queue.Finish(results);
        }
        SCOPED_TRACE("batch " + std::to_string(c.nBatch) + ", jobs " + std::to_string(c.nJobs));
        EXPECT_EQ(results, expected);
        EXPECT_EQ(seen.jobs, jobs);
        EXPECT_FALSE(seen.bOverlap);
        EXPECT_TRUE(seen.bOneThread);
        if (c.nJobs > 0) {
            EXPECT_NE(seen.thread, std::this_thread::get_id());
        }
    }
}

TEST(SerialQueue, AHandlerThatThrowsStopsTheHandlingAndTheCallerGetsIt) {
    const struct {
        int nFailing, nJobs;
        std::size_t nBatch;
    } cases[] = {{0, 10, 4}, {5, 10, 4}, {7, 8, 4}, {3, 4000, 16}};
    for (const auto& c : cases) {
        std::vector<int> handled, results;
        std::string strCaught;
        {
            CSerialQueue<int, int> queue(
                [&](const int& nJob) {
                    if (nJob == c.nFailing)
                        throw std::runtime_error("job " + std::to_string(nJob));
                    handled.push_back(nJob);
                    return nJob;
                },
                c.nBatch, 2);
            try {
                for (int i = 0; i < c.nJobs; ++i)
                    queue.Submit(i, results);
                queue.Finish(results);
            } catch (const std::runtime_error& e) {
                strCaught = e.what();
            }
        }
        SCOPED_TRACE("failing " + std::to_string(c.nFailing));
        EXPECT_EQ(strCaught, "job " + std::to_string(c.nFailing));
        std::vector<int> before;
        for (int i = 0; i < c.nFailing; ++i)
            before.push_back(i);
        EXPECT_EQ(handled, before); // nothing after the job that failed
        for (std::size_t i = 0; i < results.size(); ++i)
            EXPECT_EQ(results[i], int(i));
    }
}

// Dropped while its handler holds the first batch: the batches handed over
// and not begun are dropped (the handler goes on only once they are), the
// batch in hand is finished, and the jobs never handed over are never
// handled.
TEST(SerialQueue, ADroppedQueueWithWorkLeftEnds) {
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
        CSerialQueue<std::shared_ptr<int>, int> queue(
            [&](const std::shared_ptr<int>& pJob) {
                if (*pJob == 0) {
                    begun.count_down();
                    // Only a hang's safety net: the drop ends the wait.
                    dropped.get_future().wait_for(std::chrono::minutes(1));
                }
                handled.push_back(*pJob);
                return *pJob;
            },
            kBatch, kMaxBatches);
        std::vector<int> results;
        for (int i = 0; i < kHandedOver + kGathered; ++i)
            queue.Submit(job(i), results);
        begun.wait();
    }
    std::vector<int> firstBatch;
    for (int i = 0; i < kBatch; ++i)
        firstBatch.push_back(i);
    EXPECT_EQ(handled, firstBatch);
}
