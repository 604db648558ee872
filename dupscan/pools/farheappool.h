// The common part of the two far-heap pools, MemPool and HugePool.
//
// Each block is one far-heap allocation, entered in the pool's block table
// (a stored handle has 32 bits, too few for a host address, so pid is the
// table's number for the block). Alloc, Free, Read, Write and Avail work the
// same in both pools; the pools differ in their names, their largest block
// and whether a block's bytes count as addressable. The class adds no
// virtual operation, so the slot order is Pool's.
//
// An id whose block was freed, that the pool never handed out, or that
// comes with another pool names no block, so a stale handle is refused
// instead of reaching freed memory. Destroying the pool does not free its
// blocks; their owner frees them first.
#pragma once

#include "dupscan/pools/blocktable.h"
#include "dupscan/pools/pool.h"

class farheappool : public Pool {
public:
    // Admission check, then mb.size bytes of far heap (none: error 1).
    int Alloc(POOLBUF& mb) override;

    // Releases a block of this pool, error 0, and takes its allocated
    // length off the sum; -1 for a handle naming none.
    int Free(POOLBUF& mb) override;

    // Fail (-1) on a null buf, a handle naming no block of this pool, or
    // len bytes at start not inside the block (checked against both the
    // handle's size and the length actually allocated).
    int Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;
    int Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;

    POOLSIZE Avail() override; // smaller of MaxSum() and the free far heap

protected:
    // The block the handle names, or null.
    const blocktable::block* find(const POOLBUF& mb);

private:
    // The bytes [start, start + len) of the handle's block, or null.
    POOLPTR span(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb);

    blocktable _blocks; // the blocks handed out, by pid
};
