// CSerialQueue: every job handled once, one at a time, on one thread other
// than the caller's, the results in the order queued whatever the batch
// size; a handler that throws stops the handling and the caller gets the
// exception; dropping a queue with work left ends.
#include "memora/knowledge/serialqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(SerialQueue, ADroppedQueueWithWorkLeftEnds) {
    std::atomic<int> nHandled{0};
    {
        CSerialQueue<int, int> queue(
            [&nHandled](const int& nJob) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++nHandled;
                return nJob;
            },
            8, 4);
        std::vector<int> results;
        for (int i = 0; i < 203; ++i) // the last three are never handed over
            queue.Submit(i, results);
    }
    EXPECT_LE(nHandled.load(), 200);
}
