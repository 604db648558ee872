// The window pool: one block, busy and idle.
#include "dupscan/pools/winpool.h"

#include <gtest/gtest.h>

namespace {

// Follows a window pool through its busy and idle states and checks whose handles it accepts. The
// first test fills the end of a 1000-byte block, frees it and allocates again, expecting the old
// bytes to be there; the second sets a caller-owned window beside a pool-allocated one and offers
// each pool's handle to the wrong owner.
TEST(WinPool, BusyAndIdle) {
    WinPool pool(nullptr, 100000, 1, 1);
    EXPECT_STREQ(pool.Name(), "WIN");
    EXPECT_EQ(pool.Type(), 'w');
    EXPECT_EQ(pool.MaxSum(), 65532u);
    EXPECT_EQ(pool.Avail(), 65532u);
    POOLBUF a;
    a.size = 65533;
    EXPECT_EQ(pool.Alloc(a), -1);
    EXPECT_EQ(pool.Error(), POOLERR_REFUSED);
    a.size = 1000;
    ASSERT_EQ(pool.Alloc(a), 0);
    EXPECT_EQ(pool.Avail(), 0u);
    EXPECT_EQ(pool.Total(), 65532u);
    POOLBUF b;
    b.size = 10;
    EXPECT_EQ(pool.Alloc(b), -1);
    EXPECT_EQ(b.pid, -1);
    unsigned char out[3] = {7, 8, 9};
    ASSERT_EQ(pool.Write(out, 997, 3, a), 0);
    // 998 + 3 = 1001 passes the 1000-byte block though it lies well inside the window, so the
    // block's size must set the bound.
    EXPECT_EQ(pool.Write(out, 998, 3, a), -1);
    EXPECT_EQ(pool.IsMemory(), 1);
    ASSERT_NE(pool.Address(a), nullptr);
    EXPECT_EQ(pool.Address(a)[999], 9);

    ASSERT_EQ(pool.Free(a), 0);
    EXPECT_EQ(pool.Free(a), -1);
    EXPECT_EQ(pool.Avail(), 65532u);
    unsigned char in[3] = {};
    EXPECT_EQ(pool.Read(in, 997, 3, a), -1); // idle
    b.size = 1000;
    ASSERT_EQ(pool.Alloc(b), 0); // again, the contents kept
    ASSERT_EQ(pool.Read(in, 997, 3, b), 0);
    EXPECT_EQ(in[2], 9);
    pool.Free(b);
}

TEST(WinPool, OwnersWindowAndOtherPoolsHandles) {
    static unsigned char window[64];
    {
        WinPool own(window, 64, 0, 1);
        WinPool other(nullptr, 64, 1, 1);
        POOLBUF mine, theirs;
        mine.size = theirs.size = 64;
        ASSERT_EQ(own.Alloc(mine), 0);
        ASSERT_EQ(other.Alloc(theirs), 0);
        EXPECT_EQ(own.Address(mine), window);
        EXPECT_EQ(own.Free(theirs), -1);
        POOLBUF forged = theirs;
        // With the pool field changed, only the pid, the address of the other window, can give the
        // handle away.
        forged.pool = &own;
        EXPECT_EQ(own.Free(forged), -1); // the address check
        EXPECT_EQ(own.Buffers(), 1);
        EXPECT_EQ(own.Free(mine), 0);
        other.Free(theirs);
    }
    window[0] = 1; // still ours after the pool went
    EXPECT_EQ(window[0], 1);
}

} // namespace
