// The extended-memory pool: every block is one extended-memory block (one
// handle) of the XMS driver, reached through the XMS calls (xms.h).
//
// The block id is the XMS handle; a block holds ceil(e / 1024) KB where e is
// its size made even. Data moves through the driver's move function, which
// takes even lengths only; odd lengths end with a 2-byte transfer
// (oddtail.h). Transfers are bounded
// by the driver's block, not by the handle's size field: the driver refuses
// a move past its end, with its error code in the error byte. Without a
// driver the constructor leaves error byte 80h (XMSNODRIVER) and zero
// limits, and the chain drops the pool. All of this but the names and the
// figures is the common part of the handle pools (handlepool.h).
//
// The destructor does not free handles of blocks still held.
#pragma once

#include "dupscan/pools/handlepool.h"

class XmsPool : public handlepool {
public:
    XmsPool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);

    const char* Name() override; // "XMS"
    char Type() override;        // 'x'

    // Alloc: a block of the KB the size needs; a size needing more than
    // 65535 KB is refused with XMSERR_NOMEMORY (A0h).

    POOLSIZE Avail() override; // smaller of XmsPool_Avail() and MaxSum()
    POOLSIZE Total() override; // the free extended memory
};

// The largest free extended-memory block in bytes, 0 without a driver.
POOLSIZE XmsPool_Avail();
