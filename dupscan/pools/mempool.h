// The memory pool: blocks of up to 65532 bytes from the program's far heap.
//
// A block's bytes are directly addressable (IsMemory is 1), and Read and
// Write are one memory copy each. A block id is a number in the pool's block
// table, which holds each block's address and length; a handle stored in a
// record carries 32 bits, too few for a host address. An id whose block was
// freed, that the pool never handed out, or that comes with another pool,
// names no block, so a stale handle is refused instead of reaching freed
// memory. Bounds are checked against both the handle's size and the length
// actually allocated.
//
// Destroying the pool does not free its blocks; their owner frees them first.
#pragma once

#include "dupscan/pools/blocktable.h"
#include "dupscan/pools/pool.h"

class MemPool : public Pool {
public:
    // Limits of the pool; maxsize is cut to 65532, the most one far-heap
    // block can address within its segment.
    MemPool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);

    const char* Name() override; // "MEM"
    char Type() override;        // 'm'

    // Admission check, then mb.size bytes of far heap (none: error 1).
    int Alloc(POOLBUF& mb) override;

    // Releases a block of this pool; -1 for a handle naming none.
    int Free(POOLBUF& mb) override;

    // Fail (-1) on a null buf, a handle naming no block of this pool, or
    // len bytes at start not inside the block.
    int Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;
    int Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;

    int IsMemory() override;               // 1
    POOLPTR Address(POOLBUF& mb) override; // the block's bytes, or null
    POOLSIZE Avail() override;             // smaller of MaxSum() and free far heap

private:
    // The block the handle names, or null.
    const blocktable::block* find(const POOLBUF& mb);
    // The bytes [start, start + len) of the handle's block, or null.
    POOLPTR span(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb);

    blocktable _blocks; // the blocks handed out, by pid
};

// The runtime's figure of free far-heap memory.
POOLSIZE MemPool_Avail();
