// Helpers shared by the families of the DOS services layer; not for callers
// outside dupscan/dos/.
//
// hostcall() runs one host call under the critical-error rules: it consumes
// an injected failure first, and on a critical failure asks the installed
// handler whether to run the call again.
#pragma once

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace dos {
struct filestamp;
}

namespace dos::internal {

filestamp stampof(const struct stat& st); // the stamp of a file of this status

void ensure_init(); // runs reset() once

// The injected host errno for a call that writes (or not), consumed; 0 when
// none applies.
int take_injection(bool writes);

// After a failure with host errno e of a call on drive (0 = A, -1 unknown):
// true when the handler answered retry; otherwise the failure is recorded
// and false comes back. An abort answer ends the program here.
bool critical_retry(int e, bool writes, int drive);

// Records a failure with an explicit DOS code.
void seterror(int hosterr, int doscode);

// Runs call() until it succeeds, fails plainly or the handler gives up.
// call returns a negative value on failure with errno set.
template <class F> auto hostcall(bool writes, int drive, F call) -> decltype(call()) {
    for (;;) {
        int e = take_injection(writes);
        if (e == 0) {
            errno = 0;
            auto r = call();
            if (r >= 0)
                return r;
            e = errno ? errno : EIO;
        }
        if (!critical_retry(e, writes, drive))
            return -1;
    }
}

// A DOS path split lexically: its drive (0 = A) and the components below
// the drive's root, with `.` and `..` applied. -1 (error recorded) for an
// unmapped drive.
int splitpath(const char* dospath, int& drive, std::vector<std::string>& comps);

// The host path of a drive's root plus components.
std::string joinpath(int drive, const std::vector<std::string>& comps);

// The host working directory as the drive table was built from it.
const std::string& workingdir();

// Opens the host path hp (on drive, -1 none) with these open flags: only a
// regular file, never through a link, read-only files refused for writes.
// st receives the open file's status when not null. The handle or -1.
int openhost(const std::string& hp, int drive, int flags, mode_t mode, bool writes,
             struct stat* st = nullptr);

// Registers a host path with the cleanup list (see console.h), or takes
// it off; 0 or -1. With id (a work file's status), the path is deleted
// only while it still leads to that file (device and inode).
int cleanup_addhost(const std::string& hp, const struct stat* id = nullptr);
int cleanup_removehost(const std::string& hp);

// The program's own work file (see workfile.h) with this identity is open.
bool isworkfile(dev_t dev, ino_t ino);

// Forgets every listing kept for a replay (findfile.h), after a deletion.
void forgetkeptlistings();

// Drive of an open handle (for the critical-error handler); -1 unknown.
void setfddrive(int fd, int drive);
int fddrive(int fd);

} // namespace dos::internal
