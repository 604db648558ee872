// CHeldFiles: the database files this process holds open, so that nothing
// else in the process opens them.
//
// On Linux, closing any descriptor of a file drops every POSIX lock the
// process holds on that file, the storage engine's locks included. A walk
// that fingerprinted an open database (or its "-wal", "-shm" or "-journal"
// side file) would open and close it, and another process would then take
// the database for unused and remove a log that is still being written.
// Every knowledge base registers its file here while it is open; the file
// operations refuse to open a held file, and the walkers pass over held
// files as they pass over links and devices.
//
// Identity is the device and inode, not the name: a held file is found also
// through another spelling, a hard link or a bind mount. The side files are
// looked up again whenever the answer could have changed since they were
// last read, because the engine makes and removes them as it goes. Views
// that show one file under other identities (overlay, FUSE, network file
// systems) are not recognised. Safe to use from several threads.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class CHeldFiles {
public:
    // The database at strPath is open in this process; once per open.
    static void Hold(const std::string& strPath);
    // One open of the database at strPath (the same text) has ended.
    static void Release(const std::string& strPath);

    // Is the file with this device and inode a held database or one of its
    // side files.
    static bool Contains(dev_t nDevice, ino_t nInode);
    // The same for the file that opening pszPath would reach (links
    // followed). False when no database is held or the path reaches nothing.
    static bool Contains(const char* pszPath);

    // The device and inode of every held database and of its side files,
    // as they are now; empty when nothing is held. For asking about many
    // files known from before this moment (the entries of a directory
    // listing) with one look at the side files instead of one per file.
    using CIdentities = std::vector<std::pair<dev_t, ino_t>>;
    static CIdentities Snapshot();
    // Is the file with this device and inode in the snapshot.
    static bool Contains(const CIdentities& snapshot, dev_t nDevice, ino_t nInode);

    // A descriptor that this process has open on the file with this device
    // and inode (the engine's own, say), or -1. Found among the process's
    // descriptors with fstat, which neither opens nor closes the file; the
    // caller may use it for a question (fstat, F_GETLK) and never closes it.
    static int FindDescriptor(dev_t nDevice, ino_t nInode);
};
