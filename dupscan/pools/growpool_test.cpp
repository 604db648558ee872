// Tests of the growing disk pool: the shared heap file and its lifetime,
// the directory forms and their drives, block lengths in the file, the
// bounds and error bytes of Read and Write, and the heap assertion.
#include "dupscan/pools/growpool.h"

#include "dupscan/dos/dos.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

// Tests the growing pool on real files in a fresh scratch directory mapped as drive D. The tests
// work through the pool's calls and compare error bytes, counters and the length of the heap file.
// As the heap is static and shared by all pools, every test has to let its pools go before the
// next one starts. Where a test checks what the last destructor leaves behind, it ends the pool's
// life in an inner scope or with reset().
const char HEAPFILE[] = "GROWPOOL.$$$";

// Shows the directory part of the pool.
class growprobe : public GrowPool {
public:
    using GrowPool::GrowPool;
    // Cut at _tempdirlen because the pool that created the heap still has the file name behind its
    // directory.
    std::string tempdir() const { return std::string(_tempdir, size_t(_tempdirlen)); }
};

class GrowPoolTest : public ::testing::Test {
protected:
    fs::path dir;    // scratch directory, drive D
    fs::path oldcwd; // working directory before the test

    void SetUp() override {
        // The test's name and a random number keep runs at the same time out of each other's
        // directories.
        dir = fs::temp_directory_path() /
              (std::string("growpool_test_") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               std::to_string(std::random_device{}()));
        fs::remove_all(dir);
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        oldcwd = fs::current_path();
        // A pool given no directory uses the current one, so this puts its heap file on the
        // scratch drive.
        fs::current_path(dir);
        setenv("DUPSCAN_DRIVES", ("C=/;D=" + dir.string()).c_str(), 1);
        dos::reset();
    }
    void TearDown() override {
        // The working directory is left first, so that the process does not stand in a directory
        // being removed.
        fs::current_path(oldcwd);
        unsetenv("DUPSCAN_DRIVES");
        dos::reset();
        fs::remove_all(dir);
    }
    int64_t filesize(const fs::path& p) { return int64_t(fs::file_size(p)); }
};

TEST_F(GrowPoolTest, DefaultPoolMakesFileInCurrentDirectory) {
    {
        GrowPool pool;
        EXPECT_EQ(pool.Error(), POOLERR_NONE);
        EXPECT_STREQ(pool.Name(), "GROW");
        EXPECT_EQ(pool.Type(), 'g');
        EXPECT_EQ(pool.Disk(), 'D');
        EXPECT_TRUE(fs::exists(dir / HEAPFILE));
        POOLSIZE free = GrowPool_Avail('D');
        EXPECT_GT(free, 0u);
        EXPECT_EQ(pool.MaxSum(), std::min<POOLSIZE>(free, 2147483647));
        EXPECT_EQ(pool.Avail(), pool.MaxSum());
    }
    // The pool has gone with the scope above, and as the last one it took the heap and the file
    // with it.
    EXPECT_FALSE(fs::exists(dir / HEAPFILE));
    EXPECT_EQ(GrowPool::SharedHeap(), nullptr);
    EXPECT_EQ(GrowPool::Pools(), 0);
}

