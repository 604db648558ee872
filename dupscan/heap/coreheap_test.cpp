// Tests of the block heap over a store in memory: block lengths, the first
// fit and the split, release and merging, cutting the store back, realloc,
// clearing, moves, the consistency walk and the existence assertion.
#include "dupscan/heap/coreheap.h"

#include "dupscan/heap/heapfixture_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const coreptr FIRST = 18; // "DUPSCAN COREHEAP" and its NUL end at 17

class CoreHeap : public ::testing::Test {
protected:
    memheap h;

    // Block address of a payload address.
    static coreptr block(coreptr a) { return a - 8; }
    int32_t length(coreptr a) { return h.bsize(block(a)) & ~1; }
    bool isfree(coreptr a) { return h.BlockIsFree(block(a)) != 0; }

    void fill(coreptr a, unsigned char c, uint16_t n) {
        std::vector<unsigned char> buf(n, c);
        ASSERT_EQ(h.write(a, buf.data(), n), a + n);
    }
    std::vector<unsigned char> bytesat(coreptr a, uint16_t n) {
        std::vector<unsigned char> buf(n);
        EXPECT_EQ(h.read(a, buf.data(), n), a + n);
        return buf;
    }
    // The store length follows the break.
    void expectstore(coreptr brk) {
        EXPECT_EQ(h.brklvl, brk);
        EXPECT_EQ(h.bytes.size(), size_t(brk));
    }
};

TEST_F(CoreHeap, ZeroOrNegativeRequestTouchesNothing) {
    EXPECT_EQ(h.alloc(0), 0);
    EXPECT_EQ(h.alloc(-5), 0);
    EXPECT_TRUE(h.bytes.empty());
    EXPECT_EQ(h.heapcheck(), 1);
}

TEST_F(CoreHeap, FirstBlockFollowsIdentificationText) {
    coreptr a = h.alloc(100);
    EXPECT_EQ(a, FIRST + 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h.bytes.data())), "DUPSCAN COREHEAP");
    EXPECT_EQ(h.bytes[16], 0);
    EXPECT_EQ(h.first, FIRST);
    EXPECT_EQ(h.last, FIRST);
    EXPECT_EQ(h.rover, 0);
    expectstore(FIRST + 108);
    EXPECT_EQ(h.heapcheck(), 2);
}

TEST_F(CoreHeap, BlockLengthOfRequest) {
    struct {
        int32_t size, length;
    } cases[] = {{1, 16},  {7, 16},    {8, 16},    {9, 18},
                 {10, 18}, {100, 108}, {101, 110}, {16256, 16264}};
    for (auto c : cases) {
        memheap fresh;
        coreptr a = fresh.alloc(c.size);
        ASSERT_NE(a, 0) << c.size;
        EXPECT_EQ(fresh.bsize(a - 8), c.length | 1) << c.size;
        EXPECT_EQ(fresh.brklvl, FIRST + c.length) << c.size;
    }
}

TEST_F(CoreHeap, RefusedStoreChangesNothing) {
    h.limit = FIRST + 100;
    EXPECT_EQ(h.alloc(100), 0); // 108 bytes do not fit behind the text
    EXPECT_EQ(h.first, 0);
    coreptr a = h.alloc(50);
    ASSERT_NE(a, 0);
    EXPECT_EQ(h.alloc(50), 0);
    EXPECT_EQ(h.alloc(200), 0); // refused by the size test already
    EXPECT_EQ(h.last, block(a));
    EXPECT_EQ(h.brklvl, FIRST + 58);
    EXPECT_EQ(h.heapcheck(), 2);
}

