// Tests of the pool base: admission check, Realloc and pool ids, most of
// them through the far-heap MemPool.
#include "dupscan/pools/pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dupscan/dos/hostops.h"
#include "dupscan/pools/mempool.h"

namespace {

// Checks pool admission, block access, reallocation and pool ids, building fresh pools for each
// case. limitpool isolates the base admission check behind a made-up use, while the MemPool tests
// follow handles through Alloc, Write, Read, Realloc and Free and compare Used() and Buffers()
// with the blocks still held. fill and holds share one byte formula, which lets the Realloc tests
// see whether contents survived a move. The failure tests break one step of a move and require the
// old handle and block to be unchanged.
const POOLSIZE BIG = 2147483647;

// A pool whose limits and use are whatever the test says; it hands out no
// blocks, so only the admission check runs.
class limitpool : public Pool {
public:
    limitpool(POOLSIZE used, POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize) : _used(used) {
        _maxsum = maxsum;
        _minsize = minsize;
        _maxsize = maxsize;
    }
    // The admission check reads the use through this override, so 60 used of 100 admits 40 more
    // (exactly 100) and refuses 41 without any block being allocated.
    POOLSIZE Used() override { return _used; }

private:
    POOLSIZE _used;
};

struct admission {
    const char* what;
    POOLSIZE used, maxsum, minsize, maxsize, size;
    bool admitted;
};

TEST(PoolAdmission, LimitsAreInclusive) {
    // In the last row 0xFFFFFFF0 + 0x20 wraps to 0x10, which lies below the sum; a check that
    // simply added in 32 bits would admit it, although just 15 bytes are left.
    const admission cases[] = {
        {"size 0 below minimum 1", 0, BIG, 1, BIG, 0, false},
        {"size at minimum", 0, BIG, 16, BIG, 16, true},
        {"size at maximum", 0, BIG, 1, 100, 100, true},
        {"size above maximum", 0, BIG, 1, 100, 101, false},
        {"use reaching the sum", 60, 100, 1, BIG, 40, true},
        {"use passing the sum", 60, 100, 1, BIG, 41, false},
        {"use plus size wrapping 32 bits", 0xFFFFFFF0u, 0xFFFFFFFFu, 1, BIG, 0x20, false},
    };
    for (const admission& c : cases) {
        SCOPED_TRACE(c.what);
        limitpool p(c.used, c.maxsum, c.minsize, c.maxsize);
        POOLBUF mb;
        // The handle starts out naming this pool and block 7, so the last two expectations prove
        // that the base Alloc clears both fields, on admission as well as on refusal. A pool that
        // hands out blocks must therefore fill them in afterwards.
        mb.pool = &p;
        mb.pid = 7;
        mb.size = c.size;
        EXPECT_EQ(p.Alloc(mb), c.admitted ? 0 : -1);
        EXPECT_EQ(p.Error(), c.admitted ? POOLERR_NONE : POOLERR_REFUSED);
        EXPECT_EQ(mb.pid, -1);
        EXPECT_EQ(mb.pool.get(), nullptr);
    }
}

TEST(MemPoolAdmission, SegmentLimitAndSum) {
    MemPool wide(BIG, 1, BIG);
    EXPECT_EQ(wide.MaxSizeofBuf(), 65532u);
    POOLBUF mb;
    mb.size = 65533;
    EXPECT_EQ(wide.Alloc(mb), -1);
    EXPECT_EQ(wide.Error(), POOLERR_REFUSED);
    mb.size = 65532;
    ASSERT_EQ(wide.Alloc(mb), 0);
    EXPECT_EQ(wide.Error(), POOLERR_NONE);
    EXPECT_EQ(mb.pool.get(), &wide);
    EXPECT_EQ(wide.Free(mb), 0);

    MemPool small(100, 1, 100);
    POOLBUF a, b;
    a.size = 60;
    // Each size fits alone, but 60 + 41 = 101 passes the sum of 100. The refused request must
    // leave the use at 60.
    b.size = 41;
    ASSERT_EQ(small.Alloc(a), 0);
    EXPECT_EQ(small.Alloc(b), -1);
    EXPECT_EQ(small.Error(), POOLERR_REFUSED);
    EXPECT_EQ(small.Used(), 60u);
    EXPECT_EQ(small.Buffers(), 1);
    small.Free(a);
}

TEST(MemPoolAccess, ReadWriteBounds) {
    MemPool p(BIG, 1, BIG);
    POOLBUF mb;
    mb.size = 16;
    ASSERT_EQ(p.Alloc(mb), 0);
    unsigned char buf[32] = {};
    struct bound {
        POOLSIZE start;
        unsigned len;
        bool ok;
    } cases[] = {
        {0, 16, true},  {15, 1, true},           {16, 0, true},           {0, 17, false},
        {16, 1, false}, {0xFFFFFFFFu, 2, false}, {2, 0xFFFFFFFFu, false},
    };
    // An empty transfer at the very end (16, 0) is allowed. In the last two cases start + len
    // wraps to 1 in 32 bits, so a range check that adds first would wrongly accept them.
    for (const bound& c : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " len " << c.len);
        EXPECT_EQ(p.Write(buf, c.start, c.len, mb), c.ok ? 0 : -1);
        EXPECT_EQ(p.Read(buf, c.start, c.len, mb), c.ok ? 0 : -1);
    }
    EXPECT_EQ(p.Read(nullptr, 0, 1, mb), -1);
    p.Free(mb);
}

