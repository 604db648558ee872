// File handles, the read stream and free space, on a temporary tree.
#include "dupscan/dos/treefixture_test.h"

#include <algorithm>
#include <cstring>
#include <sys/statvfs.h>
#include <vector>

namespace {

using namespace dos;

class files : public dostree {};

TEST_F(files, CreateWriteSeekReadResize) {
    int h = dos::creat("C:\\data.bin");
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos::write(h, "hello world", 11), 11);
    EXPECT_EQ(dos::filelength(h), 11);
    EXPECT_EQ(dos::lseek(h, 6, SEEK_SET), 6);
    char buf[16] = {};
    EXPECT_EQ(dos::read(h, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(dos::read(h, buf, sizeof buf), 0); // end of file
    EXPECT_EQ(dos::chsize(h, 20), 0);            // lengthens with zeros
    EXPECT_EQ(dos::filelength(h), 20);
    EXPECT_EQ(dos::lseek(h, 11, SEEK_SET), 11);
    char zeros[9], none[9] = {};
    EXPECT_EQ(dos::read(h, zeros, 9), 9);
    EXPECT_EQ(std::memcmp(zeros, none, 9), 0);
    EXPECT_EQ(dos::chsize(h, 5), 0);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(content("data.bin"), "hello");
    h = dos::creat("data.bin"); // an existing file is cut to length 0
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos::filelength(h), 0);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(dos::close(h), -1);
}

TEST_F(files, OpenAccessModes) {
    mkfile("f", "abc");
    int h = dos::open("f", OPEN_RDONLY);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos::write(h, "x", 1), -1);
    dos::close(h);
    h = dos::open("f", OPEN_RDWR);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos::write(h, "X", 1), 1);
    dos::close(h);
    EXPECT_EQ(content("f"), "Xbc");
    EXPECT_EQ(dos::open("f", 7), -1);
}

TEST_F(files, PathsAreExactNoCaseTwin) {
    mkfile("a", "lower");
    mkfile("A", "upper");
    mkfile("Data.txt");
    EXPECT_EQ(dos::open("data.txt", OPEN_RDONLY), -1);
    EXPECT_EQ(lasterror(), ENOENT);
    EXPECT_EQ(dos::unlink("C:\\a"), 0);
    EXPECT_EQ(dos::open("C:\\a", OPEN_RDONLY), -1);
    EXPECT_EQ(dos::fopen("C:\\a", "rb"), nullptr);
    EXPECT_EQ(dos::unlink("C:\\a"), -1);
    EXPECT_EQ(content("A"), "upper"); // the twin is untouched
}

TEST_F(files, CreateNeverFollowsALink) {
    mkfile("target", "keep");
    ASSERT_EQ(symlink("target", at("link").c_str()), 0);
    ASSERT_EQ(symlink("newfile", at("dangling").c_str()), 0);
    EXPECT_EQ(dos::creat("link"), -1);
    EXPECT_EQ(dos::creat("dangling"), -1);
    EXPECT_EQ(content("target"), "keep");
    EXPECT_FALSE(exists("newfile"));
    EXPECT_EQ(dos::open("link", OPEN_RDONLY), -1); // a link is no file here
}

TEST_F(files, NonFilesCannotBeOpened) {
    mkdir("dir");
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
    struct testcase {
        const char* path;
        int access;
        int err;
    };
    const testcase cases[] = {
        {"dir", OPEN_RDONLY, EISDIR},     {"dir", OPEN_RDWR, EISDIR},
        {"fifo", OPEN_RDONLY, ENOENT}, // would block on the host; never opened
        {"missing", OPEN_RDONLY, ENOENT}, {"A:\\x", OPEN_RDONLY, ENOENT}, // unmapped drive
    };
    for (const testcase& c : cases) {
        EXPECT_EQ(dos::open(c.path, c.access), -1) << c.path;
        EXPECT_EQ(lasterror(), c.err) << c.path;
    }
    EXPECT_EQ(dos::creat("dir"), -1);
    EXPECT_EQ(dos::creat("fifo"), -1);
    EXPECT_EQ(doserrno(), 5); // access denied
}