// A free block of 108 bytes at FIRST between the heap start and a used
// guard block; then one request.
TEST_F(CoreHeap, FreeBlockHandedOutWholeOrSplitAtHighEnd) {
    struct {
        int32_t size;      // request
        coreptr block;     // address of the block handed out
        int32_t length;    // its length
        int32_t remainder; // length left in the free block at FIRST (0: gone)
    } cases[] = {
        {100, FIRST, 108, 0},             // exact fit
        {86, FIRST, 108, 0},              // 94 asked: 14 more than asked, still whole
        {84, FIRST + 16, 92, 16},         // 92 + 16 fits: split
        {1, FIRST + 92, 16, 92},          // smallest block from the top
        {200, FIRST + 108 + 16, 208, 108} // no fit: the heap grows
    };
    for (auto c : cases) {
        memheap t;
        coreptr a = t.alloc(100);
        coreptr guard = t.alloc(1);
        t.free(a);
        ASSERT_EQ(t.rover, FIRST);
        coreptr p = t.alloc(c.size);
        EXPECT_EQ(p, c.block + 8) << c.size;
        EXPECT_EQ(t.bsize(c.block), c.length | 1) << c.size;
        if (c.remainder == 0) {
            EXPECT_EQ(t.rover, 0) << c.size;
        } else {
            EXPECT_EQ(t.rover, FIRST) << c.size;
            EXPECT_EQ(t.bsize(FIRST), c.remainder) << c.size;
            EXPECT_EQ(t.next_free(FIRST), FIRST) << c.size;
        }
        if (c.block != FIRST && c.block < guard) {
            EXPECT_EQ(t.prev_real(c.block), FIRST) << c.size;
        }
        EXPECT_EQ(t.prev_real(guard - 8), c.block < guard ? c.block : FIRST) << c.size;
        EXPECT_EQ(t.heapcheck(), 2) << c.size;
    }
}

TEST_F(CoreHeap, FirstFitStartsAtRover) {
    coreptr a = h.alloc(100);
    h.alloc(1);
    coreptr b = h.alloc(100);
    h.alloc(1);
    h.free(a);
    h.free(b); // inserted right after the rover a: list a, b
    EXPECT_EQ(h.rover, block(a));
    EXPECT_EQ(h.next_free(block(a)), block(b));
    EXPECT_EQ(h.alloc(100), a); // whole block: rover moves on to b
    EXPECT_EQ(h.rover, block(b));
    EXPECT_EQ(h.alloc(100), b);
    EXPECT_EQ(h.rover, 0);
    EXPECT_EQ(h.heapcheck(), 2);
}

TEST_F(CoreHeap, FreeingLastBlockCutsStoreBack) {
    coreptr a = h.alloc(100), b = h.alloc(100);
    h.free(b);
    EXPECT_EQ(h.last, block(a));
    expectstore(block(b));
    EXPECT_EQ(h.heapcheck(), 2);
}

TEST_F(CoreHeap, FreeingLastBlockCutsPastFreePredecessor) {
    h.alloc(100);
    coreptr b = h.alloc(30), c = h.alloc(40), d = h.alloc(50), e = h.alloc(60);
    h.free(b);
    h.free(d);
    h.free(e); // d leaves the free list, b stays
    EXPECT_EQ(h.last, block(c));
    EXPECT_EQ(h.rover, block(b));
    EXPECT_EQ(h.next_free(block(b)), block(b));
    expectstore(block(d));
    EXPECT_EQ(h.heapcheck(), 2);
}

TEST_F(CoreHeap, FreeingAllBlocksEmptiesHeap) {
    struct {
        const char* name;
        bool freefirst; // free the first of two blocks first, then the last
    } cases[] = {{"only block", false}, {"last behind free first", true}};
    for (auto c : cases) {
        memheap t;
        coreptr a = t.alloc(100);
        if (c.freefirst) {
            coreptr b = t.alloc(40);
            t.free(a);
            t.free(b);
        } else {
            t.free(a);
        }
        EXPECT_EQ(t.first, 0) << c.name;
        EXPECT_EQ(t.last, 0) << c.name;
        EXPECT_EQ(t.rover, 0) << c.name;
        EXPECT_EQ(t.brklvl, FIRST) << c.name;
        EXPECT_EQ(t.bytes.size(), size_t(FIRST)) << c.name;
        EXPECT_EQ(t.heapcheck(), 1) << c.name;
        EXPECT_EQ(t.alloc(10), FIRST + 8) << c.name; // starts over
        EXPECT_EQ(t.heapcheck(), 2) << c.name;
    }
}

