// Test fixture of the DOS services layer: a temporary host tree mapped as
// drive C (and more drives on request), with the working directory inside
// it. Every test starts from a fresh layer: default host operations, no
// critical-error handler, no injected failures.
#pragma once

#include "dupscan/dos/dos.h"
#include "dupscan/dos/hostops.h"
#include "dupscan/dos/hosttree_test.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

class dostree : public hosttree {
protected:
    dostree() : hosttree("dostree") {}

    // root is the host directory of drive C.
    void SetUp() override {
        hosttree::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(getcwd(_oldcwd, sizeof _oldcwd), nullptr);
        const char* drives = getenv("DUPSCAN_DRIVES");
        _hadenv = drives != nullptr;
        if (_hadenv)
            _oldenv = drives;
        map("C=" + root, root);
    }

    void TearDown() override {
        dos::host_reset();
        dos::harderr(nullptr);
        dos::inject_criterr(0, 0);
        dos::forgetlistings();
        EXPECT_EQ(chdir(_oldcwd), 0);
        if (_hadenv)
            setenv("DUPSCAN_DRIVES", _oldenv.c_str(), 1);
        else
            unsetenv("DUPSCAN_DRIVES");
        dos::reset();
        hosttree::TearDown();
    }

    // Sets DUPSCAN_DRIVES (null unsets it), moves into cwd and re-reads both.
    void map(const std::string& drives, const std::string& cwd, bool set = true) {
        if (set)
            setenv("DUPSCAN_DRIVES", drives.c_str(), 1);
        else
            unsetenv("DUPSCAN_DRIVES");
        ASSERT_EQ(chdir(cwd.c_str()), 0) << cwd;
        dos::host_reset();
        dos::harderr(nullptr);
        dos::inject_criterr(0, 0);
        dos::reset();
    }

    std::string at(const std::string& rel) const { return root + "/" + rel; }

    void mkfile(const std::string& rel, const std::string& text = "", mode_t mode = 0644) {
        int fd = ::open(at(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << rel;
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
        ASSERT_EQ(chmod(at(rel).c_str(), mode), 0);
    }

    void mkdir(const std::string& rel) { ASSERT_EQ(::mkdir(at(rel).c_str(), 0755), 0) << rel; }

    bool exists(const std::string& rel) const {
        struct stat st;
        return lstat(at(rel).c_str(), &st) == 0;
    }

    std::string content(const std::string& rel) const {
        std::string text;
        int fd = ::open(at(rel).c_str(), O_RDONLY);
        char buf[256];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, n);
        if (fd >= 0)
            ::close(fd);
        return text;
    }

    // Names that findfirst/findnext hand out for a path and mask.
    static std::vector<std::string> list(const char* path, int attrib) {
        std::vector<std::string> names;
        dos::ffblk blk;
        for (int r = dos::findfirst(path, &blk, attrib); r == 0; r = dos::findnext(&blk))
            names.push_back(blk.ff_name);
        return names;
    }

private:
    char _oldcwd[PATH_MAX];
    bool _hadenv = false;
    std::string _oldenv;
};