TEST(MemPoolAccess, BytesRoundTripThroughTheBlock) {
    MemPool p(BIG, 1, BIG);
    POOLBUF mb;
    mb.size = 100;
    ASSERT_EQ(p.Alloc(mb), 0);
    unsigned char in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, out[10] = {};
    ASSERT_EQ(p.Write(in, 90, 10, mb), 0);
    ASSERT_EQ(p.Read(out, 90, 10, mb), 0);
    EXPECT_EQ(std::memcmp(in, out, 10), 0);
    // Looking through Address as well shows that Write put the bytes at offset 90 of the real
    // block; a Write and Read sharing the same wrong offset would still pass the round trip.
    EXPECT_EQ(std::memcmp(p.Address(mb) + 90, in, 10), 0);
    p.Free(mb);
}

// Handles that name no block of the pool: empty, freed, or another pool's.
TEST(MemPoolAccess, HandlesWithoutABlockAreRefused) {
    MemPool p(BIG, 1, BIG), other(BIG, 1, BIG);
    POOLBUF keep, mb, foreign;
    keep.size = mb.size = foreign.size = 8;
    // keep stays allocated so that the refusals below cannot come from the pool merely being
    // empty, and so that a wrongly accepted Free would show in Used() and Buffers().
    ASSERT_EQ(p.Alloc(keep), 0);
    ASSERT_EQ(p.Alloc(mb), 0);
    ASSERT_EQ(other.Alloc(foreign), 0);
    // Copied before the Free, this handle still carries the old pid and pool, whereas Free sets
    // the pid in mb to -1. It can be refused only because the block itself is gone.
    POOLBUF freed = mb;
    ASSERT_EQ(p.Free(mb), 0);
    EXPECT_EQ(mb.pid, -1);
    EXPECT_EQ(mb.pool.get(), &p) << "Free keeps the pool";

    POOLBUF empty;
    unsigned char buf[8] = {};
    for (POOLBUF* h : {&empty, &mb, &freed, &foreign}) {
        POOLBUF before = *h;
        EXPECT_EQ(p.Read(buf, 0, 1, *h), -1);
        EXPECT_EQ(p.Write(buf, 0, 1, *h), -1);
        EXPECT_EQ(p.Address(*h), nullptr);
        EXPECT_EQ(p.Free(*h), -1);
        // A refused Free must not reset the pid; foreign is still needed to release its block from
        // the other pool below.
        EXPECT_EQ(h->pid, before.pid);
    }
    EXPECT_EQ(p.Used(), 8u);
    EXPECT_EQ(p.Buffers(), 1);
    p.Free(keep);
    other.Free(foreign);
    EXPECT_EQ(p.Used(), 0u);
    EXPECT_EQ(p.Buffers(), 0);
}

// Fills a block with a pattern that differs in every 1024-byte chunk.
void fill(MemPool& p, POOLBUF& mb) {
    std::vector<unsigned char> v(mb.size);
    // 1024 * 31 is a multiple of 256, so without the i / 1024 term every chunk would look alike
    // and a swapped or repeated chunk would go unnoticed. With it, byte 0 is 0 and byte 1024 is 1.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = (unsigned char)(i * 31 + i / 1024);
    p.Write(v.data(), 0, mb.size, mb);
}

bool holds(MemPool& p, POOLBUF& mb, POOLSIZE n) {
    std::vector<unsigned char> v(n);
    if (p.Read(v.data(), 0, n, mb) != 0)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (v[i] != (unsigned char)(i * 31 + i / 1024))
            return false;
    return true;
}

