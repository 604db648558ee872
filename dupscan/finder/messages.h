// Reports on standard output and messages on standard error.
//
// Reports go to standard output and errors to standard error. Standard
// output is flushed before every error message, so that the two streams,
// sent to one place, read in the order of events.
//
// Reports are held in a buffer of whole lines and written only at line
// ends, each write with the signals that end the program held off: a run
// ended by a signal leaves no line cut. The first write that fails is
// remembered with its cause as the host gave it at that write, and every
// later report is dropped: the run is to stop acting once its record can
// no longer be written.
#pragma once

// Takes standard output over for reports; before anything is written to it.
void reportinit();

// printf-style report line on standard output; false once the output has
// failed (the line is then dropped).
bool reportf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes every held line; false once the output has failed.
bool reportflush();

// The host's error code of the first failed write of the output, 0 while
// every write went through.
int reportfailure();

// printf-style line on standard error, after flushing standard output.
void errorf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "path: <system message of the last failed DOS service>" on standard error.
void syserror(const char* path);
