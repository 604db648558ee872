// The two file comparisons behind the directory comparisons:
// - FilesEqual reads two files byte by byte and says whether the first
//   file's whole length reads identically from both; HandleEqualsFile does
//   the same for a first file already open (CStoredFile);
// - IsSameFile says whether two paths name one and the same file.
// FilesEqual reads only through the engine's file operations table, so tests
// can make an open, a read or a buffer allocation fail on purpose.
#pragma once

#include <cstdint>
#include <string>

// True when both files open and the first file's whole length reads
// identically from both. The second file's length is not examined: callers
// pass files of equal recorded length. An empty first file equals anything
// that opens. Reads in blocks of 32,000 bytes, or of 100 bytes when the two
// buffers cannot be allocated, and stops at the first differing block.
bool FilesEqual(const std::string& path1, const std::string& path2);

// The same comparison with the first file given as a handle open for
// reading and the length of it to compare. The handle is read by position
// only, so several threads may compare against one handle at once.
bool HandleEqualsFile(int hFirst, int64_t nFirstLength, const std::string& path2);

// True when the two paths name the same file: the same text, letter case
// included (without a look at the disk, so a comparison of a tree with
// itself costs no lookups for its originals), else the same device and
// inode when both can be reached.
// Symbolic links along either path are followed, so a tree reached through
// a link to it is the same tree.
bool IsSameFile(const std::string& path1, const std::string& path2);