// Blocks a, b, c between a leading and a trailing used block; freed in
// each order, they end as one free block listed once.
TEST_F(CoreHeap, ThreeWayMergeListedOnce) {
    const char* orders[] = {"acb", "cab", "abc", "cba", "bac", "bca"};
    for (const char* order : orders) {
        memheap t;
        t.alloc(20); // a is not the first block
        coreptr x[3] = {t.alloc(30), t.alloc(40), t.alloc(50)};
        coreptr tail = t.alloc(20);
        for (const char* o = order; *o; ++o)
            t.free(x[*o - 'a']);
        coreptr p = x[0] - 8;
        EXPECT_EQ(t.bsize(p), 38 + 48 + 58) << order;
        EXPECT_EQ(t.rover, p) << order;
        EXPECT_EQ(t.next_free(p), p) << order;
        EXPECT_EQ(t.prev_free(p), p) << order;
        EXPECT_EQ(t.prev_real(tail - 8), p) << order;
        EXPECT_EQ(t.heapcheck(), 2) << order;
    }
}

TEST_F(CoreHeap, FreeBelowHeaderIsIgnored) {
    coreptr a = h.alloc(10);
    std::vector<unsigned char> before = h.bytes;
    h.free(0);
    h.free(7);
    h.free(-100);
    EXPECT_EQ(h.bytes, before);
    EXPECT_EQ(h.first, block(a));
}

TEST_F(CoreHeap, FreeOfNoBlockAsserts) {
    coreptr a = h.alloc(100);
    h.alloc(100);
    const char* message = "Assertion failed: p == walker, file COREHEAP, line [0-9]+";
    EXPECT_DEATH(h.free(a + 4), message);    // inside a payload
    EXPECT_DEATH(h.free(a + 1000), message); // beyond the break
    EXPECT_DEATH(h.realloc(a + 2, 10), message);
}

TEST_F(CoreHeap, ReallocFreesAllocatesOrKeeps) {
    EXPECT_EQ(h.realloc(0, 100), FIRST + 8); // as alloc
    coreptr a = FIRST + 8;
    coreptr b = h.alloc(20);
    EXPECT_EQ(h.realloc(a, 99), a); // 108 either way
    EXPECT_EQ(h.realloc(a, 86), 0); // 94: less than a free header shorter
    EXPECT_EQ(h.bsize(block(a)), 109);
    EXPECT_EQ(h.realloc(b, 0), 0); // frees
    EXPECT_EQ(h.last, block(a));
    expectstore(block(b));
}

TEST_F(CoreHeap, ReallocShrinks) {
    struct {
        const char* name;
        int after;          // 0: block is last; 1: used successor; 2: free successor
        int32_t freelength; // free block left behind the shrunk one
    } cases[] = {{"last", 0, 0}, {"used successor", 1, 16}, {"free successor", 2, 16 + 40}};
    for (auto c : cases) {
        memheap t;
        coreptr a = t.alloc(100);
        coreptr s = c.after ? t.alloc(32) : 0;
        if (c.after)
            t.alloc(10); // keeps s off the end
        if (c.after == 2)
            t.free(s);
        std::vector<unsigned char> pattern(84, 0x5A);
        t.write(a, pattern.data(), 84);
        EXPECT_EQ(t.realloc(a, 84), a) << c.name; // 108 -> 92
        EXPECT_EQ(t.bsize(block(a)), 93) << c.name;
        std::vector<unsigned char> back(84);
        t.read(a, back.data(), 84);
        EXPECT_EQ(back, pattern) << c.name;
        if (c.after == 0) {
            EXPECT_EQ(t.brklvl, FIRST + 92) << c.name;
            EXPECT_EQ(t.bytes.size(), size_t(FIRST + 92)) << c.name;
        } else {
            coreptr free = FIRST + 92;
            EXPECT_EQ(t.bsize(free), c.freelength) << c.name;
            EXPECT_EQ(t.rover, free) << c.name;
            EXPECT_EQ(t.prev_real(free), FIRST) << c.name;
            EXPECT_EQ(t.prev_real(free + c.freelength), free) << c.name;
        }
        EXPECT_EQ(t.heapcheck(), 2) << c.name;
    }
}

TEST_F(CoreHeap, ReallocGrowsByMoving) {
    coreptr a = h.alloc(100), b = h.alloc(10);
    fill(a, 0xA1, 100);
    coreptr g = h.realloc(a, 300);
    ASSERT_NE(g, 0);
    EXPECT_GT(g, b); // behind b: a's block is now free
    EXPECT_TRUE(isfree(a));
    EXPECT_EQ(bytesat(g, 100), std::vector<unsigned char>(100, 0xA1));
    EXPECT_EQ(length(g), 308);
    EXPECT_EQ(h.heapcheck(), 2);
}

