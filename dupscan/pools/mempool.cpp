// The far-heap memory pool.
#include "dupscan/pools/mempool.h"

#include <cstring>

#include "dupscan/dos/farheap.h"

namespace {
const POOLSIZE SEGMENTMAX = 65532; // largest block within one segment
}

POOLSIZE MemPool_Avail() {
    return dos::farcoreleft();
}

MemPool::MemPool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize) {
    _maxsum = maxsum;
    _minsize = minsize;
    _maxsize = Minimum(maxsize, SEGMENTMAX);
}

const char* MemPool::Name() {
    return "MEM";
}
char MemPool::Type() {
    return 'm';
}
int MemPool::IsMemory() {
    return 1;
}

POOLSIZE MemPool::Avail() {
    return Minimum(MaxSum(), MemPool_Avail());
}

const blocktable::block* MemPool::find(const POOLBUF& mb) {
    return mb.pool == this ? _blocks.Find(mb.pid) : nullptr;
}

int MemPool::Alloc(POOLBUF& mb) {
    if (Pool::Alloc(mb) != 0)
        return -1;
    void* bytes = dos::farmalloc(mb.size);
    if (bytes == nullptr) {
        _poolerr = POOLERR_NOROOM;
        return -1;
    }
    _sum += mb.size;
    ++_buffers;
    mb.pid = _blocks.Add(static_cast<POOLPTR>(bytes), mb.size);
    mb.pool = this;
    return 0;
}

int MemPool::Free(POOLBUF& mb) {
    const blocktable::block* b = find(mb);
    if (b == nullptr)
        return -1;
    dos::farfree(b->address);
    _sum -= b->size;
    _blocks.Remove(mb.pid);
    _poolerr = POOLERR_NONE;
    --_buffers;
    mb.pid = -1;
    return 0;
}

POOLPTR MemPool::span(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (buf == nullptr || Buffers() == 0 || !InBlock(start, len, mb.size) || mb.pool != this)
        return nullptr;
    return _blocks.Span(mb.pid, start, len);
}

int MemPool::Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    POOLPTR at = span(buf, start, len, mb);
    if (at == nullptr)
        return -1;
    std::memcpy(buf, at, len);
    return 0;
}

int MemPool::Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    POOLPTR at = span(buf, start, len, mb);
    if (at == nullptr)
        return -1;
    std::memcpy(at, buf, len);
    return 0;
}

POOLPTR MemPool::Address(POOLBUF& mb) {
    const blocktable::block* b = find(mb);
    return b ? b->address : nullptr;
}