TEST(PoolRealloc, MovesContentsThroughTheCopyBuffer) {
    const POOLSIZE sizes[][2] = {{3000, 5000}, {5000, 3000}, {1024, 2048}, {10, 1}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s[0] << " -> " << s[1]);
        MemPool p(BIG, 1, BIG);
        POOLBUF mb;
        mb.size = s[0];
        ASSERT_EQ(p.Alloc(mb), 0);
        fill(p, mb);
        ASSERT_EQ(p.Realloc(mb, s[1]), 0);
        EXPECT_EQ(mb.size, s[1]);
        // Only the shorter length is compared, since bytes gained by growing have no specified
        // contents.
        EXPECT_TRUE(holds(p, mb, std::min(s[0], s[1])));
        EXPECT_EQ(p.Buffers(), 1);
        EXPECT_EQ(p.Used(), s[1]);
        p.Free(mb);
    }
}

TEST(PoolRealloc, SameLengthKeepsTheHandle) {
    MemPool p(BIG, 1, BIG);
    POOLBUF mb;
    mb.size = 500;
    ASSERT_EQ(p.Alloc(mb), 0);
    POOLID pid = mb.pid;
    EXPECT_EQ(p.Realloc(mb, 500), 0);
    EXPECT_EQ(mb.pid, pid);
    EXPECT_EQ(p.Buffers(), 1);
    p.Free(mb);
}

TEST(PoolRealloc, EmptyHandleGetsAFreshBlock) {
    MemPool p(BIG, 1, BIG);
    POOLBUF mb;
    // Neither a block nor a size was set in mb, so Realloc has to take the length from its
    // argument.
    ASSERT_EQ(p.Realloc(mb, 300), 0);
    EXPECT_NE(mb.pid, -1);
    EXPECT_EQ(mb.pool.get(), &p);
    EXPECT_EQ(mb.size, 300u);
    EXPECT_EQ(p.Used(), 300u);
    p.Free(mb);
}

// A pool whose reads fail beyond the first chunk, so a move fails midway.
class failingread : public MemPool {
public:
    failingread() : MemPool(BIG, 1, BIG) {}
    int Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override {
        // The first chunk still copies, so the move fails when the new block already exists and
        // has to be given back.
        return start >= 1024 ? -1 : MemPool::Read(buf, start, len, mb);
    }
};

void* nomemory(size_t) {
    return nullptr;
}

TEST(PoolRealloc, FailureKeepsTheOldBlock) {
    struct failure {
        const char* what;
        POOLSIZE maxsum;
        bool failread;
        bool nocopybuffer;
    } cases[] = {
        {"no room for the new block", 5000, false, false},
        {"read failing midway", BIG, true, false},
        {"no copy buffer", BIG, false, true},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.what);
        failingread fp;
        MemPool mp(c.maxsum, 1, BIG);
        // Both operands are lvalues, so p refers to the chosen pool itself; a MemPool copy would
        // lose the failing Read override.
        MemPool& p = c.failread ? fp : mp;
        POOLBUF mb;
        mb.size = 3000;
        ASSERT_EQ(p.Alloc(mb), 0);
        fill(p, mb);
        POOLBUF before = mb;
        if (c.nocopybuffer)
            dos::host().malloc = nomemory;
        // Old and new block exist side by side during a move: in the first case 3000 + 4000 passes
        // the sum of 5000, although 4000 alone would fit.
        int r = p.Realloc(mb, 4000);
        dos::host_reset();
        EXPECT_EQ(r, -1);
        EXPECT_EQ(mb.pid, before.pid);
        EXPECT_EQ(mb.size, before.size);
        EXPECT_EQ(p.Buffers(), 1) << "a new block must not be left behind";
        EXPECT_EQ(p.Used(), 3000u);
        // holds reads all 3000 bytes in one call from offset 0, which failingread lets through.
        EXPECT_TRUE(holds(p, mb, 3000));
        p.Free(mb);
    }
}

TEST(PoolId, HandlesOutliveTheirPoolSafely) {
    POOLBUF mb;
    uint32_t oldid;
    {
        MemPool p(BIG, 1, BIG);
        oldid = p.Id();
        EXPECT_NE(oldid, 0u);
        EXPECT_EQ(Pool::FromId(oldid), &p);
        mb.size = 4;
        ASSERT_EQ(p.Alloc(mb), 0);
        EXPECT_EQ(mb.pool.id(), oldid);
        p.Free(mb);
    }
    EXPECT_EQ(mb.pool.get(), nullptr);
    // This pool may be built at the address the first one had, so a handle must be resolved by id,
    // not by address, to find its pool gone.
    MemPool next(BIG, 1, BIG);
    EXPECT_NE(next.Id(), oldid) << "ids are not reused";
    EXPECT_EQ(Pool::FromId(oldid), nullptr);
    EXPECT_EQ(Pool::FromId(0), nullptr);
}

} // namespace
