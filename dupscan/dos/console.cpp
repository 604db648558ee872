// Keyboard, terminal mode and the cleanup registry (see console.h).
//
// A key test polls standard input with a zero timeout and reads one byte
// into a one-key buffer, so neither call ever waits. The signal handler
// only uses calls that are safe in a handler (tcsetattr, unlink, raise); the
// registry it reads is a fixed array of strings made before the signal.
#include "dupscan/dos/console.h"

#include "dupscan/dos/drives.h"
#include "dupscan/dos/hostops.h"
#include "dupscan/dos/internal.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace dos {
namespace {

int _pending = -1;      // key read by kbhit() and not yet taken, -1 none
bool _inputend = false; // standard input is at its end

struct termios _saved;          // terminal mode before terminit()
volatile sig_atomic_t _raw = 0; // the terminal is in the run's mode

constexpr int MAXCLEANUP = 64;
char* volatile _cleanup[MAXCLEANUP]; // host paths to delete on a signal

const int _signals[] = {SIGINT, SIGTERM, SIGHUP};

void restoreterm() {
    if (_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &_saved);
        _raw = 0;
    }
}

void removefiles() {
    for (char* volatile& p : _cleanup)
        if (p)
            ::unlink(p);
}

void onsignal(int sig) {
    restoreterm();
    removefiles();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Installs the handlers once; a signal the program was started with
// ignored (nohup) stays ignored.
void installsignals() {
    static bool done = false;
    if (done)
        return;
    done = true;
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

// Blocks the cleanup signals while the registry changes.
struct signalblock {
    sigset_t old;
    signalblock() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : _signals)
            sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~signalblock() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

int findslot(const std::string& hp) {
    for (int i = 0; i < MAXCLEANUP; ++i)
        if (_cleanup[i] && hp == _cleanup[i])
            return i;
    return -1;
}

} // namespace

int kbhit() {
    if (_pending >= 0)
        return 1;
    if (_inputend)
        return 0;
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    if (host().poll(&pfd, 1, 0) <= 0)
        return 0;
    if (pfd.revents & POLLNVAL) {
        _inputend = true;
        return 0;
    }
    unsigned char c;
    ssize_t n = host().read(STDIN_FILENO, &c, 1);
    if (n == 1) {
        _pending = c;
        return 1;
    }
    if (n == 0 && !host().isatty(STDIN_FILENO))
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
    if (_raw || !host().isatty(STDIN_FILENO) || host().tcgetattr(STDIN_FILENO, &_saved) != 0)
        return;
    struct termios t = _saved;
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (host().tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0)
        _raw = 1;
}

void termrestore() {
    if (_raw) {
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

int internal::cleanup_addhost(const std::string& hp) {
    installsignals();
    signalblock block;
    if (findslot(hp) >= 0)
        return 0;
    for (char* volatile& p : _cleanup)
        if (!p) {
            p = strdup(hp.c_str());
            return p ? 0 : -1;
        }
    return -1;
}

int internal::cleanup_removehost(const std::string& hp) {
    signalblock block;
    int i = findslot(hp);
    if (i < 0)
        return -1;
    std::free(_cleanup[i]);
    _cleanup[i] = nullptr;
    return 0;
}

void cleanup_run() {
    signalblock block;
    for (char* volatile& p : _cleanup)
        if (p) {
            host().unlink(p);
            std::free(p);
            p = nullptr;
        }
}

} // namespace dos
