// Tests of the disk-file heap over real files in a scratch directory: the
// file's creation, length and contents, its removal, failures of the file,
// and a random run checking that the file alone (not only the header
// cache) holds a consistent heap.
#include "dupscan/heap/diskheap.h"

#include "dupscan/dos/dos.h"
#include "dupscan/heap/heaptest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

typedef heapprobe<diskheap> diskprobe;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DiskHeap : public ::testing::Test {
protected:
    fs::path dir;  // scratch directory of this test
    fs::path file; // host path of the heap file
    std::string dospath;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("diskheap_test_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(std::random_device{}()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "GROWPOOL.$$$";
        dospath = dosname(file);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The DOS path of a host path with the default drive C = /.
    static std::string dosname(const fs::path& host) { return "C:" + host.string(); }

    int64_t filesize() { return int64_t(fs::file_size(file)); }
};

TEST_F(DiskHeap, FileLengthFollowsBreak) {
    diskprobe h(dospath.c_str());
    ASSERT_EQ(h.Error(), 0);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(filesize(), 0);

    coreptr a = h.alloc(100);
    EXPECT_EQ(a, 26);
    EXPECT_EQ(filesize(), 18 + 108);
    std::string bytes = contents(file);
    EXPECT_EQ(bytes.substr(0, 17), std::string("DUPSCAN COREHEAP\0", 17));
    EXPECT_EQ(bytes.substr(18, 4), std::string("\x6d\x00\x00\x00", 4)); // 108 | used

    coreptr b = h.alloc(101);
    EXPECT_EQ(h.bsize(b - 8), 111);
    EXPECT_EQ(filesize(), 18 + 108 + 110);
    h.free(b);
    EXPECT_EQ(filesize(), 18 + 108);
    h.free(a);
    EXPECT_EQ(filesize(), 18);
    EXPECT_EQ(h.heapcheck(), 1);
}

TEST_F(DiskHeap, CreateCutsExistingFile) {
    std::ofstream(file) << "old contents";
    diskprobe h(dospath.c_str());
    EXPECT_EQ(h.Error(), 0);
    EXPECT_EQ(filesize(), 0);
}

TEST_F(DiskHeap, DestructionDeletesFile) {
    {
        diskprobe h(dospath.c_str());
        h.alloc(500);
        ASSERT_TRUE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(DiskHeap, CleanupRegistryRemovesFile) {
    diskprobe h(dospath.c_str());
    ASSERT_TRUE(fs::exists(file));
    dos::cleanup_run(); // what a signal does
    EXPECT_FALSE(fs::exists(file));
}

// Heaps that cannot have their file: every alloc fails, and nothing is
// left behind or touched.
TEST_F(DiskHeap, UnusableFileFailsEveryAlloc) {
    fs::path target = dir / "target";
    std::ofstream(target) << "keep me";
    fs::create_symlink(target, file);
    struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing directory", dosname(dir / "missing" / "GROWPOOL.$$$")},
        {"symbolic link", dospath},
        {"name too long", dosname(dir / std::string(200, 'x'))},
    };
    for (auto& c : cases) {
        {
            diskprobe h(c.path.c_str());
            EXPECT_EQ(h.Error(), 1) << c.name;
            for (int32_t size : {1, 100, 16256, 100000})
                EXPECT_EQ(h.alloc(size), 0) << c.name << " " << size;
            unsigned char b[4];
            EXPECT_EQ(h.read(0, b, 4), 0) << c.name;
            EXPECT_EQ(h.write(0, b, 4), 0) << c.name;
        }
        EXPECT_FALSE(fs::exists(dir / "missing")) << c.name;
        EXPECT_TRUE(fs::is_symlink(file)) << c.name;
        EXPECT_EQ(contents(target), "keep me") << c.name;
    }
}

TEST_F(DiskHeap, FailedFileAccessSetsError) {
    diskprobe h(dospath.c_str());
    coreptr a = h.alloc(100);
    unsigned char buf[100] = {};
    dos::inject_criterr(EIO, 1);
    EXPECT_EQ(h.write(a, buf, 100), 0);
    EXPECT_EQ(h.Error(), 1);
    EXPECT_EQ(h.read(a + 90, buf, 20), 0); // runs past the end of the file
    dos::inject_criterr(EIO, 0);
    EXPECT_EQ(h.read(a, buf, 100), a + 100); // the error stays
    EXPECT_EQ(h.Error(), 1);
}

TEST_F(DiskHeap, FileThatCannotGrowRefusesAlloc) {
    diskprobe h(dospath.c_str());
    coreptr a = h.alloc(100);
    dos::inject_criterr(EIO, 1);
    EXPECT_EQ(h.alloc(5000), 0);
    dos::inject_criterr(EIO, 0);
    EXPECT_EQ(h.last, a - 8);
    EXPECT_EQ(h.heapcheck(), 2);
    EXPECT_EQ(filesize(), h.brklvl);
}

// The heap as the file holds it, read without the header cache.
int filecheck(diskprobe& h, const fs::path& file) {
    memheap m;
    std::string bytes = contents(file);
    m.bytes.assign(bytes.begin(), bytes.end());
    m.brklvl = h.brklvl;
    m.first = h.first;
    m.last = h.last;
    m.rover = h.rover;
    return m.heapcheck();
}

TEST_F(DiskHeap, RandomRunKeepsFileInStep) {
    diskprobe h(dospath.c_str());
    stressheap(h, 7, 800, [&] { return filesize(); });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(h.Error(), 0);
}

TEST_F(DiskHeap, FileAloneHoldsConsistentHeap) {
    diskprobe h(dospath.c_str());
    std::vector<coreptr> live;
    std::mt19937 rnd(11);
    for (int step = 0; step < 600; ++step) {
        if (live.empty() || rnd() % 3 != 0) {
            live.push_back(h.alloc(1 + rnd() % 3000));
        } else {
            size_t i = rnd() % live.size();
            h.free(live[i]);
            live.erase(live.begin() + long(i));
        }
        if (step % 50 == 0) {
            ASSERT_EQ(filecheck(h, file), h.heapcheck()) << "step " << step;
        }
    }
}

} // namespace
