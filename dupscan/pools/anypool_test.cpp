// The pool chain: strategies, forwarding, sums, and where blocks land on
// machines with and without extended and expanded memory.
#include "dupscan/pools/anypool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dupscan/dos/memmgr.h"
#include "dupscan/pools/hugepool.h"
#include "dupscan/pools/randomtable_test.h"
#include "dupscan/pools/scratchdrive_test.h"

namespace {

// The type letters of the installed pools, in order.
std::string letters(const AnyPool& chain) {
    std::string s;
    for (int i = 0; i < chain.Pools(); ++i)
        s += chain.PoolAt(i)->Type();
    return s;
}

// A pool that tells when it is destroyed.
struct Witness : HugePool {
    explicit Witness(bool* gone) : HugePool(100, 1, 100), _gone(gone) {}
    ~Witness() override { *_gone = true; }
    bool* _gone;
};

class AnyPoolTest : public ScratchDrive {
protected:
    void SetUp() override {
        ScratchDrive::SetUp();
        dos::memory_managers_install(64, 64);
    }
    void TearDown() override {
        unsetenv("DUPSCAN_EMS_KB");
        unsetenv("DUPSCAN_XMS_KB");
        dos::memory_managers_reset();
        ScratchDrive::TearDown();
    }
};

TEST_F(AnyPoolTest, Strategies) {
    const struct {
        const char* strategy;
        const char* installed;
    } rows[] = {
        {"xeg", "xeg"}, {"lx", "x"},    {"x", "x"},   {"l", ""},
        {"xzg", "xg"},  {"hmw", "hmw"}, {"de", "de"}, {"Xx", "x"},
        {"lhm", "hm"},  {"", ""},       {"fh", "fh"}, {"mmmmmmmmmmm", "mmmmmmmmmm"},
    };
    for (const auto& t : rows) {
        AnyPool chain(t.strategy);
        EXPECT_EQ(letters(chain), t.installed) << t.strategy;
        EXPECT_EQ(chain.Error(), *t.installed ? 0 : -1) << t.strategy;
    }
    AnyPool none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.Pools(), 0);
    POOLBUF mb;
    mb.size = 10;
    EXPECT_EQ(none.Alloc(mb), -1);
    EXPECT_EQ(mb.pid, -1);
    EXPECT_STREQ(none.Name(), "ANY");
    EXPECT_EQ(none.Type(), 'a');
}

TEST_F(AnyPoolTest, CreatePoolMovesPastItsLetters) {
    AnyPool chain;
    const unsigned char text[] = "lhz";
    const unsigned char* at = text;
    Pool* p = chain.CreatePool(at);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Type(), 'h');
    EXPECT_EQ(at, text + 2);
    delete p;
    EXPECT_EQ(chain.CreatePool(at), nullptr);
    EXPECT_EQ(at, text + 3);
    EXPECT_EQ(chain.CreatePool(at), nullptr);
    EXPECT_EQ(at, text + 3);
}

TEST_F(AnyPoolTest, InstallRefusesErrorsAndAnEleventhPool) {
    dos::memory_managers_install(0, 0);
    AnyPool chain("x"); // no driver: the pool reports 80h and is dropped
    EXPECT_EQ(chain.Pools(), 0);
    EXPECT_EQ(chain.Error(), -1);
    EXPECT_EQ(chain.InstallPool(static_cast<Pool*>(nullptr)), nullptr);
    chain.InstallPool("e"); // no manager: joins with zero limits
    EXPECT_EQ(letters(chain), "e");
    EXPECT_EQ(chain.Error(), POOLERR_NONE);
    chain.InstallPool("hhhhhhhhhh");
    EXPECT_EQ(chain.Pools(), 10);
    bool gone = false;
    EXPECT_EQ(chain.InstallPool(new Witness(&gone)), nullptr);
    EXPECT_TRUE(gone);
    EXPECT_EQ(chain.Error(), POOLERR_NONE);
}

TEST_F(AnyPoolTest, SumsAndTheLargestMaxSum) {
    AnyPool chain;
    Pool* small = chain.InstallPool(new HugePool(100, 1, 100));
    Pool* large = chain.InstallPool(new HugePool(300, 1, 300));
    ASSERT_TRUE(small && large);
    EXPECT_EQ(chain.MaxSum(), 300u);
    EXPECT_EQ(chain.Avail(), 400u);
    POOLBUF a, b;
    a.size = 80;
    b.size = 200; // too large for the first pool
    ASSERT_EQ(chain.Alloc(a), 0);
    ASSERT_EQ(chain.Alloc(b), 0);
    EXPECT_EQ(a.pool.get(), small);
    EXPECT_EQ(b.pool.get(), large);
    EXPECT_EQ(chain.Used(), 280u);
    EXPECT_EQ(chain.Avail(), 400u); // each pool's Avail is its MaxSum here
    EXPECT_EQ(chain.Total(), 680u);
    EXPECT_EQ(chain.Buffers(), 0); // the chain's own counters stay 0
    POOLBUF c;
    c.size = 101;
    EXPECT_EQ(chain.Alloc(c), -1);
    EXPECT_EQ(large->Error(), POOLERR_REFUSED);
    chain.Free(a);
    chain.Free(b);
    EXPECT_EQ(chain.Used(), 0u);
}

