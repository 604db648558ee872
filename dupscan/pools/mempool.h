// The memory pool: blocks of up to 65532 bytes from the program's far heap.
//
// A block's bytes are directly addressable (IsMemory is 1), and Read and
// Write are one memory copy each. The blocks, their ids and the checks on
// a handle are those of every far-heap pool (farheappool.h).
#pragma once

#include "dupscan/pools/farheappool.h"

class MemPool : public farheappool {
public:
    // Limits of the pool; maxsize is cut to 65532, the most one far-heap
    // block can address within its segment.
    MemPool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);

    const char* Name() override; // "MEM"
    char Type() override;        // 'm'

    int IsMemory() override;               // 1
    POOLPTR Address(POOLBUF& mb) override; // the block's bytes, or null
};

// The runtime's figure of free far-heap memory.
POOLSIZE MemPool_Avail();
