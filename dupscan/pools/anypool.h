// The pool chain: a pool that owns up to ten other pools and spreads blocks
// over them in a fixed order of preference.
//
// It is built from a strategy text, one letter per pool kind in the order
// the pools are tried:
//
//   d DiskPool   e EmsPool    f FilePool   g GrowPool   h HugePool
//   m MemPool    w WinPool    x XmsPool    l the pool of the next letter
//
// (letters are case-sensitive; any other letter is skipped). A pool joins
// the chain only when it reports no error right after construction; the
// chain destroys every pool it refuses and, when it goes, every pool it
// holds. Alloc asks the pools in order and the first that takes the block
// holds it; Free, Read and Write go to the pool the handle names, and fail
// for a pool outside the chain. The chain's own counters stay 0.
#pragma once

#include "dupscan/pools/pool.h"

class AnyPool : public Pool {
public:
    static constexpr int MAXPOOLS = 10;

    AnyPool(); // an empty chain
    explicit AnyPool(const char* strategy);
    explicit AnyPool(const unsigned char* strategy);
    ~AnyPool() override; // destroys the installed pools in list order

    // Installs the pools of a strategy text (null installs nothing). The
    // error byte is then 0 when a pool is installed, else 255.
    void InstallPool(const unsigned char* strategy);
    void InstallPool(const char* strategy);

    // Offers one pool: returns it when installed, null when refused (a
    // refused pool is destroyed). Sets the error byte as above.
    Pool* InstallPool(Pool* pool);

    // Creates the pool for the letter at `strategy` and moves past it (past
    // two letters for l). Null for a letter outside the table, and at the
    // end of the text, where it does not move.
    Pool* CreatePool(const unsigned char*& strategy);

    const char* Name() override; // "ANY"
    char Type() override;        // 'a'

    // -1 when no pool is installed or every installed pool reports an
    // error; 0 as soon as one reports none.
    int Error() override;

    // The first installed pool that takes the block holds it; -1 when all
    // refuse (the reason stays with the last pool asked).
    int Alloc(POOLBUF& mb) override;

    // Forwarded to the pool the handle names; -1 when it is not installed.
    int Free(POOLBUF& mb) override;
    int Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;
    int Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;

    // Sums over the installed pools, held at 0xFFFFFFFF instead of wrapping.
    POOLSIZE Avail() override;
    POOLSIZE Total() override;
    POOLSIZE Used() override;

    POOLSIZE MaxSum() override; // the largest MaxSum() of the installed pools

    int Pools() const { return _pools; }               // installed pools
    Pool* PoolAt(int i) const { return _poollist[i]; } // i below Pools()

protected:
    int16_t _pools = 0;             // installed pools, 0 to 10
    Pool* _poollist[MAXPOOLS] = {}; // in order of preference

private:
    Pool* find(const POOLBUF& mb) const; // the installed pool the handle names
    Pool* createfor(unsigned char letter);
};
