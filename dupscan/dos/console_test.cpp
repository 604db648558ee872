// Keyboard from pipes and files, terminal mode, the cleanup registry.
#include "dupscan/dos/treefixture_test.h"

#include <csignal>
#include <cstring>
#include <vector>

namespace {

using namespace dos;

// Puts fd (taken over; -1 for none) on standard input for the life of the
// object. The test program may itself run without standard input, so fd
// may already be 0.
class stdinswap {
public:
    explicit stdinswap(int fd) : _saved(fd == STDIN_FILENO ? -1 : fcntl(STDIN_FILENO, F_DUPFD, 3)) {
        if (fd > STDIN_FILENO) {
            dup2(fd, STDIN_FILENO);
            ::close(fd);
        } else if (fd < 0) {
            ::close(STDIN_FILENO);
        }
        kbreset();
    }
    ~stdinswap() {
        if (_saved >= 0) {
            dup2(_saved, STDIN_FILENO);
            ::close(_saved);
        } else {
            ::close(STDIN_FILENO);
        }
        kbreset();
    }

private:
    int _saved; // the original standard input, -1 when there was none
};

TEST(console, KeysFromAPipeWithoutWaiting) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    stdinswap in(p[0]);
    EXPECT_EQ(kbhit(), 0); // empty pipe, writer open: no key, no wait
    ASSERT_EQ(::write(p[1], "a\x1b", 2), 2);
    EXPECT_NE(kbhit(), 0);
    EXPECT_NE(kbhit(), 0); // testing does not take the key
    EXPECT_EQ(getch(), 'a');
    EXPECT_EQ(getch(), 27);
    EXPECT_EQ(getch(), -1);
    ::close(p[1]); // end of input
    EXPECT_EQ(kbhit(), 0);
    EXPECT_EQ(getch(), -1);
}

class consolefile : public dostree {};

TEST_F(consolefile, KeysFromAFileThenEndOfInput) {
    mkfile("keys", "xy");
    stdinswap in(::open(at("keys").c_str(), O_RDONLY));
    EXPECT_EQ(getch(), 'x');
    EXPECT_EQ(getch(), 'y');
    EXPECT_EQ(kbhit(), 0);
    EXPECT_EQ(getch(), -1);
}

TEST(console, NoStandardInputMeansNoKey) {
    stdinswap in(-1);
    EXPECT_EQ(kbhit(), 0);
    EXPECT_EQ(getch(), -1);
}

struct termios faketerm; // the terminal the fake calls act on
int fakeisatty(int) {
    return 1;
}
int fakeget(int, struct termios* t) {
    return *t = faketerm, 0;
}
int fakeset(int, int, const struct termios* t) {
    return faketerm = *t, 0;
}

TEST(console, TerminalModeSetAndRestored) {
    faketerm = {};
    faketerm.c_lflag = ICANON | ECHO | ISIG;
    faketerm.c_cc[VMIN] = 1;
    host().isatty = fakeisatty;
    host().tcgetattr = fakeget;
    host().tcsetattr = fakeset;
    terminit();
    EXPECT_EQ(faketerm.c_lflag, tcflag_t(ISIG)); // signals still reach the program
    EXPECT_EQ(faketerm.c_cc[VMIN], 0);
    terminit();
    termrestore();
    EXPECT_EQ(faketerm.c_lflag, tcflag_t(ICANON | ECHO | ISIG));
    EXPECT_EQ(faketerm.c_cc[VMIN], 1);
    host_reset();
}

