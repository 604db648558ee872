// The failure path of DUPSCAN_ASSERT.
#include "dupscan/heap/assertion.h"

#include <cstdio>
#include <cstdlib>

void assertion_failed(const char* expr, const char* module, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, module, line);
    // abort need not flush stdio buffers, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}
