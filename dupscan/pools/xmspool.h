// The extended-memory pool: every block is one extended-memory block (one
// handle) of the XMS driver, reached through the XMS calls (xms.h).
//
// The block id is the XMS handle; a block holds ceil(e / 1024) KB where e is
// its size made even. Data moves through the driver's move function, which
// takes even lengths only; odd lengths end with a 2-byte transfer
// (oddtail.h). Transfers are bounded by the driver's block, not by the
// handle's size field: the driver refuses a move past its end, with its
// error code in the error byte. Without a driver the constructor leaves
// error byte 80h and zero limits, and the chain drops the pool.
//
// The destructor does not free handles of blocks still held.
#ifndef DUPSCAN_POOLS_XMSPOOL_H
#define DUPSCAN_POOLS_XMSPOOL_H

#include "dupscan/pools/pool.h"

class XmsPool : public Pool {
public:
    XmsPool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);

    const char* Name() override; // "XMS"
    char Type() override;        // 'x'

    // Admission check, detection, then a block of the KB the size needs.
    // A failure leaves the driver's error code in the error byte; a size
    // needing more than 65535 KB is refused with A0h.
    int Alloc(POOLBUF& mb) override;

    // Frees the handle; error byte 0. -1 for a handle without a block.
    int Free(POOLBUF& mb) override;

    // -1 without a code for a null buf or a handle holding no block of this
    // pool; -1 with the driver's error code when a move fails.
    int Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;
    int Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;

    POOLSIZE Avail() override; // smaller of XmsPool_Avail() and MaxSum()
    POOLSIZE Total() override; // the free extended memory
};

// The largest free extended-memory block in bytes, 0 without a driver.
POOLSIZE XmsPool_Avail();

#endif
