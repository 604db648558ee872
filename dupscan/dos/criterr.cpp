// Error state and the critical-error hook (see criterr.h).
#include "dupscan/dos/criterr.h"

#include "dupscan/dos/console.h"
#include "dupscan/dos/internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace dos {
namespace {

int _hosterr = 0; // errno of the last failure
int _doserr = 0;  // DOS code of the last failure
harderr_handler _handler = nullptr;
int _injecterr = 0;      // injected host errno
int _injectleft = 0;     // calls left to fail with it
bool _inhandler = false; // the handler is running
int _override = -1;      // answer set by hardretn(), -1 none
int _retncode = 0x53;    // DOS code of a failed call ("fail on critical error")

bool iscritical(int e, bool writes) {
    return e == EIO || e == ENOMEDIUM || (e == EROFS && writes);
}

int criterrcode(int e) {
    if (e == EROFS)
        return CRIT_WRITE_PROTECT;
    return e == ENOMEDIUM ? CRIT_NOT_READY : CRIT_GENERAL;
}

// Asks the handler about failure e; returns its answer.
int askhandler(int e, bool writes, int drive) {
    int ax = (drive >= 0 ? drive & 0xFF : 0) | (writes ? 0x100 : 0);
    _override = -1;
    _retncode = 0x53;
    _inhandler = true;
    int answer = _handler(criterrcode(e), ax, 0, 0);
    _inhandler = false;
    return _override >= 0 ? _override : answer;
}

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
void hardretn(int doscode) {
    if (!_inhandler)
        return;
    _override = HARDERR_FAIL;
    _retncode = doscode;
}

void inject_criterr(int hosterr, int count) {
    _injecterr = hosterr;
    _injectleft = count > 0 ? count : 0;
}
int injected_left() {
    return _injectleft;
}

namespace internal {

void seterror(int hosterr, int doscode) {
    _hosterr = hosterr;
    _doserr = doscode;
}

int take_injection(bool writes) {
    if (_injectleft == 0 || (_injecterr == EROFS && !writes))
        return 0;
    --_injectleft;
    return _injecterr;
}

bool critical_retry(int e, bool writes, int drive) {
    if (!iscritical(e, writes) || !_handler || _inhandler) {
        dos::seterror(e);
        return false;
    }
    switch (askhandler(e, writes, drive)) {
    case HARDERR_RETRY:
        return true;
    case HARDERR_ABORT:
        std::fflush(nullptr);
        cleanup_run();
        termrestore();
        _exit(3);
    default:
        seterror(e, _retncode);
        return false;
    }
}

} // namespace internal
} // namespace dos