TEST_F(CoreHeap, ReallocThatCannotGrowKeepsBlock) {
    coreptr a = h.alloc(100);
    fill(a, 0xB2, 100);
    h.limit = h.brklvl + 100;
    std::vector<unsigned char> before = h.bytes;
    EXPECT_EQ(h.realloc(a, 300), 0);
    EXPECT_EQ(h.bytes, before);
    EXPECT_EQ(h.heapcheck(), 2);
}

// With clearing on, a new payload reads zero and no byte outside it
// changes: a block split from a dirty free block, a block taken whole, and
// the part of a grown block beyond the old payload.
TEST_F(CoreHeap, ClearingZeroesOnlyNewPayload) {
    coreptr a = h.alloc(100), b = h.alloc(60), c = h.alloc(10);
    fill(a, 0xAA, 100);
    fill(b, 0xBB, 60);
    fill(c, 0xCC, 10);
    h.free(a);
    h.clearoption(0);

    std::vector<unsigned char> before = h.bytes;
    coreptr s = h.alloc(40); // 48 bytes from the top of a's 108
    EXPECT_EQ(s, FIRST + 60 + 8);
    for (size_t i = 0; i < h.bytes.size(); ++i) {
        bool payload = i >= size_t(s) && i < size_t(s + 40);
        bool header = i >= size_t(s - 8) && i < size_t(s);   // new block header
        bool remainder = i < size_t(FIRST + 4);              // shortened free block
        bool backlink = i >= size_t(b - 4) && i < size_t(b); // b's prev_real
        if (payload) {
            EXPECT_EQ(h.bytes[i], 0) << i;
        } else if (!header && !remainder && !backlink) {
            EXPECT_EQ(h.bytes[i], before[i]) << i;
        }
    }

    before = h.bytes;
    coreptr g = h.realloc(b, 200);
    ASSERT_NE(g, 0);
    EXPECT_EQ(bytesat(g, 60), std::vector<unsigned char>(60, 0xBB));
    EXPECT_EQ(bytesat(g + 60, 140), std::vector<unsigned char>(140, 0));
    EXPECT_EQ(bytesat(c, 10), std::vector<unsigned char>(10, 0xCC));
    EXPECT_EQ(h.heapcheck(), 2);
}

// Records the chunks of every store read, and refuses buffers larger than
// `maxbuffer`.
class chunkstore : public memheap {
public:
    std::vector<std::pair<coreptr, uint16_t>> reads; // address and length of each read
    int32_t maxbuffer = 1 << 20;                     // largest buffer TakeBuffer grants

    coreptr read(coreptr p, unsigned char* s, uint16_t length) override {
        reads.emplace_back(p, length);
        return memheap::read(p, s, length);
    }

protected:
    unsigned char* TakeBuffer(int32_t size) override {
        return size > maxbuffer ? nullptr : memheap::TakeBuffer(size);
    }
};

TEST(CoreHeapMove, OverlappingMovesMatchMemmove) {
    struct {
        coreptr dest, src;
        int32_t size;
        int32_t maxbuffer;
        int32_t chunk; // expected largest chunk
    } cases[] = {
        {100, 400, 2500, 1 << 20, 1024}, // forwards, overlapping
        {400, 100, 2500, 1 << 20, 1024}, // backwards, overlapping
        {100, 400, 2500, 1000, 16},      // 1024 refused: 16-byte chunks
        {400, 101, 333, 1000, 16},       {0, 2000, 1500, 1 << 20, 1024}, // disjoint
    };
    for (auto c : cases) {
        chunkstore t;
        t.maxbuffer = c.maxbuffer;
        t.bytes.resize(4000);
        for (size_t i = 0; i < t.bytes.size(); ++i)
            t.bytes[i] = uint8_t(i * 7 + i / 251);
        std::vector<unsigned char> expect = t.bytes;
        std::memmove(expect.data() + c.dest, expect.data() + c.src, size_t(c.size));
        t.MoveBlock(c.dest, c.src, c.size);
        EXPECT_EQ(t.bytes, expect) << c.dest << " " << c.src;
        ASSERT_FALSE(t.reads.empty());
        uint16_t largest = 0;
        for (auto r : t.reads)
            largest = std::max(largest, r.second);
        EXPECT_EQ(largest, c.chunk);
        // Backwards moves start at the top of the source.
        coreptr firstread = t.reads.front().first;
        if (c.src < c.dest)
            EXPECT_EQ(firstread + t.reads.front().second, c.src + c.size);
        else
            EXPECT_EQ(firstread, c.src);
    }
}

