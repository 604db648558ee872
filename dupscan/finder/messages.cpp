// Messages on standard error (see messages.h).
#include "dupscan/finder/messages.h"

#include <cstdarg>
#include <cstdio>

#include "dupscan/dos/dos.h"

// Adds no line end; fmt must bring its own.
void errorf(const char* fmt, ...) {
    std::fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// Call it before another DOS service can fail and replace the error.
void syserror(const char* path) {
    std::fflush(stdout);
    dos::perror(path);
}
