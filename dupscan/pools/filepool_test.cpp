// The file pool: open block files, names, handles in the id, error bytes.
#include "dupscan/pools/filepool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "dupscan/pools/scratchdrive_test.h"

namespace {

// Runs the file pool on a scratch drive and checks both what the calls return and which files they
// leave there. FileProbe reaches the protected name counter, so a test can choose the number of
// the next file; the counter is static and carries over between pools. Two tests replace host
// calls to imitate a nearly full disk and a delete that fails.
struct FileProbe : FilePool {
    static void setnext(int32_t v) { _nextid = v; }
};

std::string fname(long id) {
    return blockname("F%07ld.$$$", id);
}

using FilePoolTest = ScratchDrive;

TEST_F(FilePoolTest, BlocksAreOpenEmptyFilesNamedFromTheLow16Bits) {
    // The value needs more than 16 bits, so the name shows that the upper part is dropped: 0x2345
    // is 9029.
    FileProbe::setnext(0x12345);
    FilePool pool;
    EXPECT_STREQ(pool.Name(), "FILE");
    EXPECT_EQ(pool.Type(), 'f');
    EXPECT_EQ(pool.Disk(), 'D');
    POOLBUF mb = alloc(pool, 1000);
    EXPECT_EQ(mb.pid & 0xFFFF, 0x2345);
    EXPECT_GT(mb.pid >> 16, 2); // an open handle
    EXPECT_EQ(filesize(fname(0x2345)), 0);

    unsigned char buf[8];
    // The pattern shows afterwards whether Read touched the buffer.
    std::memset(buf, 0x5A, sizeof buf);
    ASSERT_EQ(pool.Read(buf, 500, 8, mb), 0); // never written
    EXPECT_EQ(buf[0], 0x5A);
    EXPECT_EQ(buf[7], 0x5A);
    unsigned char one = 3;
    // One byte at offset 999 stretches the empty file to 1000 bytes, and the gap before it reads
    // as zeros.
    ASSERT_EQ(pool.Write(&one, 999, 1, mb), 0);
    EXPECT_EQ(filesize(fname(0x2345)), 1000);
    ASSERT_EQ(pool.Read(buf, 996, 4, mb), 0);
    EXPECT_EQ(buf[3], 3);
    EXPECT_EQ(buf[0], 0);

    ASSERT_EQ(pool.Free(mb), 0);
    EXPECT_FALSE(exists(fname(0x2345)));
    EXPECT_EQ(pool.Free(mb), -1);
    EXPECT_EQ(pool.Used(), 0u);
}

TEST_F(FilePoolTest, ErrorBytes) {
    FilePool pool;
    POOLBUF mb = alloc(pool, 100);
    unsigned char b[2] = {};
    POOLBUF none;
    // The result and error byte of one call, taken right after it.
    auto outcome = [&](int result) { return std::pair<int, int>(result, pool.Error()); };
    struct row {
        const char* what;
        std::pair<int, int> got;
        int error;
    };
    // Braced initializers run in order, so each row keeps its own error byte before the next call
    // can change it.
    const row rows[] = {
        {"past the end", outcome(pool.Write(b, 100, 1, mb)), POOLERR_RANGE},
        {"null buffer", outcome(pool.Write(nullptr, 0, 1, mb)), POOLERR_NOBUFFER},
        {"null read buffer", outcome(pool.Read(nullptr, 0, 1, mb)), POOLERR_NOBUFFER},
        {"empty handle", outcome(pool.Read(b, 0, 1, none)), POOLERR_NOBLOCK},
    };
    for (const row& t : rows) {
        EXPECT_EQ(t.got.first, -1) << t.what;
        EXPECT_EQ(t.got.second, t.error) << t.what;
    }
    FilePool missing("D:\\NOSUCH", 2147483647, 1, 2147483647);
    POOLBUF other;
    other.size = 10;
    EXPECT_EQ(missing.Alloc(other), -1);
    EXPECT_EQ(missing.Error(), POOLERR_CREATE);
    // One character over the longest directory text of 66.
    std::string toolong(67, 'A');
    EXPECT_EQ(FilePool(toolong.c_str(), 2147483647, 1, 2147483647).Error(), POOLERR_CREATE);
    pool.Free(mb);
}

TEST_F(FilePoolTest, RefusesBlocksTheDiskCannotHoldWithErrorZero) {
    FileProbe::setnext(40);
    FilePool pool;
    ASSERT_GT(pool.MaxSum(), 1000u); // the free space at install
    // Replaced only after the install, so MaxSum() stays high and the refusal comes from Alloc's
    // own look at the drive.
    dos::host().statvfs = [](const char*, struct statvfs* vs) {
        std::memset(vs, 0, sizeof *vs);
        vs->f_frsize = 512;
        vs->f_blocks = 1000;
        vs->f_bavail = 1; // 512 bytes free
        return 0;
    };
    POOLBUF mb;
    mb.size = 1000;
    EXPECT_EQ(pool.Alloc(mb), -1);
    EXPECT_EQ(pool.Error(), POOLERR_NONE);
    EXPECT_EQ(mb.pid, -1);
    EXPECT_TRUE(exists(fname(40))); // left behind, its name used again
    mb.size = 500;
    ASSERT_EQ(pool.Alloc(mb), 0);
    EXPECT_EQ(mb.pid & 0xFFFF, 40);
    EXPECT_EQ(pool.Avail(), 512u); // the free bytes now, below MaxSum()
    pool.Free(mb);
}

TEST_F(FilePoolTest, NamesOfHeldBlocksAreSkippedWhenTheCounterComesRound) {
    FileProbe::setnext(65530);
    FilePool pool;
    POOLBUF held = alloc(pool, 10);
    unsigned char mark = 0x77;
    ASSERT_EQ(pool.Write(&mark, 0, 1, held), 0);
    // 65530 + 65536 has the low 16 bits 65530 again, which the held block still has, so Alloc
    // moves on to 65531.
    FileProbe::setnext(65530 + 65536);
    POOLBUF next = alloc(pool, 10);
    EXPECT_EQ(next.pid & 0xFFFF, 65531);
    unsigned char zero = 0;
    ASSERT_EQ(pool.Write(&zero, 0, 1, next), 0);
    unsigned char got = 0;
    // The mark survives only if the zero went to a different file.
    ASSERT_EQ(pool.Read(&got, 0, 1, held), 0);
    EXPECT_EQ(got, 0x77);
    EXPECT_EQ(pool.Free(next), 0);
    EXPECT_TRUE(exists(fname(65530)));
    EXPECT_EQ(pool.Free(held), 0);
}

TEST_F(FilePoolTest, AFailedDeleteKeepsTheBlockWhole) {
    FilePool pool;
    POOLBUF mb = alloc(pool, 10);
    unsigned char mark = 9, got = 0;
    ASSERT_EQ(pool.Write(&mark, 5, 1, mb), 0);
    dos::host().unlink = [](const char*) { return errno = EBUSY, -1; };
    EXPECT_EQ(pool.Free(mb), -1);
    EXPECT_EQ(pool.Error(), POOLERR_DELETE);
    // Free closes the handle only after a successful delete, so the block can still be read.
    ASSERT_EQ(pool.Read(&got, 5, 1, mb), 0);
    EXPECT_EQ(got, 9);
    // Brings the real unlink back, so that the second Free can succeed.
    dos::host_reset();
    EXPECT_EQ(pool.Free(mb), 0);
}

} // namespace
