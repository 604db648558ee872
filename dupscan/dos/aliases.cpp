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
    struct stat st;
    bool untrusted; // on a file system of UNTRUSTED
};

bool untrusted(unsigned long type) {
    for (unsigned long t : UNTRUSTED)
        if (t == type)
            return true;
    return false;
}

// Opens path and looks at the open file; false when it cannot be opened.
bool lookat(const char* path, look& l) {
    std::string hp;
    int drive;
    if (hostpath(path, hp, &drive) != 0)
        return false;
    int fd = internal::openhost(hp, drive, O_RDONLY, 0, false, &l.st);
    if (fd < 0)
        return false;
    struct statfs fs;
    l.untrusted = host().fstatfs(fd, &fs) != 0 || untrusted((unsigned long)(fs.f_type));
    close(fd);
    return true;
}

bool samestamp(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

int twofiles(const char* a, const char* b) {
    look la, lb;
    if (!lookat(a, la) || !lookat(b, lb))
        return -1;
    if (la.st.st_dev == lb.st.st_dev)
        return la.st.st_ino == lb.st.st_ino ? VIEW_SAME : VIEW_TWO;
    if (samestamp(la.st, lb.st) || la.untrusted || lb.untrusted)
        return VIEW_MAYBE;
    return VIEW_TWO;
}

} // namespace dos
