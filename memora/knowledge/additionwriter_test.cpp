// Tests of CAdditionWriter: a real writing thread (and the walk's own) over a
// real knowledge base file, with the engine's file layer failing on purpose,
// and several writing threads on connections of their own to a server base.
#include "memora/knowledge/additionwriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/faultvfs_test.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/pgcluster_test.h"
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

// The addition of /tree/fN with the content of file nContent.
CAddition CopyAddition(int n, int nContent) {
    CAddition addition = Addition(nContent);
    addition.strPath = "/tree/f" + std::to_string(n);
    addition.fp.SetName(addition.strPath.c_str());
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

// Groups of nGroup additions stored on nWriters connections at once.
CEngineOptions ServerGroupsOf(std::size_t nGroup, int nWriters) {
    CEngineOptions options = GroupsOf(nGroup, 2);
    options.nServerWriters = nWriters;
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

class AdditionWriterServerTest : public ::testing::Test {
protected:
    static constexpr int kWriters = 3;

    void SetUp() override {
        REQUIRE_PG_CLUSTER();
        m_pCluster = CPgCluster::Get();
        m_strDb = m_pCluster->NewDatabase();
        ASSERT_TRUE(m_base.Open(m_pCluster->Address(m_strDb).c_str()));
    }
    // The connections to the database beside the asker's.
    std::vector<std::string> Connections() {
        return m_pCluster->Rows(m_strDb, "SELECT count(*) FROM pg_stat_activity WHERE datname ="
                                         " current_database() AND pid <> pg_backend_pid()");
    }

    CPgCluster* m_pCluster = nullptr;
    std::string m_strDb;
    CKnowledgeBase m_base;
};

// Groups stored at once on several connections, each holding copies of one
// content that other groups hold too, and each file again in the next
// group: every file is stored once (its two additions both say it is
// stored, one appends it), and the outcomes come back in the order queued.
TEST_F(AdditionWriterServerTest, CopiesAcrossGroupsOnSeveralConnectionsAreStoredOnce) {
    const int kFiles = 60, kGroup = 4;
    std::vector<std::string> paths, reported;
    std::vector<bool> answers;
    std::size_t nAppended = 0;
    std::vector<CAddedGroup> done;
    {
        auto pWriter = MakeAdditionWriter(m_base, ServerGroupsOf(kGroup, kWriters), true);
        EXPECT_EQ(Connections(), std::vector<std::string>{std::to_string(kWriters)});
        // Groups 2g and 2g + 1 both hold files 4g to 4g + 3; three contents.
        for (int i = 0; i < 2 * kFiles; ++i) {
            const int n = i / (2 * kGroup) * kGroup + i % kGroup;
            CAddition addition = CopyAddition(n, n % 3);
            paths.push_back(addition.strPath);
            pWriter->Submit(std::move(addition), done);
        }
        pWriter->Finish(done);
    }
    for (const CAddedGroup& group : done) {
        reported.insert(reported.end(), group.paths.begin(), group.paths.end());
        answers.insert(answers.end(), group.added.begin(), group.added.end());
        nAppended += group.nAppended;
    }
    EXPECT_EQ(reported, paths);
    EXPECT_EQ(answers, std::vector<bool>(paths.size(), true));
    EXPECT_EQ(nAppended, std::size_t(kFiles));
    std::vector<std::string> stored = StoredNames(m_base);
    EXPECT_EQ(stored.size(), std::size_t(kFiles));
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), std::size_t(kFiles));
}

// The server refuses a file of a group in the middle while other groups are
// stored on other connections: the server's message reaches the walk's
// thread after the outcomes of every group before it, none of that group or
// after it is reported, and of the groups after it only those handed over
// with it (begun on another connection before it failed) may be stored.
TEST_F(AdditionWriterServerTest, AGroupTheServerRefusesEndsTheWalkAfterTheGroupsBeforeIt) {
    const int kFiles = 40, kGroup = 2, kRefused = 13;
    m_pCluster->Execute(m_strDb, "CREATE FUNCTION public.refuse() RETURNS trigger LANGUAGE plpgsql"
                                 " AS $$ BEGIN IF NEW.\"Filename\" = '/tree/f13' THEN RAISE"
                                 " EXCEPTION 'refused f13'; END IF; RETURN NEW;"
                                 " END $$");
    m_pCluster->Execute(m_strDb, "CREATE TRIGGER refuse BEFORE INSERT ON memora.\"KnowFile\""
                                 " FOR EACH ROW EXECUTE FUNCTION public.refuse()");
    std::vector<CAddedGroup> done;
    std::string strError;
    {
        auto pWriter = MakeAdditionWriter(m_base, ServerGroupsOf(kGroup, kWriters), true);
        try {
            for (int i = 0; i < kFiles; ++i)
                pWriter->Submit(Addition(i), done);
            pWriter->Finish(done);
        } catch (const CDbException& e) {
            strError = e.GetErrorMessage();
        }
    }
    EXPECT_NE(strError.find("refused f13"), std::string::npos) << strError;
    std::vector<std::string> reported, before;
    for (const CAddedGroup& group : done)
        reported.insert(reported.end(), group.paths.begin(), group.paths.end());
    const int nFirstRefused = kRefused / kGroup * kGroup;
    for (int i = 0; i < nFirstRefused; ++i)
        before.push_back(Addition(i).strPath);
    EXPECT_EQ(reported, before);
    int nAfter = 0;
    std::set<std::string> stored;
    for (const std::string& strName : StoredNames(m_base)) {
        stored.insert(strName);
        nAfter += std::atoi(strName.c_str() + std::strlen("/tree/f")) >= nFirstRefused ? 1 : 0;
    }
    for (const std::string& strPath : before)
        EXPECT_EQ(stored.count(strPath), 1u) << strPath;
    EXPECT_EQ(stored.count("/tree/f12") + stored.count("/tree/f13"), 0u);
    const std::size_t nInHand = ServerGroupsOf(kGroup, kWriters).nGroupsAhead + kWriters - 1;
    EXPECT_LE(nAfter, int(nInHand - 1) * kGroup);
}
