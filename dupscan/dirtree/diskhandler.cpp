// The walker's critical-error policy: the two policy globals, diskhandler
// and dirtree::hardware_error, which installs it. See diskhandler.h.
#include "dupscan/dirtree/diskhandler.h"

#include "dupscan/dirtree/dirtree.h"

int16_t harderr_handling = 2;
int16_t harderr_retry = 0;

namespace {

// Fails the call in progress with the given error code.
int failwith(int code) {
    dos::hardretn(code);
    return dos::HARDERR_FAIL;
}

} // namespace

int diskhandler(int, int, int, int) {
    if (harderr_handling < 0)
        return dos::HARDERR_ABORT;
    switch (harderr_handling) {
    case 0:
        return failwith(dos::DOSERR_FILE_NOT_FOUND);
    case 1:
        return failwith(dos::DOSERR_PATH_NOT_FOUND);
    case 2:
        return failwith(dos::DOSERR_NONE);
    }
    if (harderr_retry > 0) {
        --harderr_retry;
        return dos::HARDERR_RETRY;
    }
    harderr_retry = static_cast<int16_t>(harderr_handling - 2);
    return failwith(dos::DOSERR_PATH_NOT_FOUND);
}

void dirtree::hardware_error(int handling) {
    harderr_handling = static_cast<int16_t>(handling);
    harderr_retry = static_cast<int16_t>(handling - 2);
    dos::harderr(diskhandler);
}
