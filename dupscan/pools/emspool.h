// The expanded-memory pool: every block is one handle of 16 KB pages from
// the EMS manager, reached through the EMS calls (ems.h).
//
// The block id is the EMS handle. Transfers are bounded by the handle's
// pages, not by the handle's size field: a range beyond the pages fails in
// the mapping with the manager's status in the error byte. Odd lengths end
// with a 2-byte transfer (oddtail.h). Without a manager the pool still
// constructs with error byte 0 but with zero limits, so it refuses every
// block; the chain keeps it.
//
// The destructor does not release handles of blocks still held.
#ifndef DUPSCAN_POOLS_EMSPOOL_H
#define DUPSCAN_POOLS_EMSPOOL_H

#include "dupscan/pools/pool.h"

class EmsPool : public Pool {
public:
    EmsPool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);

    const char* Name() override; // "EMS"
    char Type() override;        // 'e'

    // Admission check, detection, then ceil(size / 16384) pages under a new
    // handle. A failure leaves the manager's status in the error byte; a
    // size needing more than 65535 pages is refused with 87h.
    int Alloc(POOLBUF& mb) override;

    // Releases the handle; error byte 0. -1 for a handle without a block.
    int Free(POOLBUF& mb) override;

    // -1 without a code for a null buf or a handle holding no block of this
    // pool; -1 with the manager's status when the transfer fails.
    int Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;
    int Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;

    POOLSIZE Avail() override; // smaller of EmsPool_Avail() and MaxSum()
    POOLSIZE Total() override; // all expanded memory of the machine, free or not
};

// Free expanded memory in bytes, 0 without a manager.
POOLSIZE EmsPool_Avail();

#endif
