// The far-heap memory pool.
#include "dupscan/pools/mempool.h"

#include "dupscan/dos/farheap.h"

namespace {
// Supplies what sets the memory pool apart among far-heap pools: a cap on block length and a
// direct address, looked up from the handle at each call.
const POOLSIZE SEGMENTMAX = 65532; // largest block within one segment
}

POOLSIZE MemPool_Avail() {
    return dos::farcoreleft();
}

MemPool::MemPool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize) {
    _maxsum = maxsum;
    _minsize = minsize;
    // A maxsize of 100000 becomes 65532, while 5000 stays.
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

POOLPTR MemPool::Address(POOLBUF& mb) {
    const blocktable::block* b = find(mb);
    return b ? b->address : nullptr;
}
