// The far-heap pools' common operations.
#include "dupscan/pools/farheappool.h"

#include <cstring>

#include "dupscan/dos/farheap.h"

// Serves pool blocks straight from the far heap. Alloc enters each allocation in the block table
// and puts the entry's number in mb.pid; Read, Write and Free turn that number back into an
// address through the table and refuse the call when it yields none.
POOLSIZE farheappool::Avail() {
    return Minimum(MaxSum(), dos::farcoreleft());
}

const blocktable::block* farheappool::find(const POOLBUF& mb) {
    return mb.pool == this ? _blocks.Find(mb.pid) : nullptr;
}

int farheappool::Alloc(POOLBUF& mb) {
    if (Pool::Alloc(mb) != 0)
        return -1;
    void* bytes = dos::farmalloc(mb.size);
    if (bytes == nullptr) {
        _poolerr = POOLERR_NOROOM;
        return -1;
    }
    // The totals move only after farmalloc has succeeded, so a failed allocation has nothing to
    // undo.
    _sum += mb.size;
    ++_buffers;
    mb.pid = _blocks.Add(static_cast<POOLPTR>(bytes), mb.size);
    mb.pool = this;
    return 0;
}

int farheappool::Free(POOLBUF& mb) {
    const blocktable::block* b = find(mb);
    if (b == nullptr)
        return -1;
    dos::farfree(b->address);
    // The table's length is used, not mb.size, and it must be read before Remove drops the entry.
    _sum -= b->size;
    _blocks.Remove(mb.pid);
    _poolerr = POOLERR_NONE;
    --_buffers;
    mb.pid = -1;
    return 0;
}

POOLPTR farheappool::span(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (buf == nullptr || Buffers() == 0 || !InBlock(start, len, mb.size) || mb.pool != this)
        return nullptr;
    return _blocks.Span(mb.pid, start, len);
}

int farheappool::Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    POOLPTR at = span(buf, start, len, mb);
    if (at == nullptr)
        return -1;
    std::memcpy(buf, at, len);
    return 0;
}

int farheappool::Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    POOLPTR at = span(buf, start, len, mb);
    if (at == nullptr)
        return -1;
    std::memcpy(at, buf, len);
    return 0;
}
