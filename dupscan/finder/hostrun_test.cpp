// The finder run on a shared Linux host, end to end on the built program:
// the heap file among other runs and other files of its name.
#include "dupscan/finder/runtree.h"

#include <csignal>

namespace {

const std::vector<std::string> DISKONLY = {"DUPSCAN_XMS_KB=0", "DUPSCAN_EMS_KB=0"};
const char* HEAP = "GROWPOOL.$$$";
const std::string IDENT("DUPSCAN COREHEAP\0", 17);

class hostrun : public runtree {
protected:
    // A tree whose /L run prints far more than a pipe holds, so that a
    // started run is still busy after its first line.
    void bigtree(const std::string& dir) {
        for (int i = 0; i < 4000; ++i)
            file(dir + "/f" + std::to_string(10000 + i), "x");
    }

    std::string content(const std::string& rel) {
        std::ifstream f(root + "/" + rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    // The first byte of a started run's output: it is well into its
    // compare pass.
    static std::string firstbyte(const child& c) {
        char b = 0;
        EXPECT_EQ(read(c.out, &b, 1), 1);
        return std::string(1, b);
    }

    static void closeall(const child& c) {
        for (int fd : {c.out, c.in, c.errfd})
            close(fd);
    }
};

// A file of the heap file's name that holds other data is never cut or
// deleted, whatever the run does; it is named on standard error, and when
// the table needs it, the run says why it has no table.
TEST_F(hostrun, ForeignHeapFileIsLeftUntouched) {
    file(HEAP, "my own data\n");
    file("a/x", "same");
    file("b/y", "same");
    const std::string named =
        "dupscan: " + root + "/" + HEAP + ": not a heap file, left untouched\n";
    runresult r = run({"/V"});
    EXPECT_EQ(r.err, named);
    EXPECT_EQ(r.status, 1);
    r = run({"a", "b"});
    EXPECT_EQ(r.out, "equal: C:\\a\\x C:\\b\\y\n");
    EXPECT_EQ(r.err, named);
    EXPECT_EQ(r.status, 0);
    r = run({"a", "b"}, "", "", "C=$R", DISKONLY);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, named + "dupscan: cannot create the heap file " + root + "/" + HEAP +
                         ": not a heap file, left untouched\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(content(HEAP), "my own data\n");
}

// Two runs in one directory: the second leaves the first one's heap file
// alone and says why it has no table; the first prints its whole list.
TEST_F(hostrun, SecondRunLeavesTheHeapFileOfTheFirstAlone) {
    bigtree("big");
    const std::vector<std::string> args = {"/L", "big", "big"};
    const std::string full = run(args, "", "", "C=$R", DISKONLY).out;
    ASSERT_GT(full.size(), 100000u);

    child first = start(args, "", "C=$R", DISKONLY);
    std::string out = firstbyte(first);
    runresult second = run(args, "", "", "C=$R", DISKONLY);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "dupscan: cannot create the heap file " + root + "/" + HEAP +
                              ": in use by another run\n");
    EXPECT_EQ(second.status, 1);
    runresult version = run({"/V"}, "", "", "C=$R", DISKONLY);
    EXPECT_EQ(version.err, "");
    out += readall(first.out);
    EXPECT_EQ(readall(first.errfd), "");
    EXPECT_EQ(wait(first.pid), 0);
    EXPECT_EQ(out, full);
    EXPECT_FALSE(exists(HEAP));
    closeall(first);
}

// A heap file left by a run that was killed is taken over by the next run,
// which removes it at its end.
TEST_F(hostrun, HeapFileOfAKilledRunIsTakenOver) {
    bigtree("big");
    child c = start({"/L", "big", "big"}, "", "C=$R", DISKONLY);
    firstbyte(c);
    kill(c.pid, SIGKILL);
    EXPECT_EQ(wait(c.pid), 128 + SIGKILL);
    closeall(c);
    ASSERT_TRUE(exists(HEAP));
    ASSERT_EQ(content(HEAP).compare(0, IDENT.size(), IDENT), 0);
    file("a/x", "same");
    file("b/y", "same");
    runresult r = run({"a", "b"}, "", "", "C=$R", DISKONLY);
    EXPECT_EQ(r.out, "equal: C:\\a\\x C:\\b\\y\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(exists(HEAP));
}

// A working directory under no drive holds the heap file itself; the
// mapped tree stays as it was.
TEST_F(hostrun, HeapFileOutsideTheDrivesStaysInTheWorkingDirectory) {
    bigtree("t/big");
    mkdir("w");
    child c = start({"/L", "C:\\big", "C:\\big"}, "w", "C=$R/t", DISKONLY);
    firstbyte(c);
    EXPECT_TRUE(exists("w/GROWPOOL.$$$"));
    EXPECT_FALSE(exists("t/GROWPOOL.$$$"));
    readall(c.out);
    EXPECT_EQ(readall(c.errfd), "");
    EXPECT_EQ(wait(c.pid), 0);
    EXPECT_FALSE(exists("w/GROWPOOL.$$$"));
    closeall(c);
}

// A walk over the working directory never meets the run's own heap file,
// so /Kill1 cannot delete it, even when another directory holds a file of
// its name.
TEST_F(hostrun, WalksNeverMeetTheOwnHeapFile) {
    file("w/x", "same");
    file("o/x", "same");
    file("o/GROWPOOL.$$$", "user data");
    for (const char* opt : {"/N", "/L"}) {
        file("w/x", "same");
        runresult r = run({opt, "/Kill1", ".", "C:\\o"}, "", "w", "C=$R", DISKONLY);
        EXPECT_EQ(r.out, "equal: C:\\w\\x C:\\o\\x\nC:\\w\\x killed.\n") << opt;
        EXPECT_EQ(r.err, "") << opt;
        EXPECT_EQ(r.status, 0) << opt;
        EXPECT_EQ(content("o/GROWPOOL.$$$"), "user data") << opt;
        EXPECT_FALSE(exists("w/GROWPOOL.$$$")) << opt;
    }
}

} // namespace
