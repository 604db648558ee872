// Test fixture: a fresh scratch directory mapped as drive D and made the
// working directory, so D: is the current drive and pools that use the
// current directory put their files there; alloc takes a block that the
// test needs granted.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "dupscan/dos/drives.h"
#include "dupscan/dos/hostops.h"
#include "dupscan/pools/pool.h"

// A block file's name: format (one %ld) filled with id.
inline std::string blockname(const char* format, long id) {
    char name[32];
    std::snprintf(name, sizeof name, format, id);
    return name;
}

class ScratchDrive : public ::testing::Test {
protected:
    std::filesystem::path dir;    // the scratch directory, drive D
    std::filesystem::path oldcwd; // working directory before the test

    void SetUp() override {
        namespace fs = std::filesystem;
        dir = fs::temp_directory_path() /
              (std::string("pools_") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               std::to_string(std::random_device{}()));
        fs::remove_all(dir);
        fs::create_directories(dir / "sub");
        oldcwd = fs::current_path();
        fs::current_path(dir);
        setenv("DUPSCAN_DRIVES", ("C=/;D=" + dir.string()).c_str(), 1);
        dos::reset();
    }
    void TearDown() override {
        dos::host_reset();
        std::filesystem::current_path(oldcwd);
        unsetenv("DUPSCAN_DRIVES");
        dos::reset();
        std::filesystem::remove_all(dir);
    }

    // A block of size bytes from pool; a refusal fails the test.
    POOLBUF alloc(Pool& pool, POOLSIZE size) {
        POOLBUF mb;
        mb.size = size;
        EXPECT_EQ(pool.Alloc(mb), 0) << int(pool.Error());
        return mb;
    }

    bool exists(const std::string& name) { return std::filesystem::exists(dir / name); }
    int64_t filesize(const std::string& name) {
        return int64_t(std::filesystem::file_size(dir / name));
    }
};
