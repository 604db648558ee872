// The far heap on the host heap (see farheap.h).
#include "dupscan/dos/farheap.h"

#include "dupscan/dos/hostops.h"

namespace dos {

void* farmalloc(uint32_t nbytes) {
    return nbytes ? host().malloc(nbytes) : nullptr;
}

void* farrealloc(void* block, uint32_t nbytes) {
    if (nbytes == 0)
        return nullptr;
    return host().realloc(block, nbytes);
}

void farfree(void* block) {
    if (block)
        host().free(block);
}

uint32_t farcoreleft() {
    uint64_t n = host().memavail();
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

} // namespace dos