TEST_F(GrowPoolTest, PoolsShareOneFileUntilTheLastGoes) {
    auto first = std::make_unique<GrowPool>("D:\\a", 1u << 24, 1u, 1u << 20);
    auto second = std::make_unique<GrowPool>("D:\\b", 1u << 24, 1u, 1u << 20);
    EXPECT_EQ(first->Error(), POOLERR_NONE);
    EXPECT_EQ(second->Error(), POOLERR_NONE);
    fs::path file = dir / "a" / HEAPFILE;
    // The heap already existed in a when the second pool came, so nothing was created in b.
    EXPECT_FALSE(fs::exists(dir / "b" / HEAPFILE));

    POOLBUF x, y;
    x.size = y.size = 1000;
    ASSERT_EQ(first->Alloc(x), 0);
    ASSERT_EQ(second->Alloc(y), 0);
    // Each 1000-byte block takes 8 bytes more in the file, which has 18 bytes besides its blocks:
    // 2034 in all.
    EXPECT_EQ(filesize(file), 18 + 2 * 1008);
    unsigned char text[] = "kept in the shared file";
    ASSERT_EQ(second->Write(text, 100, sizeof text, y), 0);
    EXPECT_EQ(first->Free(x), 0);

    // The file lies in the first pool's directory but must outlive that pool, since the second
    // still counts as live and holds y.
    first.reset();
    EXPECT_TRUE(fs::exists(file));
    unsigned char back[sizeof text] = {};
    ASSERT_EQ(second->Read(back, 100, sizeof back, y), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(back), reinterpret_cast<char*>(text));
    EXPECT_EQ(second->Free(y), 0);

    second.reset();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(GrowPoolTest, DirectoryFormsAndTheirDrive) {
    struct {
        const char* tempdir;
        const char* dirpart; // as kept, with the backslash added
        fs::path file;       // where the heap file lands; empty: nowhere
        // Reported in upper case, even for a directory given as d:a.
        int disk;
    } cases[] = {
        {"D:", "D:", dir / HEAPFILE, 'D'},
        {"d:a", "d:a\\", dir / "a" / HEAPFILE, 'D'},
        {"a", "a\\", dir / "a" / HEAPFILE, 'D'},
        {"D:\\b\\", "D:\\b\\", dir / "b" / HEAPFILE, 'D'},
        {"", "", dir / HEAPFILE, 'D'},
        {"B:", "B:", fs::path(), 'B'}, // an unmapped drive: no space, no file
    };
    for (auto& c : cases) {
        {
            // Every case needs the heap to itself: one left from the case before would keep the
            // file in the old directory.
            growprobe pool(c.tempdir, 2147483647u, 1u, 2147483647u);
            EXPECT_EQ(pool.tempdir(), c.dirpart) << c.tempdir;
            EXPECT_EQ(pool.Disk(), c.disk) << c.tempdir;
            // For the unmapped drive both sides are 0.
            EXPECT_EQ(pool.MaxSum(), std::min<POOLSIZE>(GrowPool_Avail(c.disk), 2147483647u))
                << c.tempdir;
            if (c.file.empty()) {
                EXPECT_EQ(pool.Error(), POOLERR_CREATE) << c.tempdir;
                EXPECT_EQ(pool.MaxSum(), 0u) << c.tempdir;
            } else {
                EXPECT_EQ(pool.Error(), POOLERR_NONE) << c.tempdir;
                EXPECT_TRUE(fs::exists(c.file)) << c.tempdir;
            }
        }
        EXPECT_FALSE(!c.file.empty() && fs::exists(c.file)) << c.tempdir;
    }
}

TEST_F(GrowPoolTest, UnusableDirectoryFailsEveryAlloc) {
    // Three characters and 64 more make 67, one over MAXDIR.
    std::string longdir = "D:\\" + std::string(64, 'x'); // 67 characters
    // The directory really exists, so only the length of its text can make the install fail.
    fs::create_directories(dir / std::string(64, 'x'));
    const char* dirs[] = {"D:\\missing", longdir.c_str()};
    for (const char* d : dirs) {
        {
            GrowPool pool(d, 1u << 24, 1u, 1u << 20);
            EXPECT_EQ(pool.Error(), POOLERR_CREATE) << d;
            for (POOLSIZE size : {1u, 100u, 16256u}) {
                POOLBUF mb;
                mb.size = size;
                // With the overlong text Install returns before making a heap, so Alloc stops at
                // the null dh. With the missing directory a heap object exists but has no file to
                // give blocks from.
                EXPECT_EQ(pool.Alloc(mb), -1) << d;
                EXPECT_EQ(mb.pid, -1) << d;
            }
            EXPECT_EQ(pool.Buffers(), 0) << d;
        }
        EXPECT_FALSE(fs::exists(dir / "missing")) << d;
        EXPECT_FALSE(fs::exists(dir / std::string(64, 'x') / HEAPFILE)) << d;
        EXPECT_EQ(GrowPool::SharedHeap(), nullptr) << d;
    }
}

TEST_F(GrowPoolTest, PagesAreHeapBlocksOf16264Bytes) {
    GrowPool pool;
    POOLBUF a, b;
    a.size = b.size = 16256;
    ASSERT_EQ(pool.Alloc(a), 0);
    // A block of 16256 bytes takes 16264 in the file, again 8 more than its payload.
    EXPECT_EQ(filesize(dir / HEAPFILE), 18 + 16264);
    ASSERT_EQ(pool.Alloc(b), 0);
    EXPECT_EQ(filesize(dir / HEAPFILE), 18 + 2 * 16264);
    // The ids are byte offsets in the file, so neighbouring blocks differ by one whole block
    // length.
    EXPECT_EQ(b.pid - a.pid, 16264);
    EXPECT_EQ(pool.Used(), 2u * 16256);
    EXPECT_EQ(pool.Buffers(), 2);
    EXPECT_EQ(pool.Free(b), 0);
    EXPECT_EQ(b.pid, -1);
    // The freed block was the last in the file, so the file shrinks at once.
    EXPECT_EQ(filesize(dir / HEAPFILE), 18 + 16264);
    EXPECT_EQ(pool.Free(a), 0);
    EXPECT_EQ(pool.Used(), 0u);
    EXPECT_EQ(pool.Buffers(), 0);
}

TEST_F(GrowPoolTest, AdmissionRefusals) {
    GrowPool pool("", 1000u, 1u, 2000u);
    POOLBUF a, b;
    a.size = 600;
    ASSERT_EQ(pool.Alloc(a), 0);
    // With 600 of 1000 bytes held, 401 would make 1001 and is refused although a single block may
    // have 2000; 0 is below the smallest block; 400 fills the pool exactly. The last row also
    // shows that a success clears the error byte.
    struct {
        POOLSIZE size;
        int error;
    } cases[] = {{401, POOLERR_REFUSED}, {0, POOLERR_REFUSED}, {400, POOLERR_NONE}};
    for (auto c : cases) {
        b.size = c.size;
        EXPECT_EQ(pool.Alloc(b), c.error ? -1 : 0) << c.size;
        EXPECT_EQ(pool.Error(), c.error) << c.size;
    }
}

// Read and Write of a 100-byte block: the bounds, the handle and the
// buffer, and what a refused Write leaves in the file.
TEST_F(GrowPoolTest, ReadWriteBoundsAndErrors) {
    GrowPool pool;
    POOLBUF mb, none;
    mb.size = 100;
    none.size = 100;
    ASSERT_EQ(pool.Alloc(mb), 0);
    unsigned char buf[200] = {7};
    // In the wrapping row 0xFFFFFFF0 + 32 comes to 16 in 32 bits, which would seem to lie inside
    // the block if the sum were simply compared with 100.
    struct {
        const char* name;
        POOLPTR buf;
        POOLSIZE start;
        unsigned len;
        POOLBUF* handle;
        int error; // POOLERR_NONE = success
    } cases[] = {
        {"last byte", buf, 99, 1, &mb, POOLERR_NONE},
        {"whole block", buf, 0, 100, &mb, POOLERR_NONE},
        {"at the end", buf, 100, 1, &mb, POOLERR_RANGE},
        {"across the end", buf, 90, 20, &mb, POOLERR_RANGE},
        {"wrapping offset", buf, 0xFFFFFFF0u, 32, &mb, POOLERR_RANGE},
        {"no block", buf, 0, 1, &none, POOLERR_NOBLOCK},
        {"no buffer", nullptr, 0, 1, &mb, POOLERR_NOBUFFER},
    };
    std::ifstream::pos_type length = filesize(dir / HEAPFILE);
    for (auto& c : cases) {
        for (bool write : {false, true}) {
            std::ifstream in(dir / HEAPFILE, std::ios::binary);
            // The whole file is read before each call, so that a refused one can be shown to have
            // changed no byte of it.
            std::string before(std::istreambuf_iterator<char>(in), {});
            int r = write ? pool.Write(c.buf, c.start, c.len, *c.handle)
                          : pool.Read(c.buf, c.start, c.len, *c.handle);
            EXPECT_EQ(r, c.error ? -1 : 0) << c.name << (write ? " write" : " read");
            if (c.error) {
                EXPECT_EQ(pool.Error(), c.error) << c.name;
                std::ifstream again(dir / HEAPFILE, std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), before) << c.name;
            }
        }
    }
    // The accepted writes stay inside a block that already had its full length, so the file must
    // not have grown.
    EXPECT_EQ(filesize(dir / HEAPFILE), length);
}

