// The table of host operations behind the DOS services layer.
//
// Every call this layer makes to the host goes through host(), one table of
// function pointers that starts out holding the host's own functions. A test
// replaces an entry to make that call fail, or to watch it, and puts the
// table back with host_reset(). Code outside this layer includes this header
// only in tests.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <termios.h>

namespace dos {

struct hostops {
    int (*open)(const char* path, int flags, mode_t mode); // open(2)
    int (*close)(int fd);                                  // close(2)
    ssize_t (*read)(int fd, void* buf, size_t n);          // read(2)
    ssize_t (*write)(int fd, const void* buf, size_t n);   // write(2)
    off_t (*lseek)(int fd, off_t off, int whence);         // lseek(2)
    int (*ftruncate)(int fd, off_t size);                  // ftruncate(2)
    int (*fstat)(int fd, struct stat* st);                 // fstat(2)
    int (*fcntl)(int fd, int cmd, int arg);                // fcntl(2), int argument
    int (*lstat)(const char* path, struct stat* st);       // lstat(2)
    int (*fstatat)(int dirfd, const char* name, struct stat* st, int flags); // fstatat(2)
    int (*unlink)(const char* path);                                         // unlink(2)
    DIR* (*opendir)(const char* path);                                       // opendir(3)
    struct dirent* (*readdir)(DIR* d);                                       // readdir(3)
    int (*closedir)(DIR* d);                                                 // closedir(3)
    int (*statvfs)(const char* path, struct statvfs* st);                    // statvfs(3)
    char* (*getcwd)(char* buf, size_t size);                                 // getcwd(3)
    char* (*realpath)(const char* path, char* resolved);                     // realpath(3)
    const char* (*getenv)(const char* name);                                 // getenv(3)
    void* (*malloc)(size_t n);                                               // malloc(3)
    void* (*realloc)(void* p, size_t n);                                     // realloc(3)
    void (*free)(void* p);                                                   // free(3)
    uint64_t (*memavail)();                                      // available host memory
    int (*poll)(struct pollfd* fds, nfds_t n, int timeout);      // poll(2)
    int (*isatty)(int fd);                                       // isatty(3)
    int (*tcgetattr)(int fd, struct termios* t);                 // tcgetattr(3)
    int (*tcsetattr)(int fd, int when, const struct termios* t); // tcsetattr(3)
    int (*flock)(int fd, int op);                                // flock(2)
    int (*fstatfs)(int fd, struct statfs* st);                   // fstatfs(2)
    pid_t (*tcgetpgrp)(int fd);                                  // tcgetpgrp(3)
    pid_t (*getpgrp)();                                          // getpgrp(2)
    // openat2(2) with only the open flags and the RESOLVE_* bits; -1 and
    // ENOSYS where the host has no such call
    int (*openat2)(int dirfd, const char* path, int flags, uint64_t resolve);
    DIR* (*fdopendir)(int fd);                                          // fdopendir(3)
    int (*openat)(int dirfd, const char* path, int flags, mode_t mode); // openat(2)
};

hostops& host();   // the live table
void host_reset(); // every entry back to the host's own function

} // namespace dos
