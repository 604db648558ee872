// Path text helpers of the directory tree walker.
//
// The walker keeps DOS path texts ("C:\DOS\") in fixed buffers and grows and
// shrinks them in place. These functions work on such texts: they add or drop
// a trailing backslash, count the levels and split off the last name. They
// never allocate and never touch the file system; a caller that appends must
// make sure the buffer has room.
#pragma once

// Appends '\' unless s is empty or already ends in '\'.
void appendbkslash(char* s);

// When s ends in '\', deletes that '\' and the name before it, back to (not
// including) the previous '\': "C:\DOS\" becomes "C:\", and "C:\" becomes
// empty. Returns 1 when text remains, else 0. A missing or empty s, or one
// not ending in '\', is left alone and gives 0.
int removebkslash(char* s);

// The number of '\' in s: the level of a directory path.
int calcdepth(const char* s);

// The text after the last '\'; without one, the text after a leading drive
// ("C:NAME" gives "NAME"); otherwise s itself.
const char* removepath(const char* s);

// Cuts s after its last '\'; without one keeps only a leading drive ("C:"),
// otherwise makes s empty.
void removename(char* s);
