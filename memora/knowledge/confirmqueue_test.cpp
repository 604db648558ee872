// CConfirmQueue: answers come back in the order queued, whatever the number
// of workers and the sizes compared, and a file is never its own pair;
// dropping a queue with work left ends.
#include "memora/knowledge/confirmqueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memora/knowledge/treefixture_test.h"

TEST(ConfirmQueue, AnswersInTheOrderQueued) {
    CTreeFixture tree;
    const std::string big = tree.File("big", std::string(3000000, 'b'));
    const std::string bigCopy = tree.File("big-copy", std::string(3000000, 'b'));
    const std::string bigOther = tree.File("big-other", std::string(2999999, 'b') + "c");
    const std::string small = tree.File("small", "s"), smallCopy = tree.File("small-copy", "s");
    const std::string smallOther = tree.File("small-other", "t");
    struct Case {
        std::string strFirst, strSecond;
        bool bEqual;
    } cases[] = {
        {big, bigCopy, true},
        {small, smallOther, false},
        {big, bigOther, false},
        {small, smallCopy, true},
        {small, tree.Path("none"), false},
        {bigCopy, big, true},
        // one stored file for several candidates in a row: held across them
        {big, bigOther, false},
        {big, big, false},
        {big, bigCopy, true},
        {big, tree.Path("./big"), false},
    };
    for (int nWorkers : {1, 4}) {
        CConfirmQueue queue(nWorkers);
        for (int nRound = 0; nRound < 3; ++nRound)
            for (const Case& c : cases)
                queue.Submit(c.strFirst, c.strSecond);
        std::vector<bool> answers, expected;
        for (int nRound = 0; nRound < 3; ++nRound)
            for (const Case& c : cases) {
                answers.push_back(queue.TakeOldest());
                expected.push_back(c.bEqual);
            }
        EXPECT_EQ(answers, expected) << nWorkers << " workers";
    }
    CConfirmQueue dropped(2); // work left behind: the destructor still ends
    for (int i = 0; i < 20; ++i)
        dropped.Submit(big, bigCopy);
}
