// Consistency assertions of the heap and the pools.
//
// A failed assertion is a programming error: it prints the standard
// message naming the expression and the source module to standard error
// and aborts. Unlike <cassert> it is never compiled out, and it names the
// module as the program's own source name (COREHEAP, GROWPOOL) rather than
// the host path of the file.
#pragma once

// Prints "Assertion failed: <expr>, file <module>, line <line>" and aborts.
[[noreturn]] void assertion_failed(const char* expr, const char* module, int line);

#define DUPSCAN_ASSERT(expr, module) ((expr) ? (void)0 : assertion_failed(#expr, module, __LINE__))
