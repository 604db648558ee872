// The finder run on a shared Linux host, end to end on the built program:
// the heap file among other runs and other files of its name, and files
// seen through two mounts.
#include "dupscan/finder/runtree_test.h"

#include "dupscan/dos/dos.h"
#include "dupscan/dos/hostops.h"
#include "dupscan/finder/finder.h"

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>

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

    // Runs the program with standard output on outfd (SIGPIPE ignored when
    // asked, as some callers start programs): its exit code and standard error.
    runresult runwithoutput(const std::vector<std::string>& args, int outfd, bool ignorepipe) {
        int errfd = -1;
        int pid = startwithoutput(args, outfd, ignorepipe, errfd);
        runresult r;
        r.err = readall(errfd);
        close(errfd);
        r.status = wait(pid);
        return r;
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
    EXPECT_TRUE(out == full) << out.size() << " of " << full.size() << " bytes";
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

// A file that takes the heap file's name while a run goes on (another
// program deleted the heap file and made a file of that name) is not the
// run's to delete, however the run ends; the run's table is still whole.
TEST_F(hostrun, FileThatTookTheHeapFilesNameOutlivesTheRun) {
    bigtree("big");
    const std::vector<std::string> args = {"/L", "big", "big"};
    const std::string full = run(args, "", "", "C=$R", DISKONLY).out;
    for (int sig : {0, SIGTERM, SIGINT, SIGHUP}) {
        child c = start(args, "", "C=$R", DISKONLY);
        std::string out = firstbyte(c);
        ASSERT_EQ(std::remove((root + "/" + HEAP).c_str()), 0);
        file(HEAP, "my own data\n");
        if (sig != 0)
            kill(c.pid, sig);
        out += readall(c.out);
        EXPECT_EQ(wait(c.pid), sig == 0 ? 0 : 128 + sig) << sig;
        if (sig == 0) {
            EXPECT_TRUE(out == full) << out.size() << " of " << full.size() << " bytes";
        }
        EXPECT_EQ(content(HEAP), "my own data\n") << sig;
        closeall(c);
        std::remove((root + "/" + HEAP).c_str());
    }
}

// A run whose reader goes away (dupscan ... | head) ends by SIGPIPE, as
// such runs do, and removes its heap file as for the other signals.
TEST_F(hostrun, RunWhoseReaderLeavesRemovesTheHeapFile) {
    bigtree("big");
    child c = start({"/L", "big", "big"}, "", "C=$R", DISKONLY);
    firstbyte(c);
    ASSERT_TRUE(exists(HEAP));
    close(c.out);
    EXPECT_EQ(wait(c.pid), 128 + SIGPIPE);
    EXPECT_FALSE(exists(HEAP));
    close(c.in);
    close(c.errfd);
}

// Output that cannot be written (a full disk, a reader gone while SIGPIPE
// is ignored) is a failure the run names, not an empty success.
TEST_F(hostrun, OutputThatCannotBeWritten) {
    file("a/x", "same");
    file("b/y", "same");
    bigtree("big");
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    struct {
        std::vector<std::string> args;
        int fd;
        std::string reason;
    } cases[] = {
        {{"a", "b"}, full, "No space left on device"},
        {{"/L", "big", "big"}, full, "No space left on device"},
        {{"a", "b"}, p[1], "Broken pipe"},
        {{"/L", "big", "big"}, p[1], "Broken pipe"},
    };
    for (auto& c : cases) {
        runresult r = runwithoutput(c.args, c.fd, c.fd == p[1]);
        EXPECT_EQ(r.err, "dupscan: cannot write the output: " + c.reason + "\n") << c.args[0];
        EXPECT_EQ(r.status, 1) << c.args[0];
    }
    close(full);
    close(p[1]);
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

// Names the DOS rules never met: an exact name is that name alone (abc
// and abc. are two files here), and names may hold ':', which the default
// pattern and the wildcards of a component cover.
TEST_F(hostrun, NamesOfThisHost) {
    for (const char* f : {"a/abc", "a/abc.", "b/abc", "c/x:y", "d/x:y", "e/p:q/z"})
        file(f, "same");
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"C:\\b", "C:\\a\\abc"}, "equal: C:\\b\\abc C:\\a\\abc\n"},
        {{"C:\\b", "C:\\a\\ABC."}, "equal: C:\\b\\abc C:\\a\\abc.\n"},
        {{"C:\\a\\abc", "C:\\b"}, "equal: C:\\a\\abc C:\\b\\abc\n"},
        {{"c", "d"}, "equal: C:\\c\\x:y C:\\d\\x:y\n"},
        {{"c\\x?y", "C:\\d\\*:*"}, "equal: C:\\c\\x:y C:\\d\\x:y\n"},
        {{"C:\\e\\p?q\\*.*", "d"}, "equal: C:\\e\\p:q\\z C:\\d\\x:y\n"},
        {{"/S", "e", "C:\\d\\x:y"}, "equal: C:\\e\\p:q\\z C:\\d\\x:y\n"},
    };
    for (auto& c : cases) {
        runresult r = run(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.err, "") << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1];
    }
    runresult r = run({"/Kill2", "C:\\b", "C:\\a\\abc"});
    EXPECT_EQ(r.out, "equal: C:\\b\\abc C:\\a\\abc\nC:\\a\\abc killed.\n");
    EXPECT_TRUE(exists("a/abc."));
}

