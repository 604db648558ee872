// COrderedWorkQueue: a wait for the oldest tasks returns once every one of
// them is done, also when several workers finish them out of order.
#include "memora/knowledge/orderedworkqueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// The first tasks take longest, so with several workers the later ones of
// the range waited for are done first.
TEST(OrderedWorkQueue, WaitForOldestReturnsWhenAllOfThemAreDone) {
    const int kTasks = 8, kWaited = 5;
    for (int nWorkers : {1, 4}) {
        COrderedWorkQueue<int, int> queue(nWorkers, [](const int& n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4 * (kTasks - n)));
            return n * n;
        });
        for (int i = 0; i < kTasks; ++i)
            queue.Submit(i);
        queue.WaitForOldest(kWaited);
        for (int i = 0; i < kWaited; ++i) {
            EXPECT_TRUE(queue.IsOldestDone()) << "task " << i << ", " << nWorkers << " workers";
            EXPECT_EQ(queue.TakeOldest(), i * i);
        }
        queue.WaitForOldest(kTasks); // more than are left: waits for those left
        for (int i = kWaited; i < kTasks; ++i) {
            EXPECT_TRUE(queue.IsOldestDone()) << "task " << i << ", " << nWorkers << " workers";
            EXPECT_EQ(queue.TakeOldest(), i * i);
        }
    }
}