TEST_F(AnyPoolTest, HandlesOfPoolsOutsideTheChainAreRefused) {
    AnyPool chain("h");
    HugePool outside(1000, 1, 1000);
    POOLBUF mb;
    mb.size = 10;
    ASSERT_EQ(outside.Alloc(mb), 0);
    unsigned char b[2] = {5, 6};
    EXPECT_EQ(chain.Write(b, 0, 2, mb), -1);
    EXPECT_EQ(chain.Read(b, 0, 2, mb), -1);
    EXPECT_EQ(chain.Free(mb), -1);
    EXPECT_NE(mb.pid, -1);
    EXPECT_EQ(outside.Buffers(), 1);
    POOLBUF never;
    EXPECT_EQ(chain.Free(never), -1);
    EXPECT_EQ(outside.Free(mb), 0);
}

// The finder's chain on the four kinds of machine. With 64 KB of each kind
// of memory, four pages of 16256 bytes fit extended memory (16 KB each) and
// four fit expanded memory (one 16 KB page each); the rest go to the heap
// file.
TEST_F(AnyPoolTest, FindersChainOnEachMachine) {
    const struct {
        const char* xms;
        const char* ems;
        const char* installed;
        int inxms, inems;
    } machines[] = {
        {"64", "64", "xeg", 4, 4},
        {"64", "0", "xeg", 4, 0},
        {"0", "64", "eg", 0, 4},
        {"0", "0", "eg", 0, 0},
    };
    const int blocks = 200;
    const POOLSIZE page = 16256;
    for (const auto& m : machines) {
        SCOPED_TRACE(std::string("XMS ") + m.xms + " KB, EMS " + m.ems + " KB");
        setenv("DUPSCAN_XMS_KB", m.xms, 1);
        setenv("DUPSCAN_EMS_KB", m.ems, 1);
        dos::memory_managers_reset();
        AnyPool chain("xeg");
        ASSERT_EQ(letters(chain), m.installed);
        ASSERT_EQ(chain.Error(), POOLERR_NONE);
        EXPECT_TRUE(exists("GROWPOOL.$$$"));

        std::vector<POOLBUF> held(blocks);
        std::string landed;
        std::vector<unsigned char> buf(page);
        for (int i = 0; i < blocks; ++i) {
            held[i].size = page;
            ASSERT_EQ(chain.Alloc(held[i]), 0) << i;
            landed += held[i].pool->Type();
            buf.assign(page, uint8_t(i));
            buf[0] = uint8_t(i >> 8);
            ASSERT_EQ(chain.Write(buf.data(), 0, page, held[i]), 0) << i;
        }
        std::string want = std::string(size_t(m.inxms), 'x') + std::string(size_t(m.inems), 'e') +
                           std::string(size_t(blocks - m.inxms - m.inems), 'g');
        EXPECT_EQ(landed, want);
        EXPECT_GE(filesize("GROWPOOL.$$$"), int64_t(blocks - m.inxms - m.inems) * page);
        for (int i = 0; i < blocks; ++i) {
            ASSERT_EQ(chain.Read(buf.data(), 0, page, held[i]), 0) << i;
            EXPECT_EQ(buf[0], uint8_t(i >> 8)) << i;
            EXPECT_EQ(buf[1], uint8_t(i)) << i;
            EXPECT_EQ(buf[page - 1], uint8_t(i)) << i;
        }
        for (POOLBUF& mb : held)
            ASSERT_EQ(chain.Free(mb), 0);
        EXPECT_EQ(chain.Used(), 0u);
    }
    EXPECT_FALSE(exists("GROWPOOL.$$$")); // gone with the last chain
}

// The file table over the finder's chain, with memories so small that its
// pages spread over all three pools.
TEST_F(AnyPoolTest, RandomTableOverTheFindersChain) {
    dos::memory_managers_install(32, 4); // two blocks in each memory
    AnyPool chain("xeg");
    ASSERT_EQ(letters(chain), "xeg");
    std::vector<POOLSIZE> peak(3, 0);
    tabletest::outcome out;
    {
        tabletest::randomtable table(&chain, 20240601, 2048);
        for (int round = 0; round < 30; ++round) {
            out = table.run(100);
            for (int i = 0; i < 3; ++i)
                peak[i] = std::max(peak[i], chain.PoolAt(i)->Used());
        }
    }
    EXPECT_EQ(chain.Used(), 0u);
    EXPECT_EQ(out.failedappends, 0);
    EXPECT_GT(peak[0], 0u) << "extended memory";
    EXPECT_GT(peak[1], 0u) << "expanded memory";
    EXPECT_GT(peak[2], 0u) << "heap file";
}

} // namespace
