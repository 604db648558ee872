// Tests of CAdditionQueue: a real writing thread over a real knowledge base
// file, with the engine's file layer failing on purpose.
#include "memora/knowledge/additionqueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/faultvfs_test.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/scratchdir_test.h"

namespace {

// The fingerprint of a file named /tree/fN, of a content of its own; an
// invalid one unless bValid.
CFileFingerprint Fingerprint(int n, bool bValid = true) {
    uint8_t bySamples[CFileFingerprint::SampleBytes] = {};
    int32_t nChecksums[CFileFingerprint::ChecksumCount] = {};
    bySamples[0] = uint8_t(n);
    nChecksums[0] = n;
    CFileFingerprint fp;
    fp.SetName(("/tree/f" + std::to_string(n)).c_str());
    fp.SetSize(bValid ? 100 + n % 3 : 0);
    fp.SetSamples(bySamples);
    fp.SetChecksums(nChecksums);
    return fp;
}

std::vector<std::string> StoredNames(CKnowledgeBase& base) {
    std::vector<std::string> names;
    base.ForEachRecord([&names](const CFileFingerprint& fp) {
        names.push_back(fp.GetName());
        return true;
    });
    return names;
}

} // namespace

// Outcomes come back in the order queued, group by group, each
// AddFingerprint's answer (the same file again is stored once, also within
// one group, an invalid one never), while the queuing thread takes them
// back at its own pace; records are stored in that order.
TEST(AdditionQueue, StoresAndAnswersInTheOrderQueued) {
    CScratchDir dir;
    CKnowledgeBase base;
    ASSERT_TRUE(base.Open(dir.Path("k.mdb").c_str()));
    const int kFiles = 400;
    std::vector<bool> answers;
    std::vector<std::string> expected;
    {
        CAdditionQueue queue(base);
        CAdditionQueue::Group group;
        for (int i = 0; i < kFiles; ++i) {
            const bool bInvalid = i % 50 == 7, bAgain = i % 50 == 9;
            group.push_back(Fingerprint(bAgain ? i - 1 : i, !bInvalid));
            if (!bInvalid && !bAgain)
                expected.push_back("/tree/f" + std::to_string(i));
            if (i % 7 != 3 && i + 1 < kFiles)
                continue; // groups of one to seven
            queue.Submit(std::move(group));
            group.clear();
            while (queue.Pending() > std::size_t(i % 5) ||
                   (queue.Pending() && queue.IsOldestDone()))
                for (bool bAdded : queue.TakeOldest())
                    answers.push_back(bAdded);
        }
        while (queue.Pending() > 0)
            for (bool bAdded : queue.TakeOldest())
                answers.push_back(bAdded);
    }
    ASSERT_EQ(int(answers.size()), kFiles);
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(answers[std::size_t(i)], i % 50 != 7) << "addition " << i;
    EXPECT_EQ(StoredNames(base), expected);
}

// An engine call that fails on the writing thread, at any step of the file
// layer: its group's outcome throws the engine's exception when taken,
// every group whose outcome came back before it is stored, and none of it
// or of the groups queued after it is.
TEST(AdditionQueue, AFailedAdditionIsThrownAndNothingAfterItIsStored) {
    const int kFiles = 6;
    bool bDone = false;
    for (int nStep = 1; !bDone; ++nStep) {
        CScratchDir dir;
        const std::string strDb = dir.Path("k.mdb");
        {
            CKnowledgeBase maker;
            ASSERT_TRUE(maker.Open(strDb.c_str()));
        }
        std::vector<std::string> reported;
        bool bThrown = false, bOpened = false;
        CFaultVfs::Arm(nStep, false);
        {
            CKnowledgeBase base;
            bOpened = base.Open(strDb.c_str());
            if (bOpened) {
                CAdditionQueue queue(base);
                for (int i = 0; i < kFiles; i += 2)
                    queue.Submit({Fingerprint(i), Fingerprint(i + 1)});
                for (int i = 0; i < kFiles && !bThrown; i += 2) {
                    try {
                        EXPECT_EQ(queue.TakeOldest(), std::vector<bool>(2, true));
                        reported.push_back("/tree/f" + std::to_string(i));
                        reported.push_back("/tree/f" + std::to_string(i + 1));
                    } catch (const CDbException&) {
                        bThrown = true;
                    }
                }
            }
        }
        bDone = CFaultVfs::Calls() < nStep;
        CFaultVfs::Disarm();
        CKnowledgeBase reader;
        ASSERT_TRUE(reader.Open(strDb.c_str(), false)) << "failing at step " << nStep;
        EXPECT_EQ(StoredNames(reader), reported) << "failing at step " << nStep;
        if (bOpened && !bThrown) {
            EXPECT_EQ(int(reported.size()), kFiles) << "failing at step " << nStep;
        }
    }
}
