// Messages on standard error.
//
// Reports go to standard output and errors to standard error. Standard
// output is flushed before every error message, so that the two streams,
// sent to one place, read in the order of events.
#pragma once

// printf-style line on standard error, after flushing standard output.
void errorf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "path: <system message of the last failed DOS service>" on standard error.
void syserror(const char* path);
