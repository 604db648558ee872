// Tests of the critical-error policy: a critical error injected into a
// file open is answered as the policy code says.
#include "dupscan/dirtree/diskhandler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dupscan/dirtree/dirtree.h"

namespace fs = std::filesystem;

namespace {

class policy : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/diskhandlerXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        _top = templ;
        std::ofstream(_top / "FILE.TXT") << "data";
        const char* old = std::getenv("DUPSCAN_DRIVES");
        _hadold = old != nullptr;
        if (_hadold)
            _olddrives = old;
        setenv("DUPSCAN_DRIVES", ("C=" + _top.string()).c_str(), 1);
        dos::reset();
    }

    void TearDown() override {
        // Injected errors, the handler and the two globals outlive a test, so all are put back
        // here. StartFailingWithCodeZero relies on this when it runs after other tests.
        dos::inject_criterr(0, 0);
        dos::harderr(nullptr);
        harderr_handling = 2;
        harderr_retry = 0;
        if (_hadold)
            setenv("DUPSCAN_DRIVES", _olddrives.c_str(), 1);
        else
            unsetenv("DUPSCAN_DRIVES");
        dos::reset();
        fs::remove_all(_top);
    }

    // Opens the file with n critical errors injected ahead of it.
    static int openfailing(int n) {
        dos::inject_criterr(EIO, n);
        int h = dos::open("C:\\FILE.TXT", dos::OPEN_RDONLY);
        if (h >= 0)
            dos::close(h);
        return h;
    }

    fs::path _top;
    std::string _olddrives;
    bool _hadold = false;
};

TEST(policyglobals, StartFailingWithCodeZero) {
    EXPECT_EQ(harderr_handling, 2);
    EXPECT_EQ(harderr_retry, 0);
}

// The retry count starts at the policy code less 2, here 5 - 2 = 3.
TEST_F(policy, HardwareErrorInstallsTheHandler) {
    dirtree t;
    t.hardware_error(5);
    EXPECT_EQ(dos::harderr_current(), &diskhandler);
    EXPECT_EQ(harderr_handling, 5);
    EXPECT_EQ(harderr_retry, 3);
}

// Code 2 still makes the open fail, but with error code 0, so the return value is the only sign of
// failure. No injected error may be left, which shows the handler was asked once and did not
// retry.
TEST_F(policy, LowCodesFailTheCallWithTheirErrorCode) {
    struct Case {
        int handling;
        int doscode;
    } cases[] = {{0, 2}, {1, 3}, {2, 0}};
    for (const Case& c : cases) {
        dirtree t;
        t.hardware_error(c.handling);
        EXPECT_EQ(openfailing(1), -1) << c.handling;
        EXPECT_EQ(dos::doserrno(), c.doscode) << c.handling;
        EXPECT_EQ(dos::injected_left(), 0) << c.handling;
    }
}

TEST_F(policy, HighCodesRetryThenFailAndCountAgain) {
    dirtree t;
    t.hardware_error(4);           // two retries
    EXPECT_EQ(openfailing(3), -1); // fail, retry, fail, retry, fail
    EXPECT_EQ(dos::doserrno(), 3);
    // The count went 2, 1, 0; the third error then found no retry left and set it back to 2.
    EXPECT_EQ(dos::injected_left(), 0);
    EXPECT_EQ(harderr_retry, 2);
    EXPECT_GE(openfailing(2), 0); // both retries used, the third try succeeds
    // A success does not refill the count; only a failure does, so the next error fails without a
    // retry.
    EXPECT_EQ(harderr_retry, 0);
    EXPECT_EQ(openfailing(1), -1); // no retry left: fails at once
    EXPECT_EQ(harderr_retry, 2);
}

TEST_F(policy, NegativeCodeAbortsTheProgram) {
    dirtree t;
    t.hardware_error(-1);
    // The statement runs in a child process, so the abort ends that child and not the test
    // program.
    EXPECT_EXIT(openfailing(1), ::testing::ExitedWithCode(3), "");
}

} // namespace