TEST_F(files, ReadOnlyFiles) {
    mkfile("ro", "keep", 0444);
    int h = dos::open("ro", OPEN_RDONLY);
    EXPECT_GE(h, 0);
    dos::close(h);
    EXPECT_EQ(dos::open("ro", OPEN_WRONLY), -1);
    EXPECT_EQ(lasterror(), EACCES);
    EXPECT_EQ(dos::creat("ro"), -1);
    h = dos::creat("made", FA_RDONLY);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos::write(h, "x", 1), 1); // the creating handle may write
    dos::close(h);
    ffblk blk;
    ASSERT_EQ(findfirst("made", &blk, 0), 0);
    EXPECT_EQ(blk.ff_attrib, FA_RDONLY | FA_ARCH);
    EXPECT_EQ(content("ro"), "keep");
}

TEST_F(files, DeleteRefusesDirectoriesAndReadOnlyFiles) {
    mkdir("dir");
    mkfile("ro", "", 0444);
    mkfile("rw");
    ASSERT_EQ(symlink("rw", at("link").c_str()), 0);
    struct testcase {
        const char* path;
        int result;
        int err;
    };
    const testcase cases[] = {
        {"dir", -1, EACCES},  {"ro", -1, EACCES}, {"link", -1, ENOENT},
        {"gone", -1, ENOENT}, {"rw", 0, 0},
    };
    for (const testcase& c : cases) {
        EXPECT_EQ(dos::unlink(c.path), c.result) << c.path;
        if (c.result) {
            EXPECT_EQ(lasterror(), c.err) << c.path;
        }
    }
    EXPECT_TRUE(exists("dir"));
    EXPECT_TRUE(exists("ro"));
    EXPECT_TRUE(exists("link"));
    EXPECT_FALSE(exists("rw"));
    dos::unlink("C:\\ro");
    testing::internal::CaptureStderr();
    dos::perror("C:\\ro");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "C:\\ro: Permission denied\n");
}

TEST_F(files, ReadStream) {
    mkfile("s", "0123456789");
    stream* s = dos::fopen("s", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dos::filelength(dos::fileno(s)), 10);
    char buf[16];
    EXPECT_EQ(dos::fread(buf, 4, 2, s), 2u);
    EXPECT_EQ(std::string(buf, 8), "01234567");
    EXPECT_EQ(dos::fread(buf, 4, 1, s), 0u); // only two bytes left: no whole item
    EXPECT_EQ(dos::ftell(s), 10);
    dos::rewind(s);
    EXPECT_EQ(dos::fread(buf, 10, 1, s), 1u);
    EXPECT_EQ(dos::fseek(s, 3, SEEK_SET), 0);
    EXPECT_EQ(dos::fread(buf, 1, 16, s), 7u);
    EXPECT_EQ(dos::fclose(s), 0);
    EXPECT_EQ(dos::fopen("s", "wb"), nullptr);
    EXPECT_EQ(dos::fopen("s", "r+"), nullptr);
    EXPECT_NE(s = dos::fopen("s", "r"), nullptr);
    dos::fclose(s);
}

