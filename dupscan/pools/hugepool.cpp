// The huge pool over the far heap.
#include "dupscan/pools/hugepool.h"

#include "dupscan/dos/farheap.h"

// Sets a huge pool's limits and identity, keeping maxsize as given, and passes on the far heap's
// free figure.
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
