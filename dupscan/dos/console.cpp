// Keyboard, terminal mode and the cleanup registry (see console.h).
//
// A key test polls standard input with a zero timeout and reads one byte
// into a one-key buffer, so neither call waits, except after an ESC from a
// terminal: the rest of an escape sequence that a key sends is read then,
// waiting up to ESCWAIT ms for a byte that is late. The terminal is only
// read and switched while the program is in its foreground process group;
// a run in the background hears no keys and leaves the mode alone. The
// mode given back is the one found at the switch. A run stopped from the
// keyboard (Ctrl+Z) gives the terminal back in the mode it found and
// switches again once it is in the foreground. The signal
// handlers only use calls that are safe in a handler (tcgetpgrp, getpgrp,
// tcsetattr, lstat, unlink, raise, sigaction, sigprocmask); the registry
// they read is a fixed array of strings made before the signal, each with
// the identity of the file it must still lead to, where one is known.
#include "dupscan/dos/console.h"

#include "dupscan/dos/drives.h"
#include "dupscan/dos/hostops.h"
#include "dupscan/dos/internal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace dos {
namespace {

int _pending = -1;      // key read by kbhit() and not yet taken, -1 none
bool _inputend = false; // standard input is at its end

struct termios _saved;          // terminal mode found when the run last switched it
volatile sig_atomic_t _raw = 0; // the terminal is in the run's mode
bool _wanted = false;           // terminit() met a terminal: switch it once in the foreground

constexpr int ESC = 27;
constexpr int EXTENDED = 0;     // what a key sent as an escape sequence reads as
constexpr int ESCWAIT = 30;     // ms to wait for the rest of an escape sequence
constexpr int MAXSEQUENCE = 32; // longest sequence consumed

constexpr int MAXCLEANUP = 64;
char* volatile _cleanup[MAXCLEANUP]; // host paths to delete on a signal

// The file a registered path must still lead to when it is deleted (a
// work file); set while the signals are blocked, before its path.
struct cleanid {
    bool known; // false: delete whatever the path leads to
    dev_t dev;
    ino_t ino;
};
cleanid _cleanids[MAXCLEANUP];

// Slot i's path may be deleted: it leads to the file registered, or no
// file was. Only calls safe in a signal handler.
bool deletable(int i, int (*lstatcall)(const char*, struct stat*)) {
    if (!_cleanids[i].known)
        return true;
    struct stat st;
    return lstatcall(_cleanup[i], &st) == 0 && st.st_dev == _cleanids[i].dev &&
           st.st_ino == _cleanids[i].ino;
}

// The signals that end a run: the keyboard, kill, a closed terminal, a
// reader of the output that went away (dupscan ... | head).
const int _signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Restores the mode, unless the program is in the background by now: the
// shell has the terminal then, and a change would stop the program.
void restoreterm() {
    if (_raw) {
        pid_t fg = tcgetpgrp(STDIN_FILENO);
        if (fg == -1 || fg == getpgrp())
            tcsetattr(STDIN_FILENO, TCSANOW, &_saved);
        _raw = 0;
    }
}

void removefiles() {
    for (int i = 0; i < MAXCLEANUP; ++i)
        if (_cleanup[i] && deletable(i, ::lstat))
            ::unlink(_cleanup[i]);
}

void onsignal(int sig) {
    restoreterm();
    removefiles();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void onstop(int);

// Stops with the terminal in the mode it had before the run; kbhit()
// switches it again once the run is in the foreground.
void installstop() {
    struct sigaction sa = {};
    sa.sa_handler = onstop;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
}

void onstop(int) {
    int saved = errno;
    restoreterm();
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    std::raise(SIGTSTP);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    installstop();
    errno = saved;
}

// Installs the handlers once; a signal the program was started with
// ignored (nohup) stays ignored.
void installsignals() {
    static bool done = false;
    if (done)
        return;
    done = true;
    struct sigaction old;
    if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        installstop();
    for (int sig : _signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa = {};
        sa.sa_handler = onsignal;
        sigemptyset(&sa.sa_mask);
        for (int s : _signals)
            sigaddset(&sa.sa_mask, s);
        sigaction(sig, &sa, nullptr);
    }
}

int findslot(const std::string& hp) {
    for (int i = 0; i < MAXCLEANUP; ++i)
        if (_cleanup[i] && hp == _cleanup[i])
            return i;
    return -1;
}

// The program's process group owns the terminal on standard input (or
// that is no controlling terminal of it, which it may use freely).
bool foreground() {
    pid_t fg = host().tcgetpgrp(STDIN_FILENO);
    return fg == -1 || fg == host().getpgrp();
}

// Switches the terminal to the run's mode, keeping the mode it finds now
// to give back: a run started in the background found the shell's line
// editor holding the terminal, not the mode the shell gives it in the
// foreground. A terminal that refuses is not asked again.
void switchmode() {
    struct termios found;
    if (host().tcgetattr(STDIN_FILENO, &found) != 0) {
        _wanted = false;
        return;
    }
    _saved = found;
    struct termios t = found;
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (host().tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) {
        _wanted = false;
        return;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst); // _saved is set before a handler sees _raw
    _raw = 1;
}

// The next byte of standard input within timeout ms, or -1.
int nextbyte(int timeout) {
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    unsigned char c;
    if (host().poll(&pfd, 1, timeout) <= 0 || !(pfd.revents & POLLIN) ||
        host().read(STDIN_FILENO, &c, 1) != 1)
        return -1;
    return c;
}

// After an ESC from a terminal: ESC when nothing follows at once, else
// EXTENDED with the whole sequence consumed: CSI (ESC [ parameters final
// byte), SS3 (ESC O and one byte), a meta prefix (ESC ESC and a sequence)
// or an Alt key (ESC and one byte).
int escapekey() {
    int c = nextbyte(ESCWAIT);
    if (c < 0)
        return ESC;
    if (c == ESC) {
        escapekey(); // a meta prefix: the key after it goes with it
    } else if (c == 'O') {
        nextbyte(ESCWAIT);
    } else if (c == '[') {
        for (int k = 0; k < MAXSEQUENCE; ++k) {
            int b = nextbyte(ESCWAIT);
            if (b < 0 || (b >= 0x40 && b <= 0x7E))
                break;
        }
    }
    return EXTENDED;
}

} // namespace

int kbhit() {
    if (_pending >= 0)
        return 1;
    if (_inputend)
        return 0;
    if (_wanted && !_raw && foreground())
        switchmode();
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    if (host().poll(&pfd, 1, 0) <= 0)
        return 0;
    if (pfd.revents & POLLNVAL) {
        _inputend = true;
        return 0;
    }
    bool tty = host().isatty(STDIN_FILENO);
    if (tty && !foreground())
        return 0; // reading would stop the program: the keyboard is silent
    unsigned char c;
    ssize_t n = host().read(STDIN_FILENO, &c, 1);
    if (n == 1) {
        _pending = tty && c == ESC ? escapekey() : c;
        return 1;
    }
    if (n == 0 && !tty)
        _inputend = true;
    return 0;
}

int getch() {
    if (!kbhit())
        return -1;
    int c = _pending;
    _pending = -1;
    return c;
}

void kbreset() {
    _pending = -1;
    _inputend = false;
}

void terminit() {
    installsignals();
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(termrestore);
    }
    struct termios t;
    if (_raw || !host().isatty(STDIN_FILENO) || host().tcgetattr(STDIN_FILENO, &t) != 0)
        return;
    _wanted = true;
    if (foreground())
        switchmode();
}