// A directory argument whose fixed part (the directories before its first
// wildcard) is missing or on no drive is a failure, not an empty result;
// an expression that matches nothing is not.
TEST_F(hostrun, ArgumentsThatCannotBeSearched) {
    file("a/x", "same");
    file("b/x", "same");
    const std::string none = ": No such file or directory\n";
    struct {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {{"C:/nodir/", "b"}, "", "dupscan: cannot search C:\\nodir\\*.*" + none, 2},
        {{"a", "nodir\\x"}, "", "dupscan: cannot search nodir\\x" + none, 2},
        {{"a", "a/x/y/"}, "", "dupscan: cannot search a\\x\\y\\*.*" + none, 2},
        {{"B:\\", "b"}, "", "dupscan: cannot search B:\\*.*: Invalid drive\n", 2},
        {{"C:\\nodir\\sub\\*.*", "D:x"},
         "",
         "dupscan: cannot search C:\\nodir\\sub\\*.*" + none +
             "dupscan: cannot search D:x: Invalid drive\n",
         2},
        {{"a\\nothing*", "b"}, "", "", 0},
        {{"a", "C:\\*\\nothing\\*.*"}, "", "", 0},
        {{"a", "[A-Z]:\\nodir\\*.*"}, "", "", 0},
        {{"a", "b"}, "equal: C:\\a\\x C:\\b\\x\n", "", 0},
    };
    for (auto& c : cases) {
        runresult r = run(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
    }
}

// A directory that cannot be listed, in the program's own process with the
// listing refused by the host table (a run as root may list any directory).
TEST_F(hostrun, DirectoryThatCannotBeListed) {
    file("locked/x", "same");
    std::string cwd = std::filesystem::current_path().string();
    setenv("DUPSCAN_DRIVES", ("C=" + root).c_str(), 1);
    std::filesystem::current_path(root);
    dos::reset();
    dos::host().opendir = [](const char* path) -> DIR* {
        if (std::strstr(path, "/locked") != nullptr) {
            errno = EACCES;
            return nullptr;
        }
        return ::opendir(path);
    };
    static const auto realopenat2 = dos::host().openat2;
    dos::host().openat2 = [](int dirfd, const char* path, int flags, uint64_t resolve) {
        if (std::strstr(path, "locked") != nullptr) {
            errno = EACCES;
            return -1;
        }
        return realopenat2(dirfd, path, flags, resolve);
    };
    char prog[] = "dupscan", arg[] = "C:\\locked\\";
    char* argv[] = {prog, arg, nullptr};
    ::testing::internal::CaptureStderr();
    int rc = runfinder(2, argv);
    std::string err = ::testing::internal::GetCapturedStderr();
    dos::host_reset();
    std::filesystem::current_path(cwd);
    unsetenv("DUPSCAN_DRIVES");
    dos::reset();
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(err, "dupscan: cannot search C:\\locked\\*.*: Permission denied\n");
}

// Names that make paths of 79 and 80 characters: each too-long path is
// named once a run, though both passes meet it, a directory with the note
// that its contents are skipped, and the run ends with the count and the
// remedy.
TEST_F(hostrun, TooLongPathsAreNamedOnceARun) {
    const std::string d70(70, 'D'), e71(71, 'E'), f72(72, 'F');
    file("LONG/" + d70 + "/A", "a");
    file("LONG/" + e71 + "/B", "b");
    file("LONG/" + f72, "f");
    file("LONG/Z.TXT", "z");
    runresult r = run({"/S", "C:\\LONG", "C:\\LONG"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "path too long: C:\\LONG\\" + d70 + "\\A\n" + "path too long: C:\\LONG\\" +
                         e71 + "\\ (skipped with all it holds)\n" + "path too long: C:\\LONG\\" +
                         f72 + "\n" +
                         "dupscan: 3 paths too long skipped; map a drive letter closer to them "
                         "(DUPSCAN_DRIVES) to bring them in\n");
    EXPECT_EQ(r.status, 0);
    r = run({"C:\\LONG\\" + d70, "C:\\LONG"});
    EXPECT_EQ(r.err, "path too long: C:\\LONG\\" + d70 + "\\A\n" +
                         "dupscan: 1 path too long skipped; map a drive letter closer to it "
                         "(DUPSCAN_DRIVES) to bring it in\n");
    // The remedy: a drive at the long directory.
    file("b/B", "b");
    r = run({"L:\\", "C:\\b"}, "", "", "C=$R;L=$R/LONG/" + e71);
    EXPECT_EQ(r.out, "equal: L:\\B C:\\b\\B\n");
    EXPECT_EQ(r.err, "");
}

// A small file system mounted for the test: a full one, and a read-only
// one. Needs the right to mount (CI runs as root); skipped without it.
class smallfs : public hostrun {
protected:
    void SetUp() override {
        hostrun::SetUp();
        for (const char* d : {"full", "ro"})
            mkdir(d);
        if (mount("tmpfs", (root + "/full").c_str(), "tmpfs", 0, "size=64k") != 0 ||
            mount("tmpfs", (root + "/ro").c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                         << "); the full-disk cases need it";
        _mounted = true;
        std::ofstream(root + "/full/filler", std::ios::binary) << std::string(1 << 20, 'f');
    }
    void TearDown() override {
        if (_mounted)
            for (const char* d : {"/full", "/ro"})
                umount2((root + d).c_str(), MNT_DETACH);
        hostrun::TearDown();
    }

private:
    bool _mounted = false;
};

// A heap file that cannot be had is the cause the run names, not a lack
// of memory.
TEST_F(smallfs, HeapFileThatCannotBeHad) {
    file("a/x", "same");
    file("b/x", "same");
    struct {
        const char* cwd;
        std::string err;
    } cases[] = {
        {"full", "dupscan: cannot write the heap file " + root +
                     "/full/GROWPOOL.$$$: No space left on device\n"},
        {"ro", "dupscan: cannot create the heap file " + root +
                   "/ro/GROWPOOL.$$$: Read-only file system\n"},
    };
    for (auto& c : cases) {
        runresult r = run({"C:\\a", "C:\\b"}, "", c.cwd, "C=$R", DISKONLY);
        EXPECT_EQ(r.out, "") << c.cwd;
        EXPECT_EQ(r.err, c.err) << c.cwd;
        EXPECT_EQ(r.status, 1) << c.cwd;
        EXPECT_FALSE(exists(std::string(c.cwd) + "/GROWPOOL.$$$")) << c.cwd;
        r = run({"C:\\a", "C:\\b"}, "", c.cwd);
        EXPECT_EQ(r.out, "equal: C:\\a\\x C:\\b\\x\n") << c.cwd;
    }
}

// A directory and an overlay mount of it: the overlay shows the same files
// with the same inode numbers on another device. Needs the right to mount
// (CI runs as root); without it the cases are skipped.
class overlay : public hostrun {
protected:
    virtual void lowertree() {}

    void SetUp() override {
        hostrun::SetUp();
        file("lower/x", "same\n");
        lowertree();
        for (const char* d : {"upper", "work", "merged"})
            mkdir(d);
        std::string opts =
            "lowerdir=" + root + "/lower,upperdir=" + root + "/upper,workdir=" + root + "/work";
        if (mount("overlay", (root + "/merged").c_str(), "overlay", 0, opts.c_str()) != 0)
            GTEST_SKIP() << "cannot mount an overlay here (" << std::strerror(errno)
                         << "); the two-view cases need it";
        _mounted = true;
    }
    void TearDown() override {
        if (_mounted)
            umount2((root + "/merged").c_str(), MNT_DETACH);
        hostrun::TearDown();
    }

private:
    bool _mounted = false;
};

// Either deletion option over either order of the two views reports the
// pair, deletes nothing and says why.
TEST_F(overlay, DeletingThroughTwoViewsLosesNothing) {
    const std::string why = " seen through another mount\n";
    struct {
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{"/Kill1", "C:\\lower", "C:\\merged"},
         "equal: C:\\lower\\x C:\\merged\\x\n",
         "C:\\lower\\x: not deleted, it may be C:\\merged\\x" + why},
        {{"/Kill2", "C:\\lower", "C:\\merged"},
         "equal: C:\\lower\\x C:\\merged\\x\n",
         "C:\\merged\\x: not deleted, it may be C:\\lower\\x" + why},
        {{"/Kill1", "C:\\merged", "C:\\lower"},
         "equal: C:\\merged\\x C:\\lower\\x\n",
         "C:\\merged\\x: not deleted, it may be C:\\lower\\x" + why},
        {{"/Kill2", "/S", "C:\\merged", "C:\\lower"},
         "equal: C:\\merged\\x C:\\lower\\x\n",
         "C:\\lower\\x: not deleted, it may be C:\\merged\\x" + why},
    };
    for (auto& c : cases) {
        runresult r = run(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(content("lower/x"), "same\n") << c.args[0];
        EXPECT_EQ(content("merged/x"), "same\n") << c.args[0];
    }
}

// Runs of the built program with a terminal (a pty) as standard input,
// standard output and error on pipes. The test holds the terminal's master
// side, and a session leader stands in for the shell: it puts the run in a
// process group of its own, in the foreground of the terminal or not.
class terminal : public hostrun {
protected:
    struct ptychild {
        pid_t leader; // the session leader; its exit code is the run's, 99 if it stopped
        int out;      // the run's standard output
        int err;      // the run's standard error
        int stops;    // one byte per stop the leader resumed: 'c' canonical mode then, else 'r'
        int fg;       // a byte written here brings a background run to the foreground (fg)
    };

    // What the leader does when the run stops (Ctrl+Z): give up on it, or
    // take the terminal back and bring the run to the foreground again, as
    // a shell's fg does. A shell such as bash sets its own mode meanwhile,
    // one such as dash leaves the terminal as the run left it.
    enum class onstop { kill, resume, restoreandresume };

    // While a run starts in the background, the shell's line editor holds
    // the terminal in a mode of its own, as bash's does at its prompt.
    static void editormode(struct termios& t) {
        t.c_lflag &= ~tcflag_t(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
    }

    int master = -1;   // the terminal, as a keyboard writes to it
    std::string slave; // its name

    void SetUp() override {
        hostrun::SetUp();
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
    }
    void TearDown() override {
        close(master);
        hostrun::TearDown();
    }

    // With editor, a run started in the background finds the terminal in
    // the editor's mode, and the leader brings it to the foreground once
    // asked through fg.
    ptychild startpty(const std::vector<std::string>& args, bool foreground,
                      onstop stopped = onstop::kill, bool editor = false) {
        int o[2], e[2], go[2], st[2], fg[2];
        EXPECT_EQ(pipe(o), 0);
        EXPECT_EQ(pipe(e), 0);
        EXPECT_EQ(pipe(go), 0);
        EXPECT_EQ(pipe(st), 0);
        EXPECT_EQ(pipe(fg), 0);
        std::vector<std::string> argv = {DUPSCAN_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envs = {"DUPSCAN_DRIVES=C=" + root, "PATH=/usr/bin:/bin"};
        fflush(nullptr);
        pid_t leader = fork();
        if (leader == 0) {
            setsid();
            int tty = ::open(slave.c_str(), O_RDWR); // the session's controlling terminal
            struct termios shellmode;
            tcgetattr(tty, &shellmode);
            signal(SIGTTOU, SIG_IGN); // the leader takes the terminal back from a stopped run
            if (editor) {
                struct termios editing = shellmode;
                editormode(editing);
                tcsetattr(tty, TCSANOW, &editing);
            }
            pid_t run = fork();
            if (run == 0) {
                char b;
                close(go[1]);
                if (read(go[0], &b, 1) != 1)
                    _exit(98);
                dup2(tty, 0);
                dup2(o[1], 1);
                dup2(e[1], 2);
                if (chdir(root.c_str()) != 0)
                    _exit(97);
                std::vector<char*> av, ev;
                for (auto& a : argv)
                    av.push_back(a.data());
                av.push_back(nullptr);
                for (auto& v : envs)
                    ev.push_back(v.data());
                ev.push_back(nullptr);
                execve(av[0], av.data(), ev.data());
                _exit(127);
            }
            setpgid(run, run);
            if (foreground)
                tcsetpgrp(tty, run);
            if (write(go[1], "g", 1) != 1)
                _exit(96);
            char b;
            if (editor && read(fg[0], &b, 1) == 1) {
                tcsetattr(tty, TCSANOW,
                          &shellmode); // the editor is done: the shell's mode for the job
                tcsetpgrp(tty, run);
                if (write(st[1], "f", 1) != 1)
                    _exit(94);
            }
            int status = 0;
            while (waitpid(run, &status, WUNTRACED) == run && WIFSTOPPED(status)) {
                if (stopped == onstop::kill) {
                    kill(run, SIGKILL);
                    _exit(99);
                }
                tcsetpgrp(tty, getpgrp());
                struct termios left;
                tcgetattr(tty, &left);
                char m = (left.c_lflag & ICANON) ? 'c' : 'r';
                if (stopped == onstop::restoreandresume)
                    tcsetattr(tty, TCSANOW, &shellmode);
                tcsetpgrp(tty, run);
                kill(-run, SIGCONT);
                if (write(st[1], &m, 1) != 1)
                    _exit(95);
            }
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status));
        }
        for (int fd : {o[1], e[1], go[0], go[1], st[1], fg[0]})
            close(fd);
        return {leader, o[0], e[0], st[0], fg[1]};
    }

    // What the terminal holds for the next reader, after a newline is typed.
    std::string pending() {
        int tty = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(tty, 0);
        EXPECT_EQ(write(master, "\n", 1), 1);
        struct pollfd pfd = {tty, POLLIN, 0};
        char buf[256];
        ssize_t n = poll(&pfd, 1, 5000) == 1 ? read(tty, buf, sizeof buf) : -1;
        close(tty);
        return n > 0 ? std::string(buf, size_t(n)) : "";
    }

    struct termios mode() {
        struct termios t = {};
        int tty = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_EQ(tcgetattr(tty, &t), 0);
        close(tty);
        return t;
    }
};

// Keys that send escape sequences neither stop the run nor leave the rest
// of their sequence for the shell; ESC alone stops it.
TEST_F(terminal, EscapeSequencesAreKeysAndOnlyEscAloneStops) {
    bigtree("big");
    const std::vector<std::string> args = {"/L", "big", "big"};
    const std::string full = run(args).out;
    struct {
        const char* keys;
        bool stops;
    } cases[] = {
        {"\x1b[A", false},    // Up
        {"\x1bOP", false},    // F1
        {"\x1b[15~", false},  // F5
        {"\x1b[1;5D", false}, // Ctrl+Left
        {"\x1b", true},
    };
    for (auto& c : cases) {
        ptychild p = startpty(args, true);
        char b;
        ASSERT_EQ(read(p.out, &b, 1), 1);
        ASSERT_EQ(write(master, c.keys, strlen(c.keys)), ssize_t(strlen(c.keys)));
        std::string out = b + readall(p.out);
        std::string err = readall(p.err);
        EXPECT_EQ(wait(p.leader), 0) << c.keys + 1;
        EXPECT_EQ(err, c.stops ? "dupscan aborted on user request.\n" : "") << c.keys + 1;
        if (c.stops)
            EXPECT_LT(out.size(), full.size());
        else
            EXPECT_TRUE(out == full)
                << out.size() << " of " << full.size() << " bytes" << c.keys + 1;
        EXPECT_EQ(pending(), "\n") << c.keys + 1;
        EXPECT_TRUE(mode().c_lflag & ICANON) << "the mode is restored";
        close(p.out);
        close(p.err);
        close(p.stops);
        close(p.fg);
    }
}

// A run in the background of its terminal goes on to its end: it does not
// touch the terminal's mode and hears no key, not even ESC.
TEST_F(terminal, BackgroundRunGoesOn) {
    bigtree("big");
    const std::vector<std::string> args = {"/L", "big", "big"};
    const std::string full = run(args).out;
    struct termios before = mode();
    ptychild p = startpty(args, false);
    char b;
    ASSERT_EQ(read(p.out, &b, 1), 1);
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    std::string out = b + readall(p.out);
    EXPECT_EQ(readall(p.err), "");
    EXPECT_EQ(wait(p.leader), 0) << "99: the run was stopped";
    EXPECT_TRUE(out == full) << out.size() << " of " << full.size() << " bytes";
    struct termios after = mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(pending(), "\x1b\n") << "the key stays for the shell";
    close(p.out);
    close(p.err);
    close(p.stops);
    close(p.fg);
}

// A run started in the background while the shell's line editor held the
// terminal, then brought to the foreground (fg): ESC stops it, and it gives
// the terminal back in the mode the shell gave it, not the editor's.
TEST_F(terminal, BackgroundRunBroughtToTheForeground) {
    bigtree("big");
    const std::vector<std::string> args = {"/L", "big", "big"};
    struct termios shell = mode();
    ptychild p = startpty(args, false, onstop::kill, true);
    char b;
    ASSERT_EQ(read(p.out, &b, 1), 1);
    ASSERT_EQ(write(p.fg, "f", 1), 1);
    char m = 0;
    ASSERT_EQ(read(p.stops, &m, 1), 1);
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    readall(p.out);
    EXPECT_EQ(readall(p.err), "dupscan aborted on user request.\n");
    EXPECT_EQ(wait(p.leader), 0);
    EXPECT_EQ(mode().c_lflag, shell.c_lflag) << "the mode the shell gave the run";
    close(p.out);
    close(p.err);
    close(p.stops);
    close(p.fg);
}

// A run stopped with Ctrl+Z gives the terminal back in the mode it found,
// whatever the shell does then, and once it is in the foreground again
// ESC stops it as before.
TEST_F(terminal, StoppedRunGivesTheTerminalBack) {
    bigtree("big");
    const std::vector<std::string> args = {"/L", "big", "big"};
    const std::string full = run(args).out;
    for (onstop shell : {onstop::resume, onstop::restoreandresume}) {
        ptychild p = startpty(args, true, shell);
        char b;
        ASSERT_EQ(read(p.out, &b, 1), 1);
        ASSERT_EQ(write(master, "\x1a", 1), 1); // Ctrl+Z
        char m = 0;
        ASSERT_EQ(read(p.stops, &m, 1), 1);
        EXPECT_EQ(m, 'c') << "the terminal is left in the run's mode while it is stopped";
        ASSERT_EQ(write(master, "\x1b", 1), 1);
        std::string out = b + readall(p.out);
        EXPECT_EQ(readall(p.err), "dupscan aborted on user request.\n");
        EXPECT_EQ(wait(p.leader), 0);
        EXPECT_LT(out.size(), full.size());
        EXPECT_TRUE(mode().c_lflag & ICANON) << "the mode is restored";
        close(p.out);
        close(p.err);
        close(p.stops);
        close(p.fg);
    }
}

// Many files seen through the overlay: a run over the whole drive reports
// each of them with its second view and deletes none of them, so it is
// held up on its full output pipes in its compare pass before it reaches
// a directory, and no deletion has made it list that directory again.
class heldrun : public overlay {
protected:
    void lowertree() override {
        for (int k = 1; k <= 2000; ++k)
            file("lower/f" + std::to_string(10000 + k), std::string(size_t(k + 5), 'x'));
    }

    // Both outputs of c to their end, read side by side.
    static void drain(const child& c, std::string& out, std::string& err) {
        struct pollfd fds[2] = {{c.out, POLLIN, 0}, {c.errfd, POLLIN, 0}};
        std::string* into[2] = {&out, &err};
        for (int open = 2; open > 0;) {
            if (poll(fds, 2, -1) < 0)
                break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !fds[i].revents)
                    continue;
                char buf[65536];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    into[i]->append(buf, size_t(n));
                } else {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
};

// A file that the compare pass reaches after its partner has gone (another
// program deleted it after the load pass listed it) is not deleted: the
// pair rested on the partner's name or length, and nothing of it is left.
TEST_F(heldrun, PartnerGoneBeforeTheDeletion) {
    struct {
        std::vector<std::string> opts;
        const char* victim;
        const char* partner; // deleted once the compare pass has begun
        std::string err;
    } cases[] = {
        {{"/L", "/Kill1"}, "z/e", "z/g", "C:\\z\\e: not deleted, C:\\z\\g is gone\n"},
        {{"/N", "/Kill2"}, "z/b/n", "z/a/n", "C:\\z\\b\\n: not deleted, C:\\z\\a\\n is gone\n"},
    };
    for (auto& c : cases) {
        file("z/e", std::string(9999, 'y'));
        file("z/g", std::string(9999, 'y'));
        file("z/a/n", "1");
        file("z/b/n", "22");
        std::vector<std::string> args = c.opts;
        args.insert(args.end(), {"/S", "C:\\", "C:\\"});
        child run = start(args);
        std::string out = firstbyte(run), err;
        ASSERT_EQ(std::remove((root + "/" + c.partner).c_str()), 0);
        drain(run, out, err);
        EXPECT_EQ(wait(run.pid), 0) << c.opts[0];
        EXPECT_TRUE(exists(c.victim)) << c.opts[0];
        EXPECT_NE(err.find(c.err), std::string::npos)
            << c.opts[0] << "\n"
            << err.substr(err.size() - std::min<size_t>(err.size(), 300));
        closeall(run);
        std::filesystem::remove_all(root + "/z");
    }
}

} // namespace
