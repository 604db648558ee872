// The far heap: blocks of the host heap, and its free-memory figure.
#pragma once

#include <cstdint>

namespace dos {

void* farmalloc(uint32_t nbytes);               // null when nbytes is 0 or memory is short
void* farrealloc(void* block, uint32_t nbytes); // as realloc; null on failure, block kept
void farfree(void* block);                      // null is ignored
uint32_t farcoreleft(); // host's available memory in bytes, capped at 0xFFFFFFFF

} // namespace dos