void termrestore() {
    _wanted = false;
    if (_raw) {
        if (foreground())
            host().tcsetattr(STDIN_FILENO, TCSANOW, &_saved);
        _raw = 0;
    }
}

int cleanup_add(const char* dospath) {
    std::string hp;
    if (hostpath(dospath, hp) != 0)
        return -1;
    return internal::cleanup_addhost(hp);
}

int cleanup_remove(const char* dospath) {
    std::string hp;
    if (hostpath(dospath, hp) != 0)
        return -1;
    return internal::cleanup_removehost(hp);
}

int internal::cleanup_addhost(const std::string& hp, const struct stat* id) {
    installsignals();
    holdsignals block;
    int i = findslot(hp);
    for (int k = 0; i < 0 && k < MAXCLEANUP; ++k)
        if (!_cleanup[k])
            i = k;
    if (i < 0)
        return -1;
    _cleanids[i] = id ? cleanid{true, id->st_dev, id->st_ino} : cleanid{false, 0, 0};
    if (!_cleanup[i])
        _cleanup[i] = strdup(hp.c_str());
    return _cleanup[i] ? 0 : -1;
}

int internal::cleanup_removehost(const std::string& hp) {
    holdsignals block;
    int i = findslot(hp);
    if (i < 0)
        return -1;
    std::free(_cleanup[i]);
    _cleanup[i] = nullptr;
    return 0;
}

void cleanup_run() {
    holdsignals block;
    for (int i = 0; i < MAXCLEANUP; ++i)
        if (_cleanup[i]) {
            if (deletable(i, host().lstat))
                host().unlink(_cleanup[i]);
            std::free(_cleanup[i]);
            _cleanup[i] = nullptr;
        }
}

holdsignals::holdsignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : _signals)
        sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &_old);
}

holdsignals::~holdsignals() {
    sigprocmask(SIG_SETMASK, &_old, nullptr);
}

} // namespace dos
