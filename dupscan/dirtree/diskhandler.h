// The walker's critical-error policy.
//
// When a disk is not ready, write-protected or failing, the system asks the
// installed critical-error handler what to do. dirtree::hardware_error
// installs diskhandler, which answers from two globals:
//
//   harderr_handling   answer
//   0, 1, 2            fail the call with error code 2, 3 or 0
//   3 or more          retry while harderr_retry counts down from
//                      harderr_handling - 2; then fail with code 3 and
//                      start the count again
//   negative           abort: the system ends the program
//
// The handler only reads and writes these globals and answers the system.
#pragma once

#include <cstdint>

extern int16_t harderr_handling; // policy code, initially 2
extern int16_t harderr_retry;    // retries left before a failure, initially 0

// The critical-error handler of the policy above, in the form the DOS
// services layer calls.
int diskhandler(int errval, int ax, int bp, int si);
