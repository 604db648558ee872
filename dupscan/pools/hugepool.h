// The huge pool: far-heap blocks of any length, also beyond 64 KB.
//
// Its blocks are not one directly usable pointer on the machine it was
// made for (the bytes are reached with normalised segment:offset arithmetic),
// so it reports itself as not addressable: IsMemory is 0 and Address null.
// On the flat host the arithmetic is plain addition. The blocks, their ids
// and the checks on a handle are those of every far-heap pool
// (farheappool.h).
#pragma once

#include "dupscan/pools/farheappool.h"

class HugePool : public farheappool {
public:
    HugePool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize); // no cap on maxsize

    const char* Name() override; // "HUGE"
    char Type() override;        // 'h'
};

// The runtime's figure of free far-heap memory.
POOLSIZE HugePool_Avail();
