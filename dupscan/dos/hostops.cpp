// The default table of host operations: thin wrappers over POSIX.
#include "dupscan/dos/hostops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace dos {
namespace {

// Fills a table of function pointers with host calls and keeps a changeable copy, which host()
// hands out by reference and host_reset() overwrites with the constant one. Functions whose type
// fits go in directly; variadic ones such as open and fcntl need a wrapper with a fixed signature.
int hopen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int hopenat(int dirfd, const char* path, int flags, mode_t mode) {
    return ::openat(dirfd, path, flags, mode);
}
int hfcntl(int fd, int cmd, int arg) {
    return ::fcntl(fd, cmd, arg);
}
int hopenat2(int dirfd, const char* path, int flags, uint64_t resolve) {
#ifdef SYS_openat2
    struct open_how how = {};
    // Converting through unsigned stops a negative flags value from sign-extending into the upper
    // half of the 64-bit field, where openat2 would reject the unknown bits.
    how.flags = uint64_t(unsigned(flags));
    how.resolve = resolve;
    return int(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
#else
    (void)dirfd, (void)path, (void)flags, (void)resolve;
    errno = ENOSYS;
    return -1;
#endif
}
const char* hgetenv(const char* name) {
    return ::getenv(name);
}

// MemAvailable from /proc/meminfo; the free and buffer figures of
// sysinfo(2) when that file cannot be read.
uint64_t hmemavail() {
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[128];
        unsigned long long kb = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
        std::fclose(f);
        if (found)
            return kb * 1024;
    }
    struct sysinfo si;
    if (::sysinfo(&si) != 0)
        return 0;
    // The counts are in units of mem_unit bytes: 1000 free and 200 buffer units of 4096 bytes give
    // 4915200. Widening first keeps the sum and product in 64 bits.
    return (uint64_t(si.freeram) + si.bufferram) * si.mem_unit;
}

// Entries are matched by position, so their order must follow the fields of hostops.
const hostops defaults = {
    hopen,       ::close,   ::read,     ::write,     ::lseek,     ::ftruncate,  ::fstat,
    hfcntl,      ::lstat,   ::fstatat,  ::unlink,    ::opendir,   ::readdir,    ::closedir,
    ::statvfs,   ::getcwd,  ::realpath, hgetenv,     std::malloc, std::realloc, std::free,
    hmemavail,   ::poll,    ::isatty,   ::tcgetattr, ::tcsetattr, ::flock,      ::fstatfs,
    ::tcgetpgrp, ::getpgrp, hopenat2,   ::fdopendir, hopenat,
};

hostops live = defaults;

} // namespace

hostops& host() {
    return live;
}
void host_reset() {
    live = defaults;
}

} // namespace dos
