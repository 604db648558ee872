// The handle pools' common part over a fake manager whose calls a test can
// fail one by one.
#include "dupscan/pools/handlepool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

// A manager counting in units of 10 bytes, with one byte array per handle.
struct fakemanager {
    int16_t status = 0;
    bool present = true;
    bool refusemoves = false;
    std::map<POOLID, std::vector<unsigned char>> handles;
    std::vector<unsigned> moves; // the length of every load and save
    // Handles start at 1 and count up, so none equals -1, the failure value of alloc.
    POOLID next = 1;
};
// Global because the table holds plain function pointers, and only lambdas without captures
// convert to those.
fakemanager fake;

const uint8_t FAKE_TOOMANY = 0x77;
const int16_t FAKE_NOTHERE = 0x55;
const int16_t FAKE_BADMOVE = 0x66;

int fakemove(POOLID h, POOLPTR buf, POOLSIZE start, unsigned len, bool save) {
    // Recorded before the range check, so refused moves are listed too.
    fake.moves.push_back(len);
    // An unknown handle gets an empty array here, so a move of one or more bytes from its start
    // fails the check below.
    std::vector<unsigned char>& mem = fake.handles[h];
    if (fake.refusemoves || start + len > mem.size())
        return fake.status = FAKE_BADMOVE, 1;
    if (save)
        std::memcpy(mem.data() + start, buf, len);
    else
        std::memcpy(buf, mem.data() + start, len);
    return fake.status = 0, 0;
}

constexpr handlecalls fakecalls = {
    10,
    FAKE_TOOMANY,
    &fake.status,
    [] { return (fake.status = fake.present ? 0 : FAKE_NOTHERE) != 0 ? 1 : 0; },
    [](unsigned units) {
        // The array length is exactly units times 10, which lets a test read the pool's rounding
        // from it.
        fake.handles[fake.next].assign(size_t(units) * 10, 0);
        return int(fake.next++);
    },
    [](POOLID h) { fake.handles.erase(h); },
    [](POOLID h, POOLPTR buf, POOLSIZE start, unsigned len) {
        return fakemove(h, buf, start, len, false);
    },
    [](POOLID h, POOLPTR buf, POOLSIZE start, unsigned len) {
        return fakemove(h, buf, start, len, true);
    },
};

class fakepool : public handlepool {
public:
    // The widest limits let large sizes through the base's admission check, so the unit count is
    // what refuses them.
    fakepool() : handlepool(fakecalls, 0xFFFFFFFFu, 1, 0xFFFFFFFFu) {}
};

class HandlePoolTest : public ::testing::Test {
protected:
    // Assigns into the same object, so the status pointer held in the table stays valid between
    // tests.
    void SetUp() override { fake = fakemanager{}; }
};

// 655350 bytes fill exactly 65535 units of 10; one byte more needs 65536 and is refused before the
// manager's alloc is called.
TEST_F(HandlePoolTest, BlocksTakeWholeUnitsUpTo65535) {
    fakepool pool;
    const struct {
        POOLSIZE size;
        size_t bytes; // what the manager holds for it, 0 when refused
    } rows[] = {{1, 10}, {10, 10}, {11, 20}, {655350, 655350}, {655351, 0}};
    for (const auto& t : rows) {
        POOLBUF mb;
        mb.size = t.size;
        if (t.bytes == 0) {
            EXPECT_EQ(pool.Alloc(mb), -1) << t.size;
            EXPECT_EQ(pool.Error(), FAKE_TOOMANY) << t.size;
            continue;
        }
        ASSERT_EQ(pool.Alloc(mb), 0) << t.size;
        EXPECT_EQ(fake.handles[mb.pid].size(), t.bytes) << t.size;
        EXPECT_EQ(pool.Free(mb), 0);
    }
    EXPECT_TRUE(fake.handles.empty());
}

TEST_F(HandlePoolTest, ManagerGoneLeavesItsStatus) {
    fake.present = false;
    fakepool absent;
    EXPECT_EQ(absent.Error(), FAKE_NOTHERE);
    EXPECT_EQ(absent.MaxSum(), 0u);

    fake.present = true;
    // Built while the manager is present, this pool has its full limits, so the refusal below
    // comes from detection and not from the admission check.
    fakepool pool;
    fake.present = false; // detection runs again before every allocation
    POOLBUF mb;
    mb.size = 5;
    EXPECT_EQ(pool.Alloc(mb), -1);
    EXPECT_EQ(pool.Error(), FAKE_NOTHERE);
    EXPECT_EQ(mb.pid, -1);
    EXPECT_EQ(pool.Buffers(), 0);
}

TEST_F(HandlePoolTest, MovesAreEvenAndAFailedOneLeavesTheStatus) {
    fakepool pool;
    POOLBUF mb;
    mb.size = 20;
    ASSERT_EQ(pool.Alloc(mb), 0);
    unsigned char out[5] = {1, 2, 3, 4, 5}, in[5] = {};
    // Four bytes go to 15 to 18. The tail for byte 19 cannot start there, as byte 20 is outside,
    // so it reads bytes 18 and 19, replaces the second and writes both back: moves of 4, 2 and 2.
    ASSERT_EQ(pool.Write(out, 15, 5, mb), 0); // ends on the block's last byte
    ASSERT_EQ(pool.Read(in, 15, 5, mb), 0);
    EXPECT_EQ(std::memcmp(in, out, 5), 0);
    for (unsigned len : fake.moves)
        EXPECT_EQ(len % 2, 0u);

    fake.refusemoves = true;
    EXPECT_EQ(pool.Read(in, 0, 2, mb), -1);
    EXPECT_EQ(pool.Error(), FAKE_BADMOVE);
    EXPECT_EQ(pool.Write(nullptr, 0, 2, mb), -1); // refused before the manager
    // The null check sets no code, so the byte still holds the earlier failure until Free clears
    // it.
    EXPECT_EQ(pool.Error(), FAKE_BADMOVE);
    EXPECT_EQ(pool.Free(mb), 0);
    EXPECT_EQ(pool.Error(), POOLERR_NONE);
}

} // namespace
