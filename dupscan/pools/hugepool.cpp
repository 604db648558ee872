// The huge pool over the far heap.
#include "dupscan/pools/hugepool.h"

#include <cstring>

#include "dupscan/dos/farheap.h"

POOLSIZE HugePool_Avail() {
    return dos::farcoreleft();
}

HugePool::HugePool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize) {
    _maxsum = maxsum;
    _minsize = minsize;
    _maxsize = maxsize;
}

const char* HugePool::Name() {
    return "HUGE";
}
char HugePool::Type() {
    return 'h';
}

POOLSIZE HugePool::Avail() {
    return Minimum(MaxSum(), HugePool_Avail());
}

HugePool::block* HugePool::find(const POOLBUF& mb) {
    if (mb.pool != this || mb.pid < 0 || size_t(mb.pid) >= _blocks.size())
        return nullptr;
    block* b = &_blocks[mb.pid];
    return b->address ? b : nullptr;
}

int HugePool::Alloc(POOLBUF& mb) {
    if (Pool::Alloc(mb) != 0)
        return -1;
    void* bytes = dos::farmalloc(mb.size);
    if (bytes == nullptr) {
        _poolerr = POOLERR_NOROOM;
        return -1;
    }
    POOLID id;
    if (!_freeids.empty()) {
        id = _freeids.back();
        _freeids.pop_back();
    } else {
        id = POOLID(_blocks.size());
        _blocks.push_back(block{});
    }
    _blocks[id] = block{static_cast<POOLPTR>(bytes), mb.size};
    _sum += mb.size;
    ++_buffers;
    mb.pid = id;
    mb.pool = this;
    return 0;
}

int HugePool::Free(POOLBUF& mb) {
    block* b = find(mb);
    if (b == nullptr)
        return -1;
    dos::farfree(b->address);
    *b = block{};
    _freeids.push_back(mb.pid);
    _poolerr = POOLERR_NONE;
    _sum -= mb.size;
    --_buffers;
    mb.pid = -1;
    return 0;
}

POOLPTR HugePool::span(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (buf == nullptr || Buffers() == 0 || !InBlock(start, len, mb.size))
        return nullptr;
    block* b = find(mb);
    if (b == nullptr || !InBlock(start, len, b->size))
        return nullptr;
    return b->address + start;
}

int HugePool::Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    POOLPTR at = span(buf, start, len, mb);
    if (at == nullptr)
        return -1;
    std::memcpy(buf, at, len);
    return 0;
}

int HugePool::Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    POOLPTR at = span(buf, start, len, mb);
    if (at == nullptr)
        return -1;
    std::memcpy(at, buf, len);
    return 0;
}
