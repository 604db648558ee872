// COrderedWorkQueue: a wait for the oldest tasks returns once every one of
// them is done, also when several workers finish them out of order.
#include "memora/knowledge/orderedworkqueue.h"

#include <gtest/gtest.h>

#include <latch>

// With several workers, the one that takes the first task holds it until
// the task after the range waited for has begun. With two workers the other
// one has then done the whole rest of the range, so the later tasks of the
// range are done first; with four they have at least begun first.
TEST(OrderedWorkQueue, WaitForOldestReturnsWhenAllOfThemAreDone) {
    const int kTasks = 8, kWaited = 5;
    for (int nWorkers : {1, 2, 4}) {
        std::latch pastRange(1);
        COrderedWorkQueue<int, int> queue(kDatabaseThread, nWorkers, [&](const int& n) {
            if (n == kWaited)
                pastRange.count_down();
            if (n == 0 && nWorkers > 1)
                pastRange.wait();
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
