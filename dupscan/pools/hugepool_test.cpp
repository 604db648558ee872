// The huge pool: blocks beyond 64 KB, bounds and bookkeeping.
#include "dupscan/pools/hugepool.h"

#include <gtest/gtest.h>

#include <vector>

#include "dupscan/pools/mempool.h"

namespace {

// Exercises the far-heap pools through the Pool interface, from allocation and transfers to
// release. The cases cover offsets past 64 KB, the edges of the limits and of a block, handles of
// another pool, and the totals after a release. MemPool serves as the second pool where two are
// needed.
TEST(HugePool, BlocksBeyond64KBAreReachedEverywhere) {
    HugePool pool(2147483647, 1, 2147483647);
    EXPECT_STREQ(pool.Name(), "HUGE");
    EXPECT_EQ(pool.Type(), 'h');
    POOLBUF mb;
    mb.size = 200000;
    ASSERT_EQ(pool.Alloc(mb), 0);
    EXPECT_EQ(pool.IsMemory(), 0);
    EXPECT_EQ(pool.Address(mb), nullptr);
    std::vector<unsigned char> out(70000), in(70000);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(i * 13);
    // 130000 + 70000 is 200000, so the transfer ends exactly on the block's last byte.
    ASSERT_EQ(pool.Write(out.data(), 130000, 70000, mb), 0);
    ASSERT_EQ(pool.Read(in.data(), 130000, 70000, mb), 0);
    EXPECT_EQ(in, out);
    EXPECT_EQ(pool.Used(), 200000u);
    EXPECT_EQ(pool.Buffers(), 1);
    EXPECT_EQ(pool.Free(mb), 0);
    EXPECT_EQ(pool.Used(), 0u);
    EXPECT_EQ(pool.Buffers(), 0);
}

TEST(HugePool, RefusalsAndBounds) {
    HugePool pool(1000, 1, 600);
    POOLBUF mb;
    // One value lies just below the minimum of 1, the other just above the maximum of 600.
    for (POOLSIZE size : {0u, 601u}) {
        mb.size = size;
        EXPECT_EQ(pool.Alloc(mb), -1);
        EXPECT_EQ(pool.Error(), POOLERR_REFUSED);
    }
    mb.size = 600;
    ASSERT_EQ(pool.Alloc(mb), 0);
    POOLBUF more;
    more.size = 401; // Used() would pass MaxSum()
    EXPECT_EQ(pool.Alloc(more), -1);
    EXPECT_EQ(pool.Avail(), 1000u);
    unsigned char b[2] = {};
    // 598 + 2 reaches the block's end at 600; starting at 599 would pass it by one byte.
    EXPECT_EQ(pool.Write(b, 598, 2, mb), 0);
    EXPECT_EQ(pool.Write(b, 599, 2, mb), -1);
    EXPECT_EQ(pool.Read(nullptr, 0, 1, mb), -1);

    MemPool other(1000, 1, 1000);
    POOLBUF foreign;
    foreign.size = 10;
    ASSERT_EQ(other.Alloc(foreign), 0);
    POOLBUF forged = foreign;
    forged.pid = mb.pid; // the same number, but another pool's handle
    EXPECT_EQ(pool.Free(forged), -1);
    EXPECT_EQ(pool.Buffers(), 1);
    other.Free(foreign);
    EXPECT_EQ(pool.Free(mb), 0);
    // Free set mb.pid to -1, so the handle no longer names a block.
    EXPECT_EQ(pool.Read(b, 0, 1, mb), -1);
}

// A handle whose size was changed after Alloc cannot skew the sum: a
// release takes off what was allocated.
TEST(FarHeapPools, FreeTakesOffTheAllocatedLength) {
    HugePool huge(100000, 1, 100000);
    MemPool mem(100000, 1, 60000);
    for (Pool* pool : {static_cast<Pool*>(&huge), static_cast<Pool*>(&mem)}) {
        SCOPED_TRACE(pool->Name());
        POOLBUF mb;
        mb.size = 5000;
        ASSERT_EQ(pool->Alloc(mb), 0);
        // Taking off this length instead of 5000 would leave Used() at 4990.
        mb.size = 10;
        EXPECT_EQ(pool->Free(mb), 0);
        EXPECT_EQ(pool->Used(), 0u);
    }
}

} // namespace
