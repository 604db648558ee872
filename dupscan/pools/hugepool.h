// The huge pool: far-heap blocks of any length, also beyond 64 KB.
//
// Its blocks are not one directly usable pointer on the machine it was
// made for (the bytes are reached with normalised segment:offset arithmetic),
// so it reports itself as not addressable: IsMemory is 0 and Address null.
// On the flat host the arithmetic is plain addition. A block id is a number
// in the pool's block table, which holds each block's address and length (a
// stored handle has 32 bits, too few for a host address); an id whose block
// was freed, that the pool never handed out, or that comes with another
// pool names no block.
//
// Destroying the pool does not free its blocks; their owner frees them first.
#ifndef DUPSCAN_POOLS_HUGEPOOL_H
#define DUPSCAN_POOLS_HUGEPOOL_H

#include "dupscan/pools/blocktable.h"
#include "dupscan/pools/pool.h"

class HugePool : public Pool {
public:
    HugePool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize); // no cap on maxsize

    const char* Name() override; // "HUGE"
    char Type() override;        // 'h'

    // Admission check, then mb.size bytes of far heap (none: error 1).
    int Alloc(POOLBUF& mb) override;

    // Releases a block of this pool; error 0. -1 for a handle naming none.
    int Free(POOLBUF& mb) override;

    // -1 for a null buf, a handle naming no block of this pool, or len
    // bytes at start not inside the block.
    int Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;
    int Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;

    POOLSIZE Avail() override; // smaller of MaxSum() and the free far heap

private:
    const blocktable::block* find(const POOLBUF& mb);
    POOLPTR span(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb);

    blocktable _blocks; // the blocks handed out, by pid
};

// The runtime's figure of free far-heap memory.
POOLSIZE HugePool_Avail();

#endif
