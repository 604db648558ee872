// Error state and the critical-error hook (see criterr.h).
#include "dupscan/dos/criterr.h"

#include "dupscan/dos/console.h"
#include "dupscan/dos/exitcodes.h"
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
int _injecterr = 0;                   // injected host errno
int _injectleft = 0;                  // calls left to fail with it
bool _inhandler = false;              // the handler is running
int _override = -1;                   // answer set by hardretn(), -1 none
int _retncode = DOSERR_FAIL_ON_INT24; // DOS code of a call the handler fails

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
    _retncode = DOSERR_FAIL_ON_INT24;
    _inhandler = true;
    int answer = _handler(criterrcode(e), ax, 0, 0);
    _inhandler = false;
    return _override >= 0 ? _override : answer;
}

// DOS error codes for the host errno values the services meet.
int doscode(int hosterr) {
    switch (hosterr) {
    case 0:
        return DOSERR_NONE;
    case ENOENT:
        return DOSERR_FILE_NOT_FOUND;
    case ENOTDIR:
        return DOSERR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return DOSERR_TOO_MANY_OPEN;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ELOOP:
        return DOSERR_ACCESS_DENIED;
    case EBADF:
        return DOSERR_INVALID_HANDLE;
    case ENOMEM:
        return DOSERR_NO_MEMORY;
    case EINVAL:
        return DOSERR_INVALID_FUNCTION;
    case EROFS:
        return DOSERR_WRITE_PROTECT;
    case ENOMEDIUM:
        return DOSERR_NOT_READY;
    case ENOSPC:
        return DOSERR_DISK_FULL;
    default:
        return DOSERR_GENERAL_FAILURE;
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
        _exit(EXITCODE_ABORT);
    default:
        seterror(e, _retncode);
        return false;
    }
}

} // namespace internal
} // namespace dos