// Reads through the read-ahead buffer, across its fills, straight from the
// handle for large requests, and after seeks, against the bytes written.
TEST_F(files, StreamReadsAheadInSequenceAndAfterSeeks) {
    std::string text(300000, 0);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char((i * 7919) >> 3);
    mkfile("big", text);
    struct step {
        int64_t seek;   // -1: read on from where the last step ended
        uint32_t bytes; // asked for
    };
    const step steps[] = {
        {-1, 4096},     {-1, 4096}, {-1, 10000},
        {-1, 70000},                                // fills grow, then one read straight
        {100, 50},      {-1, 4096}, {250000, 4096}, // back into the buffer, then forward
        {299990, 4096},                             // ten bytes left
        {0, 300000},                                // the whole file at once
    };
    stream* s = dos::fopen("big", "rb");
    ASSERT_NE(s, nullptr);
    std::vector<char> buf(300000);
    int64_t at = 0;
    for (const step& st : steps) {
        if (st.seek >= 0) {
            ASSERT_EQ(dos::fseek(s, st.seek, SEEK_SET), 0);
            at = st.seek;
        }
        uint32_t want = uint32_t(std::min<int64_t>(st.bytes, int64_t(text.size()) - at));
        ASSERT_EQ(dos::fread(buf.data(), 1, st.bytes, s), want) << st.seek;
        EXPECT_EQ(std::string(buf.data(), want), text.substr(size_t(at), want)) << st.seek;
        at += want;
        EXPECT_EQ(dos::ftell(s), at);
    }
    EXPECT_EQ(dos::fseek(s, -1, SEEK_END), 0);
    EXPECT_EQ(dos::ftell(s), int64_t(text.size()) - 1);
    EXPECT_EQ(dos::fseek(s, -1, SEEK_SET), -1);
    dos::fclose(s);
}

// The read-ahead stops one byte past the length found at the opening: a
// file read to that length takes one host read per fill and none to learn
// of its end, and a read that finds the byte past it tells that the file
// grew. A file that grows or shrinks after its opening still reads what it
// holds.
TEST_F(files, StreamReadsWhatTheFileHoldsAfterItsOpening) {
    struct change {
        const char* what;
        uint32_t opened; // length at the opening
        uint32_t first;  // bytes read first
        uint32_t now;    // length once the first read is done (grown or cut)
        uint32_t then;   // bytes asked next
        int reads;       // host reads for both, -1: not counted
        bool grew;       // the stream found the file longer than at its opening
    };
    const change changes[] = {
        {"small file, whole", 1967, 1967, 1967, 0, 1, false},
        {"two fills to its end", 4561, 4096, 4561, 465, 2, false},
        {"exactly one chunk", 4096, 4096, 4096, 0, 1, false},
        {"grown after a read within the old length", 10, 5, 5000, 4096, -1, true},
        {"grown before any read", 10, 0, 5000, 4096, -1, true},
        {"grown by a byte, read to the old length", 4561, 4096, 4562, 465, 2, true},
        {"cut before the read", 5000, 0, 100, 4096, -1, false},
        {"cut after a first fill", 9000, 4096, 5000, 4096, -1, false},
    };
    static int reads;
    for (const change& c : changes) {
        std::string text(std::max(c.opened, c.now), 0);
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char('a' + i % 23);
        mkfile("f", text.substr(0, c.opened));
        stream* s = dos::fopen("f", "rb");
        ASSERT_NE(s, nullptr) << c.what;
        reads = 0;
        host().read = [](int fd, void* p, size_t n) {
            ++reads;
            return ::read(fd, p, n);
        };
        std::vector<char> buf(c.first + c.then);
        EXPECT_EQ(dos::fread(buf.data(), 1, c.first, s), c.first) << c.what;
        if (c.now > c.opened) {
            mkfile("f", text.substr(0, c.now));
        } else {
            ASSERT_EQ(truncate("f", c.now), 0) << c.what;
        }
        uint32_t rest = uint32_t(std::min<int64_t>(c.then, int64_t(c.now) - c.first));
        EXPECT_EQ(dos::fread(buf.data() + c.first, 1, c.then, s), rest) << c.what;
        EXPECT_EQ(std::string(buf.data(), c.first + rest), text.substr(0, c.first + rest))
            << c.what;
        if (c.reads >= 0) {
            EXPECT_EQ(reads, c.reads) << c.what;
        }
        EXPECT_EQ(dos::streamgrew(s), c.grew) << c.what;
        host_reset();
        dos::fclose(s);
    }
}

