// The disk pool: block files, names, sizes and error bytes.
#include "dupscan/pools/diskpool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "dupscan/pools/scratchdrive_test.h"

namespace {

// Reads and sets the class-wide name counter.
struct DiskProbe : DiskPool {
    static int32_t next() { return _nextid; }
    // The counter is static and carries on from one pool to the next, so a test that expects
    // certain names has to set it first.
    static void setnext(int32_t v) { _nextid = v; }
};

std::string tname(long id) {
    // Repeats the pool's own name format, so id 7 gives T0000007.$$$; the two must be changed
    // together.
    return blockname("T%07ld.$$$", id);
}

using DiskPoolTest = ScratchDrive;

TEST_F(DiskPoolTest, BlocksAreFilesOfTheirSizeNamedFromTheCounter) {
    DiskProbe::setnext(0);
    DiskPool pool;
    EXPECT_STREQ(pool.Name(), "DISK");
    EXPECT_EQ(pool.Type(), 'd');
    POOLBUF a = alloc(pool, 1000);
    POOLBUF b = alloc(pool, 1);
    EXPECT_EQ(a.pid, 0);
    EXPECT_EQ(b.pid, 1);
    EXPECT_EQ(filesize(tname(0)), 1000);
    EXPECT_EQ(filesize(tname(1)), 1);
    // The sum of the requested sizes, 1000 + 1.
    EXPECT_EQ(pool.Used(), 1001u);
    EXPECT_EQ(pool.Buffers(), 2);
    ASSERT_EQ(pool.Free(a), 0);
    EXPECT_FALSE(exists(tname(0)));
    POOLBUF c = alloc(pool, 10);
    EXPECT_EQ(c.pid, 2); // a freed name is not used again
    pool.Free(b);
    pool.Free(c);
    EXPECT_EQ(pool.Used(), 0u);
}

TEST_F(DiskPoolTest, ReadAndWriteBoundsAndErrors) {
    DiskPool pool;
    POOLBUF mb = alloc(pool, 100);
    unsigned char b[4] = {1, 2, 3, 4}, in[4] = {};
    POOLBUF none;
    // Names the right pool but was never given a block, so only the missing block can cause the
    // refusal.
    none.pool = &pool;
    POOLBUF foreign = mb;
    DiskPool other;
    // Still carries the id of a live block; the pool is the only thing wrong with it.
    foreign.pool = &other;
    // The result and error byte of one call, taken right after it.
    auto outcome = [&](int result) { return std::pair<int, int>(result, pool.Error()); };
    struct row {
        const char* what;
        std::pair<int, int> got;
        int error;
    };
    // A braced list is evaluated from first to last, so each row stores its error byte before the
    // next call can change it. The row with both a null buffer and an empty handle shows that the
    // buffer is checked first.
    const row rows[] = {
        {"last byte", outcome(pool.Write(b, 99, 1, mb)), POOLERR_NONE},
        {"past the end", outcome(pool.Write(b, 100, 1, mb)), POOLERR_RANGE},
        {"read across the end", outcome(pool.Read(in, 98, 3, mb)), POOLERR_RANGE},
        {"null buffer", outcome(pool.Read(nullptr, 0, 1, mb)), POOLERR_NOBUFFER},
        {"null buffer on an empty handle", outcome(pool.Write(nullptr, 0, 1, none)),
         POOLERR_NOBUFFER},
        {"empty handle", outcome(pool.Read(in, 0, 1, none)), POOLERR_NOBLOCK},
        {"another pool's handle", outcome(pool.Read(in, 0, 1, foreign)), POOLERR_NOBLOCK},
    };
    for (const row& t : rows) {
        // Any error byte other than 0 must come with a result of -1.
        EXPECT_EQ(t.got.first, t.error ? -1 : 0) << t.what;
        EXPECT_EQ(t.got.second, t.error) << t.what;
    }
    ASSERT_EQ(pool.Write(b, 10, 4, mb), 0);
    ASSERT_EQ(pool.Read(in, 10, 4, mb), 0);
    // Offsets 10 to 13 were written, so the last byte read is b[3].
    EXPECT_EQ(in[3], 4);

    // Deleted behind the pool's back: the handle still passes the checks, so Read gets as far as
    // opening the file and fails there. Free then cannot delete it and keeps the block in the
    // count.
    std::filesystem::remove(dir / tname(mb.pid));
    EXPECT_EQ(pool.Read(in, 0, 1, mb), -1);
    EXPECT_EQ(pool.Error(), POOLERR_OPEN);
    EXPECT_EQ(pool.Free(mb), -1);
    EXPECT_EQ(pool.Error(), POOLERR_DELETE);
    EXPECT_EQ(pool.Buffers(), 1);
}

TEST_F(DiskPoolTest, HostFailuresGiveReadWriteAndCreateErrors) {
    DiskPool pool;
    POOLBUF mb = alloc(pool, 100);
    unsigned char b[2] = {};
    // The comma sets errno and then yields -1, like a failing system call. Only read and write are
    // replaced, so the file still opens and the error byte comes from the transfer itself.
    dos::host().read = [](int, void*, size_t) -> ssize_t { return errno = EBADF, -1; };
    dos::host().write = [](int, const void*, size_t) -> ssize_t { return errno = EBADF, -1; };
    EXPECT_EQ(pool.Read(b, 0, 2, mb), -1);
    EXPECT_EQ(pool.Error(), POOLERR_READ);
    EXPECT_EQ(pool.Write(b, 0, 2, mb), -1);
    EXPECT_EQ(pool.Error(), POOLERR_WRITE);
    POOLBUF more;
    more.size = 10;
    EXPECT_EQ(pool.Alloc(more), -1); // the last byte cannot be written
    EXPECT_EQ(pool.Error(), POOLERR_WRITE);
    EXPECT_EQ(more.pid, -1);
    dos::host_reset();
    pool.Free(mb);

    // Constructing the pool does not need the directory to exist; the failure shows when Alloc
    // tries to create a file in it.
    DiskPool missing("D:\\NOSUCH", 2147483647, 1, 2147483647);
    EXPECT_EQ(missing.Alloc(more), -1);
    EXPECT_EQ(missing.Error(), POOLERR_CREATE);
    EXPECT_EQ(more.pid, -1);
}

TEST_F(DiskPoolTest, DirectoryTexts) {
    // Both pools draw on the one counter, so the first block is 7 in one directory and the second
    // is 8 in the other.
    DiskProbe::setnext(7);
    DiskPool drive("D:", 2147483647, 1, 2147483647);
    DiskPool sub("D:\\SUB", 2147483647, 1, 2147483647);
    // Has to happen before the block is allocated from sub, which creates its file in SUB.
    std::filesystem::rename(dir / "sub", dir / "SUB");
    POOLBUF a = alloc(drive, 5);
    POOLBUF b = alloc(sub, 5);
    EXPECT_TRUE(exists(tname(7)));
    EXPECT_TRUE(exists("SUB/" + tname(8)));
    EXPECT_GT(drive.Avail(), 0u);
    drive.Free(a);
    sub.Free(b);

    // 66 characters is the longest directory text accepted, and 67 the first length refused.
    std::string longest(66, 'A'), toolong(67, 'A');
    EXPECT_EQ(DiskPool(longest.c_str(), 2147483647, 1, 2147483647).Error(), POOLERR_NONE);
    DiskPool refused(toolong.c_str(), 2147483647, 1, 2147483647);
    EXPECT_EQ(refused.Error(), POOLERR_CREATE);
    POOLBUF c;
    // Size 1 lies within the limits given to the constructor, so its refusal comes from the
    // rejected directory and not from the size.
    for (POOLSIZE size : {0u, 1u}) {
        c.size = size;
        EXPECT_EQ(refused.Alloc(c), -1);
        EXPECT_EQ(refused.Error(), POOLERR_REFUSED);
    }
    EXPECT_EQ(refused.Avail(), 0u);
}

} // namespace