TEST_F(GrowPoolTest, FreeOfEmptyHandleChangesNothing) {
    GrowPool pool;
    POOLBUF mb;
    mb.size = 100;
    ASSERT_EQ(pool.Alloc(mb), 0);
    POOLBUF none;
    // The empty handle gets the same length as the real block, so a wrong subtraction would show
    // as Used() falling to 0.
    none.size = 100;
    EXPECT_EQ(pool.Free(none), -1);
    EXPECT_EQ(pool.Used(), 100u);
    EXPECT_EQ(pool.Buffers(), 1);
    EXPECT_EQ(pool.Free(mb), 0);
    EXPECT_EQ(pool.Free(mb), -1); // the handle holds no block any more
    EXPECT_EQ(pool.Buffers(), 0);
}

TEST_F(GrowPoolTest, FailedFileAccessErrors) {
    GrowPool pool;
    POOLBUF mb;
    mb.size = 100;
    ASSERT_EQ(pool.Alloc(mb), 0);
    unsigned char buf[10] = {};
    dos::inject_criterr(EIO, 1);
    EXPECT_EQ(pool.Read(buf, 0, 10, mb), -1);
    EXPECT_EQ(pool.Error(), POOLERR_READ);
    // Armed again for the Write, which must report its own error byte although both calls share
    // Transfer.
    dos::inject_criterr(EIO, 1);
    EXPECT_EQ(pool.Write(buf, 0, 10, mb), -1);
    EXPECT_EQ(pool.Error(), POOLERR_WRITE);
    // Switched off before the pool goes, as its destructor still has to delete the heap and its
    // file.
    dos::inject_criterr(EIO, 0);
}

TEST_F(GrowPoolTest, DamagedHeapStopsProgram) {
    GrowPool pool;
    POOLBUF a, b;
    a.size = b.size = 100;
    ASSERT_EQ(pool.Alloc(a), 0);
    ASSERT_EQ(pool.Alloc(b), 0);
    unsigned char garbage[4] = {1, 0, 0, 0}; // b's back link no longer names a
    // Goes to the heap directly, because the pool's Write reaches only the bytes of a block and
    // these four lie just before the payload of b.
    GrowPool::SharedHeap()->write(b.pid - 4, garbage, 4);
    // EXPECT_DEATH runs the call in a child process, so the test itself survives the stop. Free
    // checks the whole heap, so damage at b is found although a is the block being freed. The
    // pattern leaves the line number open, so code may move in growpool.cpp.
    EXPECT_DEATH(pool.Free(a),
                 "Assertion failed: dh->heapcheck\\(\\) > 0, file GROWPOOL, line [0-9]+");
}

} // namespace
