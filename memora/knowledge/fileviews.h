// Whether two open files are surely two files, before one of them goes.
//
// Device and inode name one file for hard links and bind mounts, but not
// for every view of a file: an overlay mount shows the files of its lower
// directory with the same inode numbers on a device of its own, and FUSE
// and network file systems (a loopback export, a bindfs view) may show a
// local file a second time under numbers that prove nothing. The rule is
// dupscan's: on one device the inode decides; across devices two files
// with the same inode number, length and modification time, or two files
// either of which lies on an overlay, FUSE or network file system, may be
// one file seen twice. Folders are compared by the same rule.
#pragma once

#include <sys/stat.h>

enum class EFileView {
    Two,   // two files
    Same,  // one file: the same device and inode
    Maybe, // may be one file seen twice
};

// What an open file (or folder) tells about itself.
struct CFileLook {
    struct stat st;
    bool bUntrusted; // on an overlay, FUSE or network file system, or its type unknown
};

// Whether a file system of this type (statfs f_type) is an overlay, FUSE
// or network one, whose inode numbers prove nothing.
bool IsUntrustedFileSystem(unsigned long nType);
// Looks at the open descriptor hFile; false when fstat fails.
bool LookAt(int hFile, CFileLook& look);
// Looks at the path, following links; false when it cannot be reached.
bool LookAtPath(const char* pszPath, CFileLook& look);
EFileView CompareViews(const CFileLook& a, const CFileLook& b);
