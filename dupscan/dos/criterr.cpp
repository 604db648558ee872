// Error state and the critical-error hook (see criterr.h).
#include "dupscan/dos/criterr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dos {
namespace {

int _hosterr = 0; // errno of the last failure
int _doserr = 0;  // DOS code of the last failure
harderr_handler _handler = nullptr;
int _injecterr = 0;  // injected host errno
int _injectleft = 0; // calls left to fail with it

// DOS error codes for the host errno values the services meet.
int doscode(int hosterr) {
    switch (hosterr) {
    case 0:
        return 0;
    case ENOENT:
        return 2; // file not found
    case ENOTDIR:
        return 3; // path not found
    case EMFILE:
    case ENFILE:
        return 4; // too many open files
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ELOOP:
        return 5; // access denied
    case EBADF:
        return 6; // invalid handle
    case ENOMEM:
        return 8; // insufficient memory
    case EINVAL:
        return 1; // invalid function
    case EROFS:
        return 19; // write-protected
    case ENOMEDIUM:
        return 21; // drive not ready
    case ENOSPC:
        return 39; // disk full
    default:
        return 31; // general failure
    }
}

} // namespace

int lasterror() {
    return _hosterr;
}
int doserrno() {
    return _doserr;
}
const char* strerror(int hosterr) {
    return std::strerror(hosterr);
}
void perror(const char* s) {
    std::fprintf(stderr, "%s: %s\n", s, strerror(_hosterr));
}

void seterror(int hosterr) {
    _hosterr = hosterr;
    _doserr = doscode(hosterr);
}

void harderr(harderr_handler handler) {
    _handler = handler;
}
harderr_handler harderr_current() {
    return _handler;
}
void hardretn(int) {}
void hardresume(int) {}

void inject_criterr(int hosterr, int count) {
    _injecterr = hosterr;
    _injectleft = count > 0 ? count : 0;
}
int injected_left() {
    return _injectleft;
}

} // namespace dos
