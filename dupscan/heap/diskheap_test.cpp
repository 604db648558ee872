// Tests of the disk-file heap over real files in a scratch directory: the
// file's creation, length and contents, its removal, failures of the file,
// and a random run checking that the file alone (not only the header
// cache) holds a consistent heap.
#include "dupscan/heap/diskheap.h"

#include "dupscan/dos/dos.h"
#include "dupscan/heap/heapfixture_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

typedef heapprobe<diskheap> diskprobe;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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
    ASSERT_EQ(h.Error(), HEAPERR_NONE);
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

// An existing file of the name is cut and used only when it is empty or a
// heap file left behind; any other file stays as it was, also after the
// heap is gone.
TEST_F(DiskHeap, CreateCutsExistingFileOnlyWhenItIsAHeapFile) {
    const std::string ident("DUPSCAN COREHEAP\0", 17);
    struct {
        std::string content;
        bool readonly;
        int failure; // 0: taken over and cut
    } cases[] = {
        {"", false, 0},
        {ident + "old blocks", false, 0},
        {ident, false, 0},
        {"old contents", false, EEXIST},
        {ident.substr(0, 16), false, EEXIST},
        {"x" + ident, false, EEXIST},
        {"", true, EACCES},
    };
    for (auto& c : cases) {
        std::ofstream(file, std::ios::binary) << c.content;
        if (c.readonly)
            fs::permissions(file, fs::perms::owner_read);
        {
            diskprobe h(dospath.c_str());
            EXPECT_EQ(h.Error(), c.failure ? HEAPERR_STORE : HEAPERR_NONE) << c.content;
            EXPECT_EQ(h.Failure(), c.failure) << c.content;
            if (c.failure == 0) {
                EXPECT_EQ(filesize(), 0) << c.content;
            } else {
                EXPECT_EQ(h.alloc(100), 0) << c.content;
            }
        }
        EXPECT_EQ(fs::exists(file), c.failure != 0) << c.content;
        if (c.failure != 0) {
            EXPECT_EQ(contents(file), c.content) << c.content;
        }
        std::error_code ec;
        fs::permissions(file, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove(file, ec);
    }
}

// Runs body in a child process and returns its exit code.
template <class F> int inchild(F body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 255;
}

// A heap file held by one process is not touched by another: the second
// heap fails with the reason, and the first keeps a sound heap and its
// file. Once the holder is gone a new heap takes the name over.
TEST_F(DiskHeap, SecondProcessLeavesAHeldFileAlone) {
    const int busy = 10, used = 11;
    auto tryheap = [&] {
        diskprobe other(dospath.c_str());
        return other.Error() == HEAPERR_STORE && other.Failure() == EWOULDBLOCK ? busy : used;
    };
    {
        diskprobe h(dospath.c_str());
        coreptr a = h.alloc(3000);
        coreptr b = h.alloc(500);
        int64_t length = filesize();
        EXPECT_EQ(inchild(tryheap), busy);
        EXPECT_EQ(filesize(), length);
        EXPECT_EQ(h.heapcheck(), 2);
        EXPECT_EQ(filecheck(h, file), 2);
        h.free(a);
        h.free(b);
    }
    EXPECT_FALSE(fs::exists(file));
    std::ofstream(file, std::ios::binary) << std::string("DUPSCAN COREHEAP\0left", 21);
    EXPECT_EQ(inchild(tryheap), used);
    EXPECT_FALSE(fs::exists(file));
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
            EXPECT_EQ(h.Error(), HEAPERR_STORE) << c.name;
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
    EXPECT_EQ(h.Error(), HEAPERR_STORE);
    EXPECT_EQ(h.read(a + 90, buf, 20), 0); // runs past the end of the file
    dos::inject_criterr(EIO, 0);
    EXPECT_EQ(h.read(a, buf, 100), a + 100); // the error stays
    EXPECT_EQ(h.Error(), HEAPERR_STORE);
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

TEST_F(DiskHeap, RandomRunKeepsFileInStep) {
    diskprobe h(dospath.c_str());
    stressheap(h, 7, 800, [&] { return filesize(); });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(h.Error(), HEAPERR_NONE);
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
