// Blocks as handles of a memory manager, reached through its table of calls.
#include "dupscan/pools/handlepool.h"

#include "dupscan/pools/oddtail.h"

namespace {

// Keeps each block as a manager's handle: Alloc stores the handle in mb.pid and adds the block to
// the base's totals, and Free undoes both. Read and Write share Transfer, whose odd tail calls
// back into them with length 2, so the recursion ends there. A manager's refusal goes through
// failed(), which has to run before another manager call replaces the status.
const uint64_t MAXUNITS = 0xFFFF; // a manager counts the units of a handle in 16 bits

} // namespace

handlepool::handlepool(const handlecalls& calls, POOLSIZE maxsum, POOLSIZE minsize,
                       POOLSIZE maxsize)
    : _calls(calls) {
    _maxsum = maxsum;
    _minsize = minsize;
    _maxsize = maxsize;
    if (_calls.installed() != 0) {
        failed();
        _maxsize = 0;
        _maxsum = 0;
    }
}

uint64_t handlepool::unitsof(POOLSIZE size) const {
    // Rounds up in 64 bits, so a size near 4 GB cannot wrap: with 16384-byte units, 16385 bytes
    // take 2.
    return (uint64_t(size) + _calls.unit - 1) / _calls.unit;
}

uint64_t handlepool::extent(const POOLBUF& mb) const {
    return unitsof(mb.size) * _calls.unit;
}

bool handlepool::holds(POOLPTR buf, const POOLBUF& mb) const {
    return buf != nullptr && mb.pid != -1 && mb.pool == this;
}

int handlepool::failed() {
    _poolerr = uint8_t(*_calls.status);
    return -1;
}

int handlepool::Alloc(POOLBUF& mb) {
    // The base check also clears mb.pid, so each later failure leaves the handle empty.
    if (Pool::Alloc(mb) != 0)
        return -1;
    if (_calls.installed() != 0)
        return failed();
    uint64_t units = unitsof(mb.size);
    if (units > MAXUNITS) {
        _poolerr = _calls.toomany;
        return -1;
    }
    mb.pid = _calls.alloc(unsigned(units));
    if (mb.pid == -1)
        return failed();
    _sum += mb.size;
    ++_buffers;
    mb.pool = this;
    return 0;
}

int handlepool::Free(POOLBUF& mb) {
    if (mb.pid == -1 || mb.pool != this)
        return -1;
    _calls.release(mb.pid);
    _poolerr = POOLERR_NONE;
    _sum -= mb.size;
    --_buffers;
    mb.pid = -1;
    return 0;
}

// Moves all but an odd last byte in one call, then that byte on its own.
int handlepool::Transfer(bool save, POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (!holds(buf, mb))
        return -1;
    if ((save ? _calls.save : _calls.load)(mb.pid, buf, start, len & ~1u) != 0)
        return failed();
    if ((len & 1) == 0)
        return 0;
    // The bound is the whole units, not mb.size: the last byte of a 5-byte block in a 10-byte unit
    // moves as bytes 4 and 5.
    return save ? oddtail_write(*this, buf, start, len, mb, extent(mb))
                : oddtail_read(*this, buf, start, len, mb, extent(mb));
}

int handlepool::Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    return Transfer(false, buf, start, len, mb);
}

int handlepool::Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    return Transfer(true, buf, start, len, mb);
}
