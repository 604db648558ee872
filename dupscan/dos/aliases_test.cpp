// Tests of the second look before a deletion: what the open files of two
// paths say, with their status and file system type faked per file.
#include "dupscan/dos/treefixture_test.h"

#include <sys/statfs.h>

namespace {

using namespace dos;

// What the fakes report for the files named "a" and "b".
struct shown {
    dev_t dev;
    ino_t ino;
    off_t size;
    time_t mtime;
    unsigned long fstype;
};
shown faked[2];

const unsigned long EXT4 = 0xEF53, OVERLAY = 0x794C7630, FUSE = 0x65735546, NFS = 0x6969;

// Which of the two test files fd is open on; -1 another.
int which(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return -1;
    target[n] = 0;
    std::string t = target;
    if (t.size() < 2 || t[t.size() - 2] != '/')
        return -1;
    return t.back() == 'a' ? 0 : t.back() == 'b' ? 1 : -1;
}

int fakefstat(int fd, struct stat* st) {
    int r = ::fstat(fd, st);
    int k = which(fd);
    if (r == 0 && k >= 0) {
        st->st_dev = faked[k].dev;
        st->st_ino = faked[k].ino;
        st->st_size = faked[k].size;
        st->st_mtim = {faked[k].mtime, 0};
    }
    return r;
}

int fakefstatfs(int fd, struct statfs* st) {
    int r = ::fstatfs(fd, st);
    int k = which(fd);
    if (r == 0 && k >= 0)
        st->f_type = long(faked[k].fstype);
    return r;
}

class aliases : public dostree {};

TEST_F(aliases, WhatTheOpenFilesSay) {
    mkfile("a", "same");
    mkfile("b", "same");
    struct {
        const char* what;
        shown a, b;
        int view;
    } cases[] = {
        {"one file", {1, 7, 4, 100, EXT4}, {1, 7, 4, 100, EXT4}, VIEW_SAME},
        {"two files on one device", {1, 7, 4, 100, EXT4}, {1, 8, 4, 100, EXT4}, VIEW_TWO},
        {"two files in one overlay", {2, 7, 4, 100, OVERLAY}, {2, 8, 4, 100, OVERLAY}, VIEW_TWO},
        {"same stamp on two devices", {1, 7, 4, 100, EXT4}, {2, 7, 4, 100, EXT4}, VIEW_MAYBE},
        {"other inode on two devices", {1, 7, 4, 100, EXT4}, {2, 8, 4, 100, EXT4}, VIEW_TWO},
        {"other length on two devices", {1, 7, 4, 100, EXT4}, {2, 7, 5, 100, EXT4}, VIEW_TWO},
        {"other time on two devices", {1, 7, 4, 100, EXT4}, {2, 7, 4, 101, EXT4}, VIEW_TWO},
        {"overlay view", {1, 7, 4, 100, EXT4}, {2, 9, 4, 100, OVERLAY}, VIEW_MAYBE},
        {"FUSE view", {1, 7, 4, 100, FUSE}, {2, 9, 4, 100, EXT4}, VIEW_MAYBE},
        {"network view", {1, 7, 4, 100, EXT4}, {2, 9, 4, 100, NFS}, VIEW_MAYBE},
    };
    host().fstat = fakefstat;
    host().fstatfs = fakefstatfs;
    for (auto& c : cases) {
        faked[0] = c.a;
        faked[1] = c.b;
        EXPECT_EQ(twofiles("C:\\a", "C:\\b"), c.view) << c.what;
        EXPECT_EQ(twofiles("C:\\b", "C:\\a"), c.view) << c.what;
    }
}

// A path that cannot be opened as a file leaves the decision to the
// deletion; a file system whose type cannot be asked is not trusted.
TEST_F(aliases, FilesThatCannotBeLookedAt) {
    mkfile("a", "same");
    mkfile("b", "same");
    mkdir("d");
    EXPECT_EQ(twofiles("C:\\a", "C:\\missing"), -1);
    EXPECT_EQ(twofiles("C:\\d", "C:\\a"), -1);
    EXPECT_EQ(twofiles("C:\\a", "C:\\b"), VIEW_TWO);
    faked[0] = {1, 7, 4, 100, EXT4};
    faked[1] = {2, 8, 4, 100, EXT4};
    host().fstat = fakefstat;
    host().fstatfs = [](int, struct statfs*) { return errno = EIO, -1; };
    EXPECT_EQ(twofiles("C:\\a", "C:\\b"), VIEW_MAYBE);
}

} // namespace
