// A second look at two files before one of them is deleted.
//
// recheck() looks again at a pair that was compared through two open
// streams: a deletion may go ahead only while both paths still name the
// very files that were read, unchanged since they were opened.
//
// Device and inode name one file for hard links and bind mounts, but not
// for every view of a file: an overlay mount shows the files of its lower
// directory with the same inode numbers on a device of its own, and FUSE
// and network file systems (a loopback export, a bindfs view) may show a
// local file a second time under numbers that prove nothing. twofiles()
// opens both paths and decides from the open files alone, the moment
// before a deletion, whether they are surely two files. It reads no
// content and changes nothing.
#pragma once

namespace dos {

struct stream;

enum {
    VIEW_TWO = 0,     // two files
    VIEW_SAME = 1,    // one file: the same device and inode
    VIEW_MAYBE = 2,   // may be one file seen twice (see twofiles)
    VIEW_CHANGED = 3, // a file is no longer the one that was read (see recheck)
};

// VIEW_MAYBE when the two lie on different devices and either has the same
// inode number, length and modification time as the other, or either lies
// on an overlay, FUSE or network file system, whose identity across
// devices cannot be trusted (or whose type cannot be asked). On one device
// the inode decides. -1 when
// either cannot be opened as a file (the reason in lasterror()).
int twofiles(const char* a, const char* b);

// The pair a comparison read through fa (opened on path a) and fb (on b),
// just before a is deleted. VIEW_CHANGED when, for either,
// the open file is no longer as it was at its opening (length, times,
// links: fstat of the stream) or the path no longer names that very file
// as a regular file (lstat: another file renamed over it, a directory in
// its place, nothing); *which is then 0 when it is a, 1 when it is b.
// Otherwise twofiles' answer, taken from the two open files (that answer
// first, when it is not VIEW_TWO).
int recheck(const char* a, const stream* fa, const char* b, const stream* fb, int* which);

} // namespace dos
