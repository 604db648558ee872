// LookAt and CompareViews: status and file system type of open files.
#include "memora/knowledge/fileviews.h"
#include "memora/knowledge/fileops.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// File system types (statfs f_type) whose inode numbers do not tell one
// file from its second view on another device.
const unsigned long kUntrustedTypes[] = {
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

bool SameStamp(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

bool IsUntrustedFileSystem(unsigned long nType) {
    for (unsigned long nUntrusted : kUntrustedTypes)
        if (nUntrusted == nType)
            return true;
    return false;
}

bool LookAt(int hFile, CFileLook& look) {
    if (GetFileOps().fstat(hFile, &look.st) != 0)
        return false;
    struct statfs fs;
    look.bUntrusted =
        GetFileOps().fstatfs(hFile, &fs) != 0 || IsUntrustedFileSystem((unsigned long)(fs.f_type));
    return true;
}

bool LookAtPath(const char* pszPath, CFileLook& look) {
    const int hFile = GetFileOps().openat(AT_FDCWD, pszPath, O_PATH | O_CLOEXEC, 0);
    if (hFile < 0)
        return false;
    const bool bLooked = LookAt(hFile, look);
    GetFileOps().close(hFile);
    return bLooked;
}

EFileView CompareViews(const CFileLook& a, const CFileLook& b) {
    if (a.st.st_dev == b.st.st_dev)
        return a.st.st_ino == b.st.st_ino ? EFileView::Same : EFileView::Two;
    if (SameStamp(a.st, b.st) || a.bUntrusted || b.bUntrusted)
        return EFileView::Maybe;
    return EFileView::Two;
}
