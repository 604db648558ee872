// A second look at two files before one of them is deleted (see
// aliases.h): status and file system type of both open files.
#include "dupscan/dos/aliases.h"

#include "dupscan/dos/criterr.h"
#include "dupscan/dos/drives.h"
#include "dupscan/dos/files.h"
#include "dupscan/dos/hostops.h"
#include "dupscan/dos/internal.h"

#include <fcntl.h>
#include <string>

namespace dos {
namespace {

// File system types (statfs f_type) whose inode numbers do not tell one
// file from its second view on another device.
const unsigned long UNTRUSTED[] = {
    0x794C7630, // overlay
    0x65735546, // FUSE (also virtiofs, fuseblk)
    0x00006969, // NFS
    0x0000517B, // SMB
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2
    0x00C36400, // Ceph
    0x01021997, // 9P
    0x5346414F, // AFS
    0x6B414653, // kAFS
    0x73757245, // Coda
    0x0000564C, // NCP
    0x0BD00BD0, // Lustre
};

// What an open file tells about itself.
struct look {
    filestamp st;
    bool untrusted; // on a file system of UNTRUSTED
};

bool untrusted(unsigned long type) {
    for (unsigned long t : UNTRUSTED)
        if (t == type)
            return true;
    return false;
}

bool untrustedfd(int fd) {
    struct statfs fs;
    return host().fstatfs(fd, &fs) != 0 || untrusted((unsigned long)(fs.f_type));
}

// Opens path and looks at the open file; false when it cannot be opened.
bool lookat(const char* path, look& l) {
    std::string hp;
    int drive;
    if (hostpath(path, hp, &drive) != 0)
        return false;
    struct stat st;
    int fd = internal::openhost(hp, drive, O_RDONLY, 0, false, &st);
    if (fd < 0)
        return false;
    l.st = internal::stampof(st);
    l.untrusted = untrustedfd(fd);
    close(fd);
    return true;
}

// Inode, length and modification time alike: on two devices, a second
// view of one file.
bool lookalike(const filestamp& a, const filestamp& b) {
    return a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

int decide(const look& a, const look& b) {
    if (a.st.dev == b.st.dev)
        return a.st.ino == b.st.ino ? VIEW_SAME : VIEW_TWO;
    if (lookalike(a.st, b.st) || a.untrusted || b.untrusted)
        return VIEW_MAYBE;
    return VIEW_TWO;
}

// The file read through f, still unchanged, still what path names.
bool unchanged(const char* path, const stream* f) {
    filestamp now, named;
    return streamstamp(f, now) == 0 && samestamp(now, openedstamp(f)) &&
           pathstamp(path, named) == 0 && named.regular && samestamp(named, openedstamp(f));
}

} // namespace

int twofiles(const char* a, const char* b) {
    look la, lb;
    if (!lookat(a, la) || !lookat(b, lb))
        return -1;
    return decide(la, lb);
}

// a, the file to be deleted, is looked at last, so that as little time as
// can be lies between its look and the deletion.
int recheck(const char* a, const stream* fa, const char* b, const stream* fb, int* which) {
    look la{openedstamp(fa), untrustedfd(fileno(fa))};
    look lb{openedstamp(fb), untrustedfd(fileno(fb))};
    int view = decide(la, lb);
    for (int k = 1; view == VIEW_TWO && k >= 0; --k)
        if (!unchanged(k ? b : a, k ? fb : fa)) {
            *which = k;
            view = VIEW_CHANGED;
        }
    return view;
}

} // namespace dos