// Keys written to a pipe on standard input, all read.
std::vector<int> keysof(const std::string& bytes) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    stdinswap in(p[0]);
    EXPECT_EQ(::write(p[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    std::vector<int> keys;
    for (int c; (c = getch()) >= 0;)
        keys.push_back(c);
    ::close(p[1]);
    return keys;
}

// From a terminal, a key sent as an escape sequence is one key 0 with its
// whole sequence; only ESC alone is 27. Other input hands out its bytes.
TEST(console, EscapeSequencesFromATerminal) {
    struct {
        const char* bytes;
        std::vector<int> keys;
    } cases[] = {
        {"\x1b", {27}},
        {"\x1b[A", {0}},             // an arrow key
        {"\x1bOP", {0}},             // F1
        {"\x1b[15~", {0}},           // F5
        {"\x1b[1;5C", {0}},          // Ctrl+Right
        {"a\x1b[Bb", {'a', 0, 'b'}}, // what follows the sequence stays a key
        {"\x1bx", {0}},              // Alt+X
        {"\x1b\x1b[A", {0}},         // Alt+Up as a meta prefix
        {"\x1b[A\x1b", {0, 27}},
    };
    host().isatty = fakeisatty;
    for (auto& c : cases)
        EXPECT_EQ(keysof(c.bytes), c.keys) << c.bytes + 1;
    host_reset();
    EXPECT_EQ(keysof("\x1b[A"), (std::vector<int>{27, '[', 'A'}));
}

pid_t otherpgrp(int) {
    return getpgrp() + 1;
}
pid_t ownpgrp(int) {
    return getpgrp();
}

// In the background of its terminal the program reads no key and leaves
// the mode alone; once in the foreground it switches the mode and hears
// the key that waited.
TEST(console, BackgroundHearsNoKeys) {
    faketerm = {};
    faketerm.c_lflag = ICANON | ECHO | ISIG;
    host().isatty = fakeisatty;
    host().tcgetattr = fakeget;
    host().tcsetattr = fakeset;
    host().tcgetpgrp = otherpgrp;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    stdinswap in(p[0]);
    ASSERT_EQ(::write(p[1], "k", 1), 1);
    terminit();
    EXPECT_EQ(faketerm.c_lflag, tcflag_t(ICANON | ECHO | ISIG));
    EXPECT_EQ(kbhit(), 0);
    EXPECT_EQ(getch(), -1);
    host().tcgetpgrp = ownpgrp;
    EXPECT_EQ(getch(), 'k');
    EXPECT_EQ(faketerm.c_lflag, tcflag_t(ISIG));
    host().tcgetpgrp = otherpgrp;
    termrestore(); // in the background again: the shell has the terminal
    EXPECT_EQ(faketerm.c_lflag, tcflag_t(ISIG));
    ::close(p[1]);
    host_reset();
}

// Started in the background while the shell's line editor holds the
// terminal in a mode of its own: brought to the foreground, the program
// gives back the mode the shell gave it then, not the editor's.
TEST(console, ModeFoundInTheForegroundIsGivenBack) {
    const tcflag_t editor = ISIG, shell = ICANON | ECHO | ISIG;
    faketerm = {};
    faketerm.c_lflag = editor;
    host().isatty = fakeisatty;
    host().tcgetattr = fakeget;
    host().tcsetattr = fakeset;
    host().tcgetpgrp = otherpgrp;
    stdinswap in(-1);
    terminit();
    faketerm.c_lflag = shell; // fg
    host().tcgetpgrp = ownpgrp;
    EXPECT_EQ(kbhit(), 0);
    EXPECT_EQ(faketerm.c_lflag, tcflag_t(ISIG)); // the run's mode
    termrestore();
    EXPECT_EQ(faketerm.c_lflag, shell);
    host_reset();
}

class cleanup : public dostree {};

TEST_F(cleanup, SignalRemovesRegisteredFiles) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        mkfile("T0000000.$$$");
        mkfile("kept");
        EXPECT_EXIT(
            {
                cleanup_add("T0000000.$$$");
                cleanup_add("kept");
                cleanup_remove("kept");
                raise(sig);
            },
            testing::KilledBySignal(sig), "");
        EXPECT_FALSE(exists("T0000000.$$$")) << sig;
        EXPECT_TRUE(exists("kept")) << sig;
    }
}

TEST_F(cleanup, Registry) {
    mkfile("a");
    EXPECT_EQ(cleanup_add("a"), 0);
    EXPECT_EQ(cleanup_add("C:\\a"), 0); // the same file: one entry
    EXPECT_EQ(cleanup_remove("a"), 0);
    EXPECT_EQ(cleanup_remove("a"), -1);
    int added = 0;
    while (cleanup_add(("n" + std::to_string(added)).c_str()) == 0 && added < 100)
        ++added;
    EXPECT_EQ(added, 64);
    cleanup_run();
    EXPECT_EQ(cleanup_add("a"), 0);
    cleanup_run();
    EXPECT_FALSE(exists("a"));
}

} // namespace
