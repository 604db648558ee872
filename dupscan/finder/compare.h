// Comparing two files: by the name part of their paths, and byte by byte.
//
// equalfiles keeps the file under test open between calls (the open-file
// memo), so that a file compared with every recorded file of its length is
// opened and measured once. The memo is taken again only for the exact path
// text it was opened with: a case twin of a deleted file is never read
// through the stream of the deleted one. Contents are compared in chunks of
// 4096 bytes through two static buffers, stopping at the first difference.
// A file that grows or is cut while it is read is equal to nothing: its
// reads find more, or fewer, bytes than the length it had when it was
// opened. Two files found equal through their open streams stay open until
// the next call, so that the caller can look at the very files that were
// read, and whether anything changed them, before it acts on the answer.
#pragma once

#include <cstdint>

namespace dos {
struct stream;
}

// The file-name part of a path: the text after the last '\', else after the
// last ':', else s itself.
const char* nopath(const char* s);

// 1 when the name parts of s1 and s2 are equal ignoring the case of A-Z.
int equalnames(const char* s1, const char* s2);

// 1 when the two files have the same content, else 0. s1 is the file under
// test (the one the memo keeps open), s2 a recorded file. A path that is
// missing or empty, a file that cannot be opened or read, or a length that
// differs gives 0. The same file under two paths gives 1 without reading
// anything: the same host file once both are open, else dos::samefile.
int equalfiles(const char* s1, const char* s2);

// Whether s1 and s2 named one host file when the last call of equalfiles,
// made on exactly these two path texts with both files open, found them
// equal: 1 or 0. -1 when the last call was another, or did not say so;
// the caller then looks at the two paths itself.
int lastequalsame(const char* s1, const char* s2);

// The streams through which the last call of equalfiles, made on exactly
// these two path texts, read both files and found them equal (f1 for s1,
// f2 for s2): true, and both stay open until the next call. False when the
// last call was another, or gave its answer without reading both.
bool lastcompared(const char* s1, const char* s2, const dos::stream*& f1, const dos::stream*& f2);

// Closes the memo (for tests that delete or rewrite files between runs).
void equalfiles_reset();

constexpr uint32_t CHUNK = 4096; // bytes compared at a time