// Files opened one after another through a diropener give what fopen
// gives for each path, contents and failures alike, whether the path is
// the first of its directory, one more in the kept directory, or back in
// a directory let go; from the second file of a directory on, the host
// looks up the name alone.
TEST_F(files, DirOpenerOpensWhatFopenOpens) {
    mkdir("d");
    mkdir("d/s");
    mkdir("e");
    mkfile("d/a", "first");
    mkfile("d/b", "second");
    mkfile("e/x", "other");
    mkfile("top", "at the root");
    ASSERT_EQ(symlink("a", at("d/l").c_str()), 0);
    const char* const paths[] = {
        "C:\\d\\a", "C:\\d\\b", "C:\\d\\l", "C:\\d\\s", "C:\\d\\none",    "C:\\d\\a", "C:\\e\\x",
        "C:\\d\\b", "C:\\top",  "C:\\d\\a", "C:\\d\\b", "C:\\none\\file", "Z:\\d\\a",
    };
    static int atopens;
    atopens = 0;
    host().openat = [](int dirfd, const char* path, int flags, mode_t mode) {
        ++atopens;
        return ::openat(dirfd, path, flags, mode);
    };
    diropener opener;
    for (const char* path : paths) {
        stream* want = dos::fopen(path, "rb");
        const int wanterr = want ? 0 : lasterror();
        stream* got = opener.fopen(path);
        ASSERT_EQ(got != nullptr, want != nullptr) << path;
        if (want == nullptr) {
            EXPECT_EQ(lasterror(), wanterr) << path;
            continue;
        }
        char a[32] = {}, b[32] = {};
        EXPECT_EQ(dos::fread(a, 1, sizeof a, want), dos::fread(b, 1, sizeof b, got)) << path;
        EXPECT_STREQ(a, b) << path;
        EXPECT_EQ(dos::samestream(want, got), 1) << path;
        dos::fclose(want);
        dos::fclose(got);
    }
    EXPECT_GT(atopens, 0);
}

TEST_F(files, SameStreamIsTheSameHostFile) {
    mkdir("d");
    mkfile("d/a", "x");
    mkfile("d/b", "x");
    map("C=" + root + ";D=" + root + "/d", root);
    stream* a = dos::fopen("C:\\d\\a", "rb");
    stream* same = dos::fopen("D:\\a", "rb");
    stream* b = dos::fopen("C:\\d\\b", "rb");
    ASSERT_TRUE(a && same && b);
    EXPECT_EQ(dos::samestream(a, same), 1);
    EXPECT_EQ(dos::samestream(a, b), 0);
    for (stream* s : {a, same, b})
        dos::fclose(s);
}

