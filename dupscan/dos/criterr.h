// Error state and the critical-error hook of the DOS services layer.
//
// Every service that fails leaves two codes here: the host's errno value
// (for the message text) and a DOS error code (DOSERR_*: 2 file not found,
// 3 path not found, 5 access denied, ...). perror() prints "text: message"
// the way the C run time does, so the finder can report "path: Permission denied".
//
// Failures that DOS raises as critical errors (the host's EIO and ENOMEDIUM
// on any call, EROFS on a call that writes) go to the handler installed with
// harderr(). The handler answers retry, abort or fail; hardretn() inside the
// handler fails the call with a DOS code of the handler's choosing. Without
// a handler a critical failure is a plain error. This module does not touch
// the interrupt-vector table: the handler is a plain function pointer.
#pragma once

#include <cstdint>

namespace dos {

// DOS error codes, as doserrno() gives them and hardretn() takes them.
enum {
    DOSERR_NONE = 0,
    DOSERR_INVALID_FUNCTION = 1,
    DOSERR_FILE_NOT_FOUND = 2,
    DOSERR_PATH_NOT_FOUND = 3,
    DOSERR_TOO_MANY_OPEN = 4,
    DOSERR_ACCESS_DENIED = 5,
    DOSERR_INVALID_HANDLE = 6,
    DOSERR_NO_MEMORY = 8,
    DOSERR_INVALID_DRIVE = 15,
    DOSERR_NO_MORE_FILES = 18,
    DOSERR_WRITE_PROTECT = 19,
    DOSERR_NOT_READY = 21,
    DOSERR_GENERAL_FAILURE = 31,
    DOSERR_DISK_FULL = 39,
    DOSERR_FAIL_ON_INT24 = 0x53, // a call failed by the critical-error handler
};

// Last failure of any service of this layer.
int lasterror();                   // host errno value of the last failure, 0 after reset
int doserrno();                    // DOS error code of the last failure
const char* strerror(int hosterr); // the system's message text for a host errno value
void perror(const char* s);        // writes "s: <text of lasterror()>\n" to stderr
void seterror(int hosterr);        // records a failure (DOS code mapped from hosterr)

// Answers of a critical-error handler.
enum {
    HARDERR_IGNORE = 0, // DOS would pretend success; taken as HARDERR_FAIL here
    HARDERR_RETRY = 1,  // run the host call again
    HARDERR_ABORT = 2,  // end the program (cleanup registry, then EXITCODE_ABORT)
    HARDERR_FAIL = 3,   // the call fails; DOSERR_FAIL_ON_INT24 unless hardretn() set one
};

// Critical-error codes passed to the handler as errval, as DOS numbers them.
enum {
    CRIT_WRITE_PROTECT = 0x00, // EROFS on a write
    CRIT_NOT_READY = 0x02,     // ENOMEDIUM
    CRIT_GENERAL = 0x0C,       // EIO
};

// The handler gets the critical-error code, ax (low byte: drive, 0 = A;
// bit 8 set when the call writes) and two zero words where DOS passes the
// device header. It returns one of HARDERR_*; calling hardretn() inside it
// overrides the returned value. It runs inside the failing call: layer
// services it calls fail as plain errors.
typedef int (*harderr_handler)(int errval, int ax, int bp, int si);

void harderr(harderr_handler handler); // installs; null removes
harderr_handler harderr_current();     // the installed handler or null
void hardretn(int doscode);            // inside the handler: fail the call with doscode

// Test hook: the next `count` host calls of the layer that can raise a
// critical error fail with `hosterr` before reaching the host. EROFS counts
// only calls that write; EIO and ENOMEDIUM count every such call. count 0
// clears the injection.
void inject_criterr(int hosterr, int count);
int injected_left(); // injections not yet consumed

} // namespace dos
