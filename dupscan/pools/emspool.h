// The expanded-memory pool: every block is one handle of 16 KB pages from
// the EMS manager, reached through the EMS calls (ems.h).
//
// The block id is the EMS handle. Transfers are bounded by the handle's
// pages, not by the handle's size field: a range beyond the pages fails in
// the mapping with the manager's status in the error byte. Odd lengths end
// with a 2-byte transfer (oddtail.h). Without a manager the pool still
// constructs with error byte 0 but with zero limits, so it refuses every
// block; the chain keeps it. All of this but the names and the figures is
// the common part of the handle pools (handlepool.h).
//
// The destructor does not release handles of blocks still held.
#pragma once

#include "dupscan/pools/handlepool.h"

class EmsPool : public handlepool {
public:
    EmsPool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);

    const char* Name() override; // "EMS"
    char Type() override;        // 'e'

    // Alloc: ceil(size / 16384) pages under a new handle; a size needing
    // more than 65535 pages is refused with EMSERR_TOOMANY (87h).

    POOLSIZE Avail() override; // smaller of EmsPool_Avail() and MaxSum()
    POOLSIZE Total() override; // all expanded memory of the machine, free or not
};

// Free expanded memory in bytes, 0 without a manager.
POOLSIZE EmsPool_Avail();