// A handle open for writing keeps pages in memory: every read through it
// must give what the file holds, after writes inside held pages, writes
// past the end (with a gap), cuts and far seeks.
TEST_F(files, WorkFileReadsWhatTheFileHolds) {
    int h = dos::creat("work");
    ASSERT_GE(h, 0);
    std::string model;
    auto put = [&](int64_t at, const std::string& text) {
        ASSERT_EQ(dos::lseek(h, at, SEEK_SET), at);
        ASSERT_EQ(dos::write(h, text.data(), uint32_t(text.size())), int32_t(text.size()));
        if (model.size() < size_t(at) + text.size())
            model.resize(size_t(at) + text.size(), 0);
        model.replace(size_t(at), text.size(), text);
    };
    auto check = [&](int64_t at, uint32_t n, const char* what) {
        std::string got(n, '?');
        ASSERT_EQ(dos::lseek(h, at, SEEK_SET), at) << what;
        int32_t r = dos::read(h, got.data(), n);
        size_t want =
            size_t(at) < model.size() ? std::min<size_t>(n, model.size() - size_t(at)) : 0;
        ASSERT_EQ(r, int32_t(want)) << what;
        if (want > 0) {
            EXPECT_EQ(got.substr(0, want), model.substr(size_t(at), want)) << what;
        }
        EXPECT_EQ(dos::lseek(h, 0, SEEK_CUR), at + int64_t(want)) << what;
    };
    put(0, std::string(5000, 'a'));
    check(100, 200, "inside the first page");
    put(150, "BBBB");
    check(100, 200, "after a write into a held page");
    check(4000, 2000, "across a page and past the end");
    put(9000, "tail");
    check(4500, 600, "the gap a write past the end left");
    check(4090, 20000, "a read longer than a page");
    check(200000, 10, "far past the end");
    ASSERT_EQ(dos::chsize(h, 4200), 0);
    model.resize(4200);
    check(4100, 500, "after a cut");
    EXPECT_EQ(dos::filelength(h), 4200);
    EXPECT_EQ(dos::lseek(h, -1, SEEK_SET), -1);
    dos::close(h);
    std::string onfile(model.size(), 0);
    h = dos::open("work", OPEN_RDONLY);
    ASSERT_EQ(dos::read(h, onfile.data(), uint32_t(onfile.size())), int32_t(model.size()));
    EXPECT_EQ(onfile, model);
    dos::close(h);
}

TEST_F(files, ShortTransfers) {
    int h = dos::creat("f");
    ASSERT_GE(h, 0);
    // A host write that stops part-way and then finds the disk full.
    static int calls;
    calls = 0;
    host().write = [](int, const void*, size_t n) -> ssize_t {
        if (++calls == 1)
            return ssize_t(n / 2);
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(dos::write(h, "abcdefgh", 8), 4); // fewer bytes, no error
    host().write = [](int, const void*, size_t) -> ssize_t {
        errno = EBADF;
        return -1;
    };
    EXPECT_EQ(dos::write(h, "x", 1), -1);
    EXPECT_EQ(doserrno(), 6);
    host_reset();
    dos::close(h);
}

struct statvfs fakevfs; // what the replaced statvfs reports
int fakevfs_result;

int fakestatvfs(const char*, struct statvfs* st) {
    *st = fakevfs;
    if (fakevfs_result)
        errno = EIO;
    return fakevfs_result;
}

TEST_F(files, FreeSpaceIsCappedAsDosReportsIt) {
    host().statvfs = fakestatvfs;
    struct testcase {
        uint64_t frsize, blocks, bavail;
        int result;
        uint32_t free;
        uint16_t sclus;
    };
    const testcase cases[] = {
        {4096, 1024, 256, 0, 1u << 20, 1},              // 4 MiB drive, 1 MiB free
        {4096, 25600, 256, 0, 1u << 20, 4},             // 100 MiB drive: 2 KiB clusters
        {4096, 1u << 30, 1u << 29, 0, 2147450880u, 64}, // 4 TiB drive: capped
        {4096, 1024, 0, 0, 0, 1},
        {4096, 1024, 256, -1, 0, 0xFFFF}, // the query fails
    };
    for (const testcase& c : cases) {
        fakevfs = {};
        fakevfs.f_frsize = c.frsize;
        fakevfs.f_blocks = c.blocks;
        fakevfs.f_bavail = c.bavail;
        fakevfs_result = c.result;
        dfree d;
        getdfree(3, &d);
        EXPECT_EQ(d.df_sclus, c.sclus) << c.blocks;
        EXPECT_EQ(diskfree(0), c.free) << c.blocks;
    }
    dfree d;
    getdfree(1, &d); // drive A is not mapped
    EXPECT_EQ(d.df_sclus, 0xFFFF);
}

TEST_F(files, FreeSpaceOfARealDrive) {
    dfree d;
    getdfree(0, &d);
    ASSERT_NE(d.df_sclus, 0xFFFF);
    EXPECT_EQ(d.df_bsec, 512);
    EXPECT_LE(d.df_avail, d.df_total);
}

} // namespace
