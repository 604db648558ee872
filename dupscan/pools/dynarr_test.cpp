// Tests of the paged file table on the far-heap memory pool.
#include "dupscan/pools/dynarr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dupscan/dos/hostops.h"
#include "dupscan/pools/fileinfo.h"
#include "dupscan/pools/mempool.h"
#include "dupscan/pools/randomtable_test.h"

namespace {

const POOLSIZE BIG = 2147483647;
const POOLSIZE PAGE = 16256; // 123 records and the header

using tabletest::makerecord;
using tabletest::same;

void append(dynarr_fileinfo_t& t, int32_t count, uint32_t version = 0) {
    for (int32_t i = 0; i < count; ++i) {
        int32_t n = t.Elements();
        *t[n] = makerecord(n, version);
    }
}

// Every record below `count` holds makerecord(i, version).
::testing::AssertionResult holds(dynarr_fileinfo_t& t, int32_t count, uint32_t version = 0) {
    for (int32_t i = 0; i < count; ++i)
        if (!same(*t.read(i), makerecord(i, version)))
            return ::testing::AssertionFailure() << "record " << i << ": " << t.read(i)->fullname;
    return ::testing::AssertionSuccess();
}

TEST(Dynarr, BlockGeometry) {
    struct geometry {
        int32_t given, perblock, used;
    } cases[] = {{16384, 123, 16256}, {152, 1, 152}, {283, 1, 152}, {284, 2, 284}};
    MemPool p(BIG, 1, BIG);
    for (const geometry& c : cases) {
        SCOPED_TRACE(c.given);
        dynarr_fileinfo_t t(&p, c.given);
        EXPECT_EQ(t.ElemsPerBlock(), c.perblock);
        EXPECT_EQ(t.BlockSize(), c.used);
    }
    dynarr_fileinfo_t tiny(&p, 151);
    EXPECT_EQ(tiny.ElemsPerBlock(), 0);
    EXPECT_EQ(tiny.Resize(1), -1) << "a block that holds no record";
}

TEST(Dynarr, BlocksComeAndGoAtTheBoundary) {
    MemPool p(BIG, 1, BIG);
    {
        dynarr_fileinfo_t t(&p, 16384);
        append(t, 123);
        EXPECT_EQ(p.Buffers(), 1);
        EXPECT_EQ(p.Used(), PAGE);
        append(t, 1);
        EXPECT_EQ(t.Elements(), 124);
        EXPECT_EQ(p.Buffers(), 2);
        ASSERT_EQ(t.Resize(123), 0);
        EXPECT_EQ(p.Buffers(), 1);
        EXPECT_EQ(t.Elements(), 123);
        EXPECT_EQ(t.check(), 0);
        EXPECT_TRUE(holds(t, 123));
    }
    EXPECT_EQ(p.Buffers(), 0) << "the destructor frees every block";
}

TEST(Dynarr, WritingPastTheEndExtends) {
    MemPool p(BIG, 1, BIG);
    dynarr_fileinfo_t t(&p, 16384);
    *t[0] = makerecord(0, 0);
    EXPECT_EQ(t.Elements(), 1);
    *t[t.Elements() + 5] = makerecord(6, 0);
    EXPECT_EQ(t.Elements(), 7);
    *t[400] = makerecord(400, 0);
    EXPECT_EQ(t.Elements(), 401);
    EXPECT_EQ(p.Buffers(), 4);
    EXPECT_TRUE(same(*t.read(0), makerecord(0, 0)));
    EXPECT_TRUE(same(*t.read(6), makerecord(6, 0)));
    EXPECT_TRUE(same(*t.read(400), makerecord(400, 0)));
}

// Far more records than cache slots: every one comes back through
// eviction, write-back and re-reading, in both directions.
TEST(Dynarr, RecordsSurviveEviction) {
    MemPool p(BIG, 1, BIG);
    dynarr_fileinfo_t t(&p, 16384);
    append(t, 1000);
    EXPECT_TRUE(holds(t, 1000));
    for (int32_t i = 999; i >= 0; --i)
        *t[i] = makerecord(i, 1);
    EXPECT_TRUE(holds(t, 1000, 1));
}

// Copies evicted in order are held and written to their block together.
// A held copy must come back when it is read again, or when a resize cuts
// the table above it or grows it, and nothing may be held into the next block.
TEST(Dynarr, HeldWriteBacksReadBack) {
    struct step {
        const char* name;
        int32_t appended; // records appended, so that the first ones are held
        int32_t cut;      // Resize to this, then back to appended; 0 = none
    };
    const step steps[] = {
        {"read while held", 60, 0},
        {"held across a block end", 123 + 60, 0},
        {"cut above the held ones", 60, 8},
    };
    for (const step& c : steps) {
        SCOPED_TRACE(c.name);
        MemPool p(BIG, 1, BIG);
        dynarr_fileinfo_t t(&p, 16384);
        append(t, c.appended);
        if (c.cut) {
            ASSERT_EQ(t.Resize(c.cut), 0);
            ASSERT_EQ(t.Resize(c.appended), 0);
        }
        int32_t kept = c.cut ? c.cut : c.appended;
        for (int32_t i = 0; i < kept; ++i)
            EXPECT_TRUE(same(*t.read(i), makerecord(i, 0))) << "record " << i;
    }
}

TEST(Dynarr, LockedRecordStaysPut) {
    MemPool p(BIG, 1, BIG);
    dynarr_fileinfo_t t(&p, 16384);
    append(t, 10);
    fileinfo* r = t.lock(3);
    append(t, 200); // would have evicted record 3 long ago
    EXPECT_EQ(t.lock(3), r);
    t.unlock(3, 0);
    r->size = -5;
    t.unlock(3, 1);
    append(t, 200);
    EXPECT_EQ(t.read(3)->size, -5);
}

TEST(DynarrDeath, FiftyLockedRecordsEndTheProgram) {
    MemPool p(BIG, 1, BIG);
    dynarr_fileinfo_t t(&p, 16384);
    append(t, 60);
    for (int32_t i = 0; i < 50; ++i)
        t.lock(i);
    t.read(49); // cached: fine
    EXPECT_EXIT(t.read(50), ::testing::ExitedWithCode(1),
                "^dynarr: no free cache element \\(perhaps all locked\\)\n$");
}

TEST(DynarrDeath, NoPoolOrNoCacheIsOutOfMemory) {
    dynarr_fileinfo_t nopool(nullptr, 16384);
    EXPECT_EXIT(nopool.read(0), ::testing::ExitedWithCode(1), "^dynarr: out of memory\n$");

    MemPool p(BIG, 1, BIG);
    dos::host().malloc = [](size_t) -> void* { return nullptr; };
    dynarr_fileinfo_t nocache(&p, 16384);
    dos::host_reset();
    EXPECT_EXIT(nocache.read(0), ::testing::ExitedWithCode(1), "^dynarr: out of memory\n$");
}

TEST(Dynarr, ResizeToZeroAndGrowAgain) {
    MemPool p(BIG, 1, BIG);
    dynarr_fileinfo_t t(&p, 16384);
    append(t, 300);
    ASSERT_EQ(t.Resize(0), 0);
    EXPECT_EQ(t.Elements(), 0);
    EXPECT_EQ(t.Size(), 0);
    EXPECT_EQ(p.Buffers(), 0);
    EXPECT_EQ(p.Used(), 0u);
    append(t, 250, 2);
    EXPECT_EQ(p.Buffers(), 3);
    EXPECT_EQ(t.check(), 0);
    EXPECT_TRUE(holds(t, 250, 2));
}

// Cutting the count inside the last block must not let the cut records'
// modified copies come back when they are evicted.
TEST(Dynarr, CutRecordsAreNotWrittenBack) {
    MemPool p(BIG, 1, BIG);
    dynarr_fileinfo_t t(&p, 16384);
    append(t, 200); // records 150..199 are cached and modified
    ASSERT_EQ(t.Resize(150), 0);
    EXPECT_EQ(p.Buffers(), 2);
    EXPECT_TRUE(holds(t, 150)); // evicts every cached copy
    EXPECT_EQ(t.Elements(), 150);
}

// After a shrink the new last block still names a freed block as its
// next; freeing the table must not follow it into blocks that the pool
// has since given to someone else.
TEST(Dynarr, FreeingStopsAtTheLastBlock) {
    MemPool p(BIG, 1, BIG);
    dynarr_fileinfo_t other(&p, 16384);
    {
        dynarr_fileinfo_t t(&p, 16384);
        append(t, 300);
        ASSERT_EQ(t.Resize(100), 0);
        append(other, 300, 7); // reuses the freed block ids
        EXPECT_EQ(p.Buffers(), 4);
    }
    EXPECT_EQ(p.Buffers(), 3);
    EXPECT_EQ(other.check(), 0);
    EXPECT_TRUE(holds(other, 300, 7));
}

// Blocks run out: the append fails, the count tells, the chain holds, and
// the same append succeeds once a block is free again.
TEST(Dynarr, FailedGrowthLeavesATableThatWorks) {
    MemPool p(2 * PAGE, 1, BIG);
    dynarr_fileinfo_t t(&p, 16384);
    append(t, 246);
    ASSERT_EQ(t.Elements(), 246);
    *t[246] = makerecord(246, 0);
    EXPECT_EQ(t.Elements(), 246);
    EXPECT_EQ(p.Error(), POOLERR_REFUSED);
    EXPECT_EQ(t.Resize(400), -1);
    EXPECT_EQ(t.Elements(), 246);
    EXPECT_EQ(t.check(), 0);
    EXPECT_TRUE(holds(t, 246));

    ASSERT_EQ(t.Resize(100), 0);
    append(t, 146, 3);
    EXPECT_EQ(t.Elements(), 246);
    EXPECT_EQ(t.check(), 0);
    EXPECT_TRUE(holds(t, 100));
}

// A failed append leaves its copy in the cache. Once another user of the
// pool gives a block back, the same append goes through; but evicting the
// copy must not slip the record into the table behind the caller's back.
TEST(Dynarr, FailedAppendCanBeRetriedAndIsNotSmuggledIn) {
    MemPool p(2 * PAGE, 1, BIG);
    dynarr_fileinfo_t t(&p, 16384);
    append(t, 123);
    POOLBUF other;
    other.size = PAGE;
    ASSERT_EQ(p.Alloc(other), 0);

    append(t, 1);
    ASSERT_EQ(t.Elements(), 123);
    p.Free(other);
    append(t, 1); // the copy of record 123 is still cached
    EXPECT_EQ(t.Elements(), 124);
    EXPECT_TRUE(holds(t, 124));

    ASSERT_EQ(t.Resize(123), 0);
    ASSERT_EQ(p.Alloc(other), 0);
    append(t, 1);
    ASSERT_EQ(t.Elements(), 123);
    p.Free(other);
    EXPECT_TRUE(holds(t, 123)); // evicts the copy of record 123
    EXPECT_EQ(t.Elements(), 123);
    EXPECT_EQ(t.check(), 0);
}

// A partial grow: the first new block fits, the second does not.
TEST(Dynarr, ResizeFailingPartWayKeepsTheBlocksItGot) {
    MemPool p(2 * PAGE, 1, BIG);
    dynarr_fileinfo_t t(&p, 16384);
    append(t, 10);
    EXPECT_EQ(t.Resize(300), -1);
    EXPECT_EQ(t.Elements(), 10);
    EXPECT_EQ(t.Size(), 246);
    EXPECT_EQ(t.check(), 0);
    EXPECT_TRUE(holds(t, 10));
    append(t, 236);
    EXPECT_EQ(t.Elements(), 246);
    EXPECT_TRUE(holds(t, 10));
}

// The directory's host memory, granted a given number of times and then
// refused; the default comes back when the guard goes.
class directorygrants {
public:
    explicit directorygrants(int grants) {
        _left = grants;
        dynarr_base::dirrealloc = grant;
    }
    ~directorygrants() { dynarr_base::dirrealloc = std::realloc; }
    static void set(int grants) { _left = grants; }

private:
    static void* grant(void* p, size_t bytes) {
        return _left-- > 0 ? std::realloc(p, bytes) : nullptr;
    }
    static inline int _left = 0; // grants still to give
};

// The directory cannot grow past 16 blocks: the table walks its chain from
// then on, and an emptied table starts a directory again.
TEST(Dynarr, LostDirectoryFallsBackToTheChain) {
    directorygrants grants(1);
    MemPool p(BIG, 1, BIG);
    dynarr_fileinfo_t t(&p, 16384);
    append(t, 16 * 123);
    EXPECT_TRUE(t.HasDirectory());
    append(t, 300);
    EXPECT_FALSE(t.HasDirectory());
    EXPECT_EQ(t.check(), 0);
    EXPECT_TRUE(holds(t, 16 * 123 + 300));
    ASSERT_EQ(t.Resize(0), 0);
    grants.set(1);
    append(t, 500);
    EXPECT_TRUE(t.HasDirectory());
    EXPECT_EQ(t.check(), 0);
    EXPECT_TRUE(holds(t, 500));
}

// A chain whose block 1 was replaced by a copy under another handle still
// counts right, but no longer matches the directory.
TEST(Dynarr, CheckFindsADirectoryOutOfStep) {
    MemPool p(BIG, 1, BIG);
    dynarr_fileinfo_t t(&p, 16384);
    append(t, 3 * 123);
    ASSERT_EQ(t.check(), 0);
    POOLBUF block0;
    dynlink h0;
    for (POOLID id = 0; id < 8 && block0.pid == -1; ++id) {
        POOLBUF b{&p, id, PAGE};
        if (p.Read(reinterpret_cast<POOLPTR>(&h0), 0, sizeof h0, b) == 0 && h0.first == 0)
            block0 = b;
    }
    ASSERT_NE(block0.pid, -1);
    std::vector<unsigned char> page(PAGE);
    ASSERT_EQ(p.Read(page.data(), 0, PAGE, h0.next), 0);
    POOLBUF copy;
    copy.size = PAGE;
    ASSERT_EQ(p.Alloc(copy), 0);
    ASSERT_EQ(p.Write(page.data(), 0, PAGE, copy), 0);
    POOLBUF block1 = h0.next;
    h0.next = copy;
    ASSERT_EQ(p.Write(reinterpret_cast<POOLPTR>(&h0), 0, sizeof h0, block0), 0);
    EXPECT_EQ(t.check(), -1);
    h0.next = block1;
    ASSERT_EQ(p.Write(reinterpret_cast<POOLPTR>(&h0), 0, sizeof h0, block0), 0);
    EXPECT_EQ(t.check(), 0);
    ASSERT_EQ(p.Free(copy), 0);
}

TEST(DynarrRandom, AgainstAVectorOnAMemoryPool) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        MemPool p(BIG, 1, BIG);
        tabletest::outcome out = tabletest::RunRandomTable(&p, seed, 6000);
        EXPECT_EQ(out.failedappends + out.failedresizes, 0);
        EXPECT_GT(out.maxelements, 500);
    }
}

// Small blocks and a sum of a few blocks: allocation fails again and again
// part-way, and the table must stay right through it.
TEST(DynarrRandom, AgainstAVectorWhenBlocksRunOut) {
    for (uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        const int32_t blocksize = 20 + 8 * 132;
        MemPool p(12 * blocksize, 1, BIG);
        tabletest::outcome out = tabletest::RunRandomTable(&p, seed, 6000, blocksize);
        EXPECT_GT(out.failedappends, 0);
        EXPECT_GT(out.failedresizes, 0);
    }
}

// The directory runs out of host memory at once, after 16 blocks and after
// 64 (one record per block): the table must stay right on the chain alone.
TEST(DynarrRandom, AgainstAVectorWhenTheDirectoryCannotGrow) {
    for (int grants : {0, 1, 3}) {
        SCOPED_TRACE(grants);
        directorygrants limit(grants);
        MemPool p(BIG, 1, BIG);
        tabletest::outcome out = tabletest::RunRandomTable(&p, 21, 6000, 20 + 132);
        EXPECT_EQ(out.failedappends + out.failedresizes, 0);
        EXPECT_GT(out.maxelements, 64);
    }
}

} // namespace