TEST(CoreHeapMove, NoBufferMovesNothing) {
    chunkstore t;
    t.maxbuffer = 8;
    t.bytes.assign(100, 1);
    t.bytes[50] = 9;
    t.MoveBlock(0, 50, 10);
    EXPECT_EQ(t.bytes[0], 1);
    EXPECT_TRUE(t.reads.empty());
}

TEST(CoreHeapMove, StopsAtFailedRead) {
    chunkstore t;
    for (int i = 0; i < 2000; ++i)
        t.bytes.push_back(uint8_t(i));
    std::vector<unsigned char> expect = t.bytes;
    std::memmove(expect.data(), expect.data() + 500, 1024); // the first chunk only
    t.MoveBlock(0, 500, 3000);                              // the second read runs past the store
    EXPECT_EQ(t.reads.size(), 2u);
    EXPECT_EQ(t.bytes, expect);
}

TEST(CoreHeapClear, FillsThroughBufferAndStopsOnFailure) {
    memheap t;
    t.bytes.assign(2000, 0xEE);
    EXPECT_EQ(t.clear(10, 0x11, 1300), 1310);
    for (size_t i = 0; i < t.bytes.size(); ++i)
        EXPECT_EQ(t.bytes[i], i >= 10 && i < 1310 ? 0x11 : 0xEE) << i;
    EXPECT_EQ(t.clear(0, 0x22, 10), 0); // address 0: nothing filled
    EXPECT_EQ(t.bytes[0], 0xEE);
    EXPECT_EQ(t.clear(-4, 0x22, 10), -4);
    EXPECT_EQ(t.clear(5, 0x22, 0), 5);
}

// Damage done to a consistent heap of five blocks (b and d free) that the
// walk must find.
TEST(CoreHeapCheck, FindsDamage) {
    struct {
        const char* name;
        void (*damage)(memheap& t, coreptr blk[5]);
    } cases[] = {
        {"used bit on a listed block",
         [](memheap& t, coreptr b[5]) { t.set_bsize(b[1], t.bsize(b[1]) | 1); }},
        {"adjacent free blocks",
         [](memheap& t, coreptr b[5]) { t.set_bsize(b[2], t.bsize(b[2]) & ~1); }},
        {"wrong back link", [](memheap& t, coreptr b[5]) { t.set_coreptr(b[3] + 4, b[1]); }},
        {"length short of the next block",
         [](memheap& t, coreptr b[5]) { t.set_bsize(b[2], t.bsize(b[2]) - 2); }},
        {"zero length", [](memheap& t, coreptr b[5]) { t.set_bsize(b[2], 1); }},
        {"length past the last block",
         [](memheap& t, coreptr b[5]) { t.set_bsize(b[2], 0x7FFFFFF1); }},
        {"free block missing from the list",
         [](memheap& t, coreptr b[5]) {
             t.set_coreptr(b[1] + 12, b[1]);
             t.set_coreptr(b[1] + 8, b[1]);
         }},
        {"list member that is no free block",
         [](memheap& t, coreptr b[5]) { t.set_coreptr(b[1] + 12, b[2]); }},
        {"loop that misses the rover",
         [](memheap& t, coreptr b[5]) { t.set_coreptr(b[3] + 12, b[3]); }},
        {"list pointing below first",
         [](memheap& t, coreptr b[5]) { t.set_coreptr(b[3] + 12, 2); }},
    };
    for (auto c : cases) {
        memheap t;
        coreptr blk[5];
        for (int i = 0; i < 5; ++i)
            blk[i] = t.alloc(20 + 10 * i) - 8;
        t.free(blk[1] + 8);
        t.free(blk[3] + 8);
        ASSERT_EQ(t.heapcheck(), 2);
        ASSERT_EQ(t.rover, blk[1]);
        c.damage(t, blk);
        EXPECT_EQ(t.heapcheck(), -1) << c.name;
    }
}

TEST(CoreHeapStress, RandomRunsKeepHeapAndPayloads) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        memheap t;
        stressheap(t, seed, 4000, [&] { return int64_t(t.bytes.size()); });
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "seed " << seed;
    }
}

} // namespace
