// Test fixture base: a fresh host directory for each test, made under /tmp
// with a name that starts as the fixture asks, known by its real path (no
// link in it), and removed with everything in it afterwards, also where a
// test took rights away. It maps no drive and touches no DOS state; the
// fixtures built on it do.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

class hosttree : public ::testing::Test {
protected:
    std::string root; // the test's directory, by its real path

    explicit hosttree(const char* prefix) : _prefix(prefix) {}

    // A fixture that builds on this one returns at once when this failed
    // (HasFatalFailure).
    void SetUp() override {
        std::string tmpl = "/tmp/" + _prefix + "XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << tmpl;
        char real[PATH_MAX];
        ASSERT_NE(realpath(tmpl.c_str(), real), nullptr) << tmpl;
        root = real;
    }

    void TearDown() override { removetree(root); }

    // Removes path and all below it, giving back the rights a test took.
    static void removetree(const std::string& path) {
        namespace fs = std::filesystem;
        if (path.empty())
            return;
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto& e : fs::recursive_directory_iterator(path, ec))
            if (!e.is_symlink(ec))
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }

private:
    std::string _prefix; // what the directory's name starts with
};
