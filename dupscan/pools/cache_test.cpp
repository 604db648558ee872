// Tests of the element cache: stamps, eviction order, locks, and slots
// whose buffers could not be had.
#include "dupscan/pools/cachearray.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dupscan/dos/hostops.h"

namespace {

// Fills every slot, index i in slot i, stamped 0, 1, 2, ...
void fillslots(cache_array& c) {
    // ASSERT_NE returns from the function it stands in, so a failure here ends only this helper
    // and the calling test runs on.
    for (uint16_t i = 0; i < c.maxelements(); ++i)
        ASSERT_NE(c.insert(i, nullptr), nullptr);
    ASSERT_TRUE(c.isfull());
}

TEST(CacheArray, InsertCopiesOrZeroFills) {
    cache_array c(4, 2);
    const uint8_t data[4] = {1, 2, 3, 4};
    cache_element* a = c.insert(10, data);
    cache_element* b = c.insert(11, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::memcmp(a->_data, data, 4), 0);
    // The OR of the four bytes is 0 only when each of them is 0.
    EXPECT_EQ(b->_data[0] | b->_data[1] | b->_data[2] | b->_data[3], 0);
    EXPECT_EQ(c.insert(12, nullptr), nullptr) << "full";
    EXPECT_EQ(c.find(11), b);
    EXPECT_EQ(c.find(12), nullptr);
}

TEST(CacheArray, EldestIsLeastRecentUnlockedSlot) {
    cache_array c(4, 4);
    fillslots(c);
    EXPECT_EQ(c.eldest(), c.slot(0));
    // The slots hold stamps 0 to 3; find gives slot 0 stamp 4, which leaves slot 1 with the
    // smallest.
    c.find(0); // slot 0 becomes the newest
    EXPECT_EQ(c.eldest(), c.slot(1));
    c.lock(c.slot(1));
    EXPECT_EQ(c.eldest(), c.slot(2));
    for (uint16_t i = 0; i < 4; ++i)
        c.lock(c.slot(i));
    EXPECT_EQ(c.eldest(), nullptr);
}

TEST(CacheArray, EqualStampsPickTheLastSlot) {
    cache_array c(4, 5);
    fillslots(c);
    // Overwrites the stamps to force a tie. eldest() puts the inverted slot number in the low
    // bits, so slot 4 (65531) sorts below slot 0 (65535).
    for (uint16_t i = 0; i < 5; ++i)
        c.slot(i)->_time = 9;
    EXPECT_EQ(c.eldest(), c.slot(4));
    c.lock(c.slot(4));
    EXPECT_EQ(c.eldest(), c.slot(3));
}

// At 65535 the slots are renumbered in slot order; the slot stamped right
// then is still the newest, and eviction goes on with unlocked slots.
TEST(CacheArray, StampCounterRenumbersAt65535) {
    cache_array c(4, 3);
    fillslots(c); // stamps 0, 1, 2
    // newtime returns the counter before raising it, so the loop ends with the counter at 65535
    // and the next call renumbers.
    while (c.newtime() != 65534) {
    }
    c.find(0); // stamps slot 0 with the renumbering
    // Renumbering gave the slots 0, 1, 2 and set the counter to 3; slot 0 then took 3, leaving 4
    // for the next call.
    EXPECT_EQ(c.slot(0)->_time, 3);
    EXPECT_EQ(c.slot(1)->_time, 1);
    EXPECT_EQ(c.slot(2)->_time, 2);
    EXPECT_EQ(c.newtime(), 4);
    EXPECT_EQ(c.eldest(), c.slot(1));
    c.lock(c.slot(1));
    EXPECT_EQ(c.eldest(), c.slot(2));
}

TEST(CacheArray, RemoveHonoursLocks) {
    cache_array c(4, 2);
    cache_element* e = c.insert(5, nullptr);
    c.lock(e);
    c.lock(e);
    // Takes the count from 2 to 1 and keeps the slot; the second remove reaches 0 and frees it.
    c.remove(5);
    EXPECT_EQ(c.find(5), e) << "one lock left";
    c.remove(5);
    EXPECT_EQ(c.find(5), nullptr);
    EXPECT_EQ(c.elements(), 0);
    c.insert(6, nullptr);
    c.remove(6);
    EXPECT_EQ(c.elements(), 0) << "an unlocked slot is freed at once";
}

TEST(CacheArray, UnlockWithWriteMarksModified) {
    cache_array c(4, 2);
    cache_element* e = c.insert(1, nullptr);
    // unlock returns before it looks at the write flag when the lock count is 0.
    c.unlock(e, 1);
    EXPECT_EQ(c.modified(e), 0) << "an unlocked slot has no lock to undo";
    c.lock(e);
    c.unlock(e, 0);
    EXPECT_EQ(c.modified(e), 0);
    c.lock(e);
    c.unlock(e, 1);
    EXPECT_EQ(c.modified(e), 1);
}

// Lets every other allocation of n bytes fail.
size_t g_failsize;
int g_calls;
void* everyother(size_t n) {
    // The size is compared first, so requests of other sizes are not counted. Of the matching
    // ones, calls 0, 2, 4 succeed and 1, 3, 5 fail.
    if (n == g_failsize && g_calls++ % 2 == 1)
        return nullptr;
    return std::malloc(n);
}

TEST(CacheArray, SlotsWithoutBuffersAreNeverHandedOut) {
    g_failsize = 132;
    g_calls = 0;
    // The constructor makes all of the cache's allocations, so the hook is needed only around it.
    dos::host().malloc = everyother;
    cache_array c(132, 50);
    dos::host_reset();
    // Of 50 buffer requests the 25 odd-numbered ones fail. The slots that got a buffer are packed
    // together, so slots 0 to 24 are usable without gaps.
    EXPECT_EQ(c.maxelements(), 25);
    for (int32_t i = 0; i < 25; ++i) {
        cache_element* e = c.insert(i, nullptr);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e->_data, nullptr);
        e->_data[131] = 1;
    }
    EXPECT_TRUE(c.isfull());
    EXPECT_EQ(c.insert(99, nullptr), nullptr);
}

void* nomemory(size_t) {
    return nullptr;
}

TEST(CacheArray, NoSlotArrayMeansNoSlots) {
    dos::host().malloc = nomemory;
    cache_array c(132, 50);
    dos::host_reset();
    // With no slot array the constructor requests no buffers and the count stays 0. isfull() is
    // then true (0 >= 0), so insert fails before it touches the null array.
    EXPECT_EQ(c.maxelements(), 0);
    EXPECT_EQ(c.insert(0, nullptr), nullptr);
    EXPECT_EQ(c.find(0), nullptr);
    EXPECT_EQ(c.eldest(), nullptr);
}

} // namespace
