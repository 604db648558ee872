// The common part of the expanded- and extended-memory pools, EmsPool and
// XmsPool: every block is one handle of a memory manager, which counts its
// memory in units (16 KB pages for EMS, kilobytes for XMS) and moves bytes
// between conventional memory and a handle's units.
//
// A pool passes its manager's calls in a table (handlecalls); the base does
// the rest the same way for both: detection when it is built and before
// every allocation, whole units per block (at most 65535, a 16-bit count),
// the manager's status in the error byte when a call fails, and odd
// lengths ended with a 2-byte transfer (oddtail.h). The block id is the
// manager's handle. Transfers are bounded by the handle's units, not by the
// handle's size field: the manager refuses a range beyond them. The class
// adds no virtual operation, so the slot order is Pool's.
//
// Without a manager the pool is built with the manager's detection status
// in the error byte and zero limits, so it refuses every block. The
// destructor does not release handles of blocks still held.
#pragma once

#include <cstdint>

#include "dupscan/pools/pool.h"

// The calls of one memory manager, as the pool makes them.
struct handlecalls {
    uint32_t unit;                // bytes of one unit the manager counts in
    uint8_t toomany;              // error byte for a block of more than 65535 units
    const int16_t* status;        // the manager's status after its last call
    int (*installed)();           // 0 when a manager is there
    int (*alloc)(unsigned units); // a new handle of that many units, -1 on failure
    void (*release)(POOLID handle);
    // Move len (even) bytes from the handle's memory at start into buf
    // (load) or from buf into it (save); 0 ok, else the status tells why.
    int (*load)(POOLID handle, POOLPTR buf, POOLSIZE start, unsigned len);
    int (*save)(POOLID handle, POOLPTR buf, POOLSIZE start, unsigned len);
};

class handlepool : public Pool {
public:
    // Admission check, detection, then the units the size needs under a
    // new handle; a failure leaves the manager's status in the error byte,
    // a size needing more than 65535 units the table's toomany.
    int Alloc(POOLBUF& mb) override;

    // Releases the handle; error byte 0. -1 for a handle without a block.
    int Free(POOLBUF& mb) override;

    // -1 without a code for a null buf or a handle holding no block of this
    // pool; -1 with the manager's status when the transfer fails.
    int Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;
    int Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) override;

protected:
    // The three limits and detection, as described above.
    handlepool(const handlecalls& calls, POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize);

private:
    uint64_t unitsof(POOLSIZE size) const;
    uint64_t extent(const POOLBUF& mb) const; // bytes of the units that hold mb
    bool holds(POOLPTR buf, const POOLBUF& mb) const;
    int failed(); // the manager's status into the error byte; -1
    int Transfer(bool save, POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb);

    const handlecalls& _calls;
};
