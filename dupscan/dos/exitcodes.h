// The exit codes of a dupscan run. Each layer that ends the program ends it
// with one of these; the finder returns them from main. Nothing here ends
// the program itself.
#pragma once

enum {
    EXITCODE_DONE = 0,     // the run reached its end, also one stopped with ESC
    EXITCODE_FATAL = 1,    // the usage text, an argument too long, a full file
                           // table, output that could not be written
    EXITCODE_NOSEARCH = 2, // a directory argument cannot be searched
    EXITCODE_ABORT = 3,    // the critical-error handler aborted the run
};
