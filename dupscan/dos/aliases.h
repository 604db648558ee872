// A second look at two files before one of them is deleted.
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

enum {
    VIEW_TWO = 0,   // two files
    VIEW_SAME = 1,  // one file: the same device and inode
    VIEW_MAYBE = 2, // may be one file seen twice (see twofiles)
};

// VIEW_MAYBE when the two lie on different devices and either has the same
// inode number, length and modification time as the other, or either lies
// on an overlay, FUSE or network file system, whose identity across
// devices cannot be trusted (or whose type cannot be asked). On one device
// the inode decides. -1 when
// either cannot be opened as a file (the reason in lasterror()).
int twofiles(const char* a, const char* b);

} // namespace dos
