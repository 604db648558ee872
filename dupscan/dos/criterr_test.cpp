// The critical-error hook: handler answers, plain errors, injection rules.
#include "dupscan/dos/treefixture_test.h"

namespace {

using namespace dos;

// Makes service calls fail, by injection or through replaced entries of the host table, and checks
// what the caller and the critical-error handler get to see. install() sets the answer and code
// that handler() reads while a failing call is still running, so it has to come before that call.
// handler() adds its arguments to seen, which the tests examine afterwards.
class criterr : public dostree {};

struct call {
    int errval, ax;
};
std::vector<call> seen; // calls of the handler
int answer;             // what the handler answers
int retncode = -1;      // >= 0: the handler calls hardretn(retncode)

int handler(int errval, int ax, int, int) {
    seen.push_back({errval, ax});
    // The value returned below no longer counts once hardretn() has run: the call fails with
    // retncode.
    if (retncode >= 0)
        hardretn(retncode);
    return answer;
}

void install(int a, int code = -1) {
    seen.clear();
    answer = a;
    retncode = code;
    harderr(handler);
}

TEST_F(criterr, WithoutHandlerAPlainError) {
    mkfile("f");
    inject_criterr(EIO, 1);
    EXPECT_EQ(dos::open("f", OPEN_RDONLY), -1);
    EXPECT_EQ(lasterror(), EIO);
    EXPECT_EQ(injected_left(), 0);
    int h = dos::open("f", OPEN_RDONLY);
    EXPECT_GE(h, 0);
    dos::close(h);
}

TEST_F(criterr, HandlerAnswers) {
    mkfile("f", "data");
    struct testcase {
        int inject;    // failures injected
        int answer;    // handler's answer
        int code;      // hardretn code, -1 none
        bool succeeds; // the call succeeds in the end
        int calls;     // handler calls
        int doserr;    // DOS code of a failed call
    };
    // In the first case each of the two injected failures asks the handler, and the third attempt
    // finds none left and opens the file: two calls.
    const testcase cases[] = {
        {2, HARDERR_RETRY, -1, true, 2, 0},      {1, HARDERR_FAIL, -1, false, 1, 0x53},
        {1, HARDERR_FAIL, 2, false, 1, 2},       // hardretn decides the code
        {1, HARDERR_RETRY, 3, false, 1, 3},      // hardretn overrides the answer
        {1, HARDERR_IGNORE, -1, false, 1, 0x53}, // never reported as success
    };
    for (const testcase& c : cases) {
        install(c.answer, c.code);
        inject_criterr(EIO, c.inject);
        int h = dos::open("f", OPEN_RDONLY);
        EXPECT_EQ(h >= 0, c.succeeds) << c.answer;
        EXPECT_EQ(int(seen.size()), c.calls) << c.answer;
        if (h >= 0)
            dos::close(h);
        else
            EXPECT_EQ(doserrno(), c.doserr) << c.answer;
        // Drops injections a case left over, which would otherwise fail the next case's open.
        inject_criterr(0, 0);
    }
}

TEST_F(criterr, ErrorCodesAndWhichCallsCount) {
    mkfile("f", "data");
    install(HARDERR_FAIL);
    inject_criterr(EROFS, 1);
    int h = dos::open("f", OPEN_RDONLY); // a read: write protection does not count
    ASSERT_GE(h, 0);
    char buf[4];
    EXPECT_EQ(dos::read(h, buf, 4), 4);
    EXPECT_EQ(injected_left(), 1);
    dos::close(h);
    EXPECT_EQ(dos::unlink("f"), -1); // a write
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].errval, CRIT_WRITE_PROTECT);
    EXPECT_EQ(seen[0].ax, 0x100 | 2); // writing, drive C
    // The injected failure comes before the host call, so nothing was deleted.
    EXPECT_TRUE(exists("f"));

    seen.clear();
    inject_criterr(ENOMEDIUM, 1);
    dos::ffblk blk;
    EXPECT_EQ(findfirst("*.*", &blk, 0), -1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].errval, CRIT_NOT_READY);
    // A search does not write, so bit 8 is clear and only drive 2 (C) remains.
    EXPECT_EQ(seen[0].ax, 2);
}

TEST_F(criterr, RealHostFailureReachesHandler) {
    mkfile("f");
    install(HARDERR_FAIL, 2);
    host().open = [](const char*, int, mode_t) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(dos::open("f", OPEN_RDONLY), -1);
    EXPECT_EQ(seen.size(), 1u);
    host().open = [](const char*, int, mode_t) {
        errno = EMFILE;
        return -1;
    };
    // The DOS code 4 comes from the errno mapping, not from the handler's 2.
    EXPECT_EQ(dos::open("f", OPEN_RDONLY), -1); // not critical
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(doserrno(), 4);
}

// Units count handler calls, tens the opens that failed inside them: 11 is one of each.
int nestedresult;
int nesting(int, int, int, int) {
    ++nestedresult;
    nestedresult += 10 * (dos::open("f", OPEN_RDONLY) == -1); // fails plainly, no second call
    return HARDERR_FAIL;
}

TEST_F(criterr, ServicesInsideTheHandlerFailPlainly) {
    mkfile("f");
    nestedresult = 0;
    harderr(nesting);
    // One failure for the outer open, one for the open inside the handler.
    inject_criterr(EIO, 2);
    EXPECT_EQ(dos::open("f", OPEN_RDONLY), -1);
    EXPECT_EQ(nestedresult, 11);
}

TEST_F(criterr, AbortEndsTheProgramAndRemovesTemporaryFiles) {
    mkfile("GROWPOOL.$$$");
    // The statement runs in a child process, so its registry and handler do not reach this one;
    // exit(0) is reached only if the abort did not happen, and fails the test.
    EXPECT_EXIT(
        {
            cleanup_add("GROWPOOL.$$$");
            install(HARDERR_ABORT);
            inject_criterr(EIO, 1);
            dos::open("GROWPOOL.$$$", OPEN_RDONLY);
            std::exit(0);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_FALSE(exists("GROWPOOL.$$$"));
}

} // namespace
