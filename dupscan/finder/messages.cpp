// Reports and messages (see messages.h).
//
// Standard output is fully buffered in a buffer of the module's own, and
// the module writes it out before a line would not fit: so the C library
// never writes on its own, every write ends at a line end, and the cause
// of a failure is the one of the write that failed. On a terminal every
// line is written at once, so the user sees the pairs as they are found.
#include "dupscan/finder/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "dupscan/dos/dos.h"

namespace {

constexpr size_t OUTBUF = BUFSIZ; // bytes of report lines held at most
constexpr size_t LINEMAX = 1024;  // longest report line

char outbuf[OUTBUF];
size_t held = 0;      // bytes in outbuf
bool perline = false; // standard output is a terminal
int failure = 0;      // errno of the first failed write

} // namespace

void reportinit() {
    static bool buffered = false;
    if (!buffered)
        std::setvbuf(stdout, outbuf, _IOFBF, OUTBUF);
    buffered = true;
    perline = isatty(STDOUT_FILENO);
    held = 0;
    failure = 0;
}

bool reportflush() {
    if (failure != 0)
        return false;
    dos::holdsignals hold;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        failure = errno != 0 ? errno : EIO;
    held = 0;
    return failure == 0;
}

bool reportf(const char* fmt, ...) {
    if (failure != 0)
        return false;
    char line[LINEMAX];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0 || size_t(n) >= sizeof line) {
        failure = EOVERFLOW;
        return false;
    }
    if (held + size_t(n) >= OUTBUF && !reportflush())
        return false;
    std::fwrite(line, 1, size_t(n), stdout);
    held += size_t(n);
    return perline ? reportflush() : true;
}

int reportfailure() {
    return failure;
}

void errorf(const char* fmt, ...) {
    reportflush();
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void syserror(const char* path) {
    reportflush();
    dos::perror(path);
}
