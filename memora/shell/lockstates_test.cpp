// The lock states as a display server reports them: an Xvfb of the test's
// own, whose Caps Lock and Num Lock the test switches through the keyboard
// extension. Skipped where Xvfb is not installed.
#include "memora/shell/lockstates.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace {

// An Xvfb server on a display number it picks itself; stopped with the object.
class CXvfb {
public:
    CXvfb() {
        int fds[2];
        if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp",
                    "-screen", "0", "320x240x24", static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        ::close(fds[1]);
        char buffer[16] = {};
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1); // "N\n" once it listens
        ::close(fds[0]);
        if (n > 0)
            m_strDisplay = ':' + std::string(buffer, size_t(n - 1));
    }
    ~CXvfb() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    CXvfb(const CXvfb&) = delete;
    CXvfb& operator=(const CXvfb&) = delete;

    const std::string& Display() const { return m_strDisplay; } // empty when not running

private:
    pid_t m_pid = -1;
    std::string m_strDisplay;
};

constexpr int kServerAttempts = 5;

} // namespace

TEST(LockStates, ReadFromTheDisplayServer) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "no Xvfb";
    // Servers started at the same moment by other tests can race for one
    // display number; the loser ends at once, so a server that cannot be
    // reached is started again.
    std::unique_ptr<CXvfb> pXvfb;
    ::Display* pDisplay = nullptr;
    for (int nAttempt = 0; nAttempt < kServerAttempts && !pDisplay; ++nAttempt) {
        pXvfb = std::make_unique<CXvfb>();
        if (!pXvfb->Display().empty())
            pDisplay = XOpenDisplay(pXvfb->Display().c_str());
    }
    ASSERT_NE(pDisplay, nullptr);
    const unsigned numMask = XkbKeysymToModifiers(pDisplay, XK_Num_Lock);
    struct Step {
        const char* name;
        unsigned locked; // modifiers locked before reading
        bool bCaps, bNum;
    } const steps[] = {
        {"none", 0, false, false},
        {"Caps Lock", LockMask, true, false},
        {"Caps Lock and Num Lock", LockMask | numMask, true, true},
        {"Num Lock", numMask, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        XkbLockModifiers(pDisplay, XkbUseCoreKbd, LockMask | numMask, step.locked);
        XSync(pDisplay, False);
        CLockStates states;
        ASSERT_TRUE(CLockStates::FromX11(pDisplay, states));
        EXPECT_EQ(states.bCaps, step.bCaps);
        EXPECT_EQ(states.bNum, step.bNum);
        EXPECT_FALSE(states.bScroll);
    }
    XCloseDisplay(pDisplay);
}
