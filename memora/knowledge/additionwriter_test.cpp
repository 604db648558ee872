// Tests of CAdditionWriter: a real writing thread (and the walk's own) over a
// real knowledge base file, with the engine's file layer failing on purpose.
#include "memora/knowledge/additionwriter.h"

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

// The addition of that file.
CAddition Addition(int n, bool bValid = true) {
    CAddition addition;
    addition.fp = Fingerprint(n, bValid);
    addition.strPath = addition.fp.GetName();
    return addition;
}

// Groups of nGroup additions, at most groupsAhead handed over at once.
CEngineOptions GroupsOf(std::size_t nGroup, std::size_t nGroupsAhead) {
    CEngineOptions options;
    options.nGroupAdditions = nGroup;
    options.nGroupsAhead = nGroupsAhead;
    options.groupTime = std::chrono::milliseconds(0);
    return options;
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
// one group, an invalid one never), however large the groups and whichever
// thread stores them; records are stored in that order.
TEST(AdditionWriter, StoresAndAnswersInTheOrderQueued) {
    const int kFiles = 400;
    const struct {
        std::size_t nGroup, nGroupsAhead;
    } cases[] = {{1, 1}, {7, 2}, {50, 3}, {1000, 2}};
    for (const bool bOwnThread : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE("groups of " + std::to_string(c.nGroup) +
                         (bOwnThread ? "" : ", no thread"));
            CScratchDir dir;
            CKnowledgeBase base;
            ASSERT_TRUE(base.Open(dir.Path("k.mdb").c_str()));
            std::vector<bool> answers;
            std::vector<std::string> paths, expected, reported;
            std::vector<CAddedGroup> done;
            {
                auto pWriter =
                    MakeAdditionWriter(base, GroupsOf(c.nGroup, c.nGroupsAhead), bOwnThread);
                for (int i = 0; i < kFiles; ++i) {
                    const bool bInvalid = i % 50 == 7, bAgain = i % 50 == 9;
                    CAddition addition = Addition(bAgain ? i - 1 : i, !bInvalid);
                    paths.push_back(addition.strPath);
                    if (!bInvalid && !bAgain)
                        expected.push_back(addition.strPath);
                    pWriter->Submit(std::move(addition), done);
                }
                pWriter->Finish(done);
            }
            for (const CAddedGroup& group : done) {
                EXPECT_LE(group.paths.size(), c.nGroup);
                reported.insert(reported.end(), group.paths.begin(), group.paths.end());
                answers.insert(answers.end(), group.added.begin(), group.added.end());
            }
            EXPECT_EQ(reported, paths);
            ASSERT_EQ(int(answers.size()), kFiles);
            for (int i = 0; i < kFiles; ++i)
                EXPECT_EQ(answers[std::size_t(i)], i % 50 != 7) << "addition " << i;
            EXPECT_EQ(StoredNames(base), expected);
        }
}

// An engine call that fails while a group is stored, at any step of the
// file layer: the engine's exception reaches the walk's thread, every group
// whose outcome came back before it is stored, and none of it or of the
// groups queued after it is.
TEST(AdditionWriter, AFailedAdditionIsThrownAndNothingAfterItIsStored) {
    const int kFiles = 6;
    for (const bool bOwnThread : {true, false}) {
        bool bDone = false;
        for (int nStep = 1; !bDone; ++nStep) {
            SCOPED_TRACE("failing at step " + std::to_string(nStep) +
                         (bOwnThread ? "" : ", no thread"));
            CScratchDir dir;
            const std::string strDb = dir.Path("k.mdb");
            {
                CKnowledgeBase maker;
                ASSERT_TRUE(maker.Open(strDb.c_str()));
            }
            std::vector<std::string> reported;
            std::vector<CAddedGroup> done;
            bool bThrown = false, bOpened = false;
            CFaultVfs::Arm(nStep, false);
            {
                CKnowledgeBase base;
                bOpened = base.Open(strDb.c_str());
                if (bOpened) {
                    auto pWriter = MakeAdditionWriter(base, GroupsOf(2, 3), bOwnThread);
                    try {
                        for (int i = 0; i < kFiles; ++i)
                            pWriter->Submit(Addition(i), done);
                        pWriter->Finish(done);
                    } catch (const CDbException&) {
                        bThrown = true;
                    }
                }
            }
            bDone = CFaultVfs::Calls() < nStep;
            CFaultVfs::Disarm();
            for (const CAddedGroup& group : done) {
                EXPECT_EQ(group.added, std::vector<bool>(2, true));
                reported.insert(reported.end(), group.paths.begin(), group.paths.end());
            }
            CKnowledgeBase reader;
            ASSERT_TRUE(reader.Open(strDb.c_str(), false));
            EXPECT_EQ(StoredNames(reader), reported);
            if (bOpened && !bThrown) {
                EXPECT_EQ(int(reported.size()), kFiles);
            }
        }
    }
}
