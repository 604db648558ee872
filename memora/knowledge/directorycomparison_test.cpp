// The directory comparison: its two walks in order through the front end's
// runner, the pairs they find, and a stop that skips the compare walk; a
// tree compared with itself, with files changed between the two walks; the
// pairs whether or not the database is kept, on one thread and on several.
#include "memora/knowledge/directorycomparison.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "memora/knowledge/comparewalker.h"
#include "memora/knowledge/engineoptions.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/opencounter_test.h"
#include "memora/knowledge/tempdatabase.h"
#include "memora/knowledge/treefixture_test.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs PairsOf(const CDirectoryComparison& comparison) {
    Pairs pairs;
    comparison.ForEachPair([&](const std::string& a, const std::string& b) {
        pairs.push_back({a, b});
    });
    return pairs;
}

TEST(DirectoryComparison, LoadsTheFirstTreeThenPairsTheSecond) {
    CTreeFixture tree;
    const std::string a = tree.File("one/a", "same bytes"), b = tree.File("two/b", "same bytes");
    tree.File("one/c", "only here");
    tree.File("two/d", "nowhere else");
    CTempDatabaseFile db;
    ASSERT_TRUE(db.IsCreated());
    CDirectoryComparison comparison(db.GetPath(), tree.Path("one/*.*"), tree.Path("two/*.*"));
    std::vector<std::pair<CDirectoryComparison::Phase, std::string>> walks;
    comparison.Run(
        [&](CDirectoryComparison::Phase phase, CFileWalker& walker, const std::string& strPattern) {
            walks.push_back({phase, strPattern});
            walker.Run();
        });
    EXPECT_EQ(walks, (std::vector<std::pair<CDirectoryComparison::Phase, std::string>>{
                         {CDirectoryComparison::Loading, tree.Path("one/*.*")},
                         {CDirectoryComparison::Comparing, tree.Path("two/*.*")}}));
    EXPECT_EQ(PairsOf(comparison), (Pairs{{a, b}}));
}

TEST(DirectoryComparison, ATreeAgainstItselfGivesItsDuplicates) {
    CTreeFixture tree;
    const std::string a = tree.File("a", "twice"), b = tree.File("sub/b", "twice");
    tree.File("c", "once");
    CTempDatabaseFile db;
    ASSERT_TRUE(db.IsCreated());
    CDirectoryComparison comparison(db.GetPath(), tree.Path("*.*"), tree.Path("*.*"));
    comparison.Run();
    EXPECT_EQ(PairsOf(comparison), (Pairs{{a, b}}));
}

TEST(DirectoryComparison, AStopDuringTheLoadSkipsTheCompareWalk) {
    CTreeFixture tree;
    tree.File("a", "twice");
    tree.File("b", "twice");
    CTempDatabaseFile db;
    ASSERT_TRUE(db.IsCreated());
    CDirectoryComparison comparison(db.GetPath(), tree.Path("*.*"), tree.Path("*.*"));
    std::vector<CDirectoryComparison::Phase> phases;
    comparison.Run([&](CDirectoryComparison::Phase phase, CFileWalker& walker, const std::string&) {
        phases.push_back(phase);
        walker.Run();
        comparison.Stop(); // as a Cancel button pressed while the walk pumps
    });
    EXPECT_TRUE(comparison.IsStopped());
    EXPECT_EQ(phases, std::vector<CDirectoryComparison::Phase>{CDirectoryComparison::Loading});
    EXPECT_TRUE(PairsOf(comparison).empty());
}

// The pairs of the walks of one CCompareWalker each, unlinked, as the
// comparison found them before it kept anything of the load walk; and the
// records the load walk left.
Pairs PairsOfPlainWalks(const std::string& strFirst, const std::string& strSecond,
                        int32_t& nRecords) {
    CTempDatabaseFile db;
    CCompareWalker load(db.GetPath(), strFirst);
    load.Run();
    CKnowledgeBase kb;
    EXPECT_TRUE(kb.Open(db.GetPath().c_str()));
    nRecords = kb.GetRecordCount();
    kb.Close();
    CCompareWalker compare(db.GetPath(), strSecond);
    compare.SetMode(CCompareWalker::CompareMode);
    compare.Run();
    Pairs pairs;
    for (std::size_t i = 0; i + 1 < compare.GetPairs().size(); i += 2)
        pairs.push_back({compare.GetPairs()[i], compare.GetPairs()[i + 1]});
    return pairs;
}

} // namespace

// A tree compared with itself: the compare walk takes the load walk's answer
// for a file unchanged since, and looks a file changed between the walks
// up afresh: rewritten, replaced or removed, it gives the pairs its new
// state gives, never a pair with what it was; also when its new content is
// that of a file whose record the load walk kept back (a database not kept).
TEST(DirectoryComparison, AFileChangedBetweenTheWalksIsLookedUpAfresh) {
    struct Case {
        const char* pszWhat;
        std::function<void(CTreeFixture&)> change; // between the walks
        std::vector<std::pair<const char*, const char*>> pairs;
        bool bCReadAgain; // c is opened by the compare walk
    } cases[] = {
        {"nothing changed", [](CTreeFixture&) {}, {{"a", "b"}}, false},
        {"c rewritten to the content of a",
         [](CTreeFixture& tree) {
             tree.File("c", "same 1");
             // a day back, so no clock tick can hide the rewrite
             std::filesystem::last_write_time(tree.Path("c"),
                                              std::filesystem::last_write_time(tree.Path("c")) -
                                                  std::chrono::hours(24));
         },
         {{"a", "b"}, {"a", "c"}},
         true},
        {"c replaced by a copy of a",
         [](CTreeFixture& tree) {
             tree.File("new", "same 1");
             std::filesystem::rename(tree.Path("new"), tree.Path("c"));
         },
         {{"a", "b"}, {"a", "c"}},
         true},
        {"b rewritten to other bytes",
         [](CTreeFixture& tree) { tree.File("b", "diff 2"); },
         {},
         false},
        {"c removed",
         [](CTreeFixture& tree) { std::filesystem::remove(tree.Path("c")); },
         {{"a", "b"}},
         false},
        {"c rewritten to the content of d",
         [](CTreeFixture& tree) {
             tree.File("c", "othr 1");
             std::filesystem::last_write_time(tree.Path("c"),
                                              std::filesystem::last_write_time(tree.Path("c")) -
                                                  std::chrono::hours(24));
         },
         {{"a", "b"}, {"d", "c"}},
         true},
    };
    for (const auto& [nThreads, bKept] : {std::pair{1, true}, {3, true}, {3, false}, {5, false}}) {
        CEngineOptions::SetThreads(nThreads);
        for (const Case& c : cases) {
            CTreeFixture tree;
            tree.File("a", "same 1");
            tree.File("b", "same 1");
            tree.File("c", "diff 1");
            tree.File("d", "othr 1");
            CTempDatabaseFile db;
            COpenCounter opens;
            CDirectoryComparison comparison(db.GetPath(), tree.Path("*.*"), tree.Path("*.*"));
            comparison.SetDatabaseKept(bKept);
            comparison.Run(
                [&](CDirectoryComparison::Phase phase, CFileWalker& walker, const std::string&) {
                    if (phase == CDirectoryComparison::Comparing) {
                        c.change(tree);
                        opens.Clear();
                    }
                    walker.Run();
                });
            Pairs expected;
            for (const auto& [pszStored, pszFile] : c.pairs)
                expected.push_back({tree.Path(pszStored), tree.Path(pszFile)});
            EXPECT_EQ(PairsOf(comparison), expected)
                << c.pszWhat << ", " << nThreads << " threads, kept " << bKept;
            EXPECT_EQ(opens.Opens(tree.Path("c")) > 0, c.bCReadAgain)
                << c.pszWhat << ", " << nThreads << " threads, kept " << bKept;
        }
    }
    CEngineOptions::SetThreads(0);
}

// Whether the database is kept or not (then the first file of a length is
// read only once another file of its length needs it), on one thread or
// on several, a comparison gives the pairs of the plain walks, and a kept
// database holds the first file of every content of the first tree.
TEST(DirectoryComparison, EveryWayOfRunningGivesThePairsOfThePlainWalks) {
    CTreeFixture tree;
    // Lengths shared by nothing, by copies, by different contents; copies
    // whose first file comes after files of other lengths; the only file of
    // a length in one tree with its copy in the other.
    for (int i = 0; i < 60; ++i)
        tree.File("one/d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                  std::string(std::size_t(1 + i % 9), char('a' + i % 5)));
    for (int i = 0; i < 6; ++i)
        tree.File("one/u" + std::to_string(i), std::string(std::size_t(100 + i), 'u'));
    tree.File("two/copy-of-u3", std::string(103, 'u'));
    tree.File("two/like-u4", std::string(103, 'v') + "u");
    tree.File("two/d/f7", std::string(8, 'c'));
    tree.File("one/empty", "");
    tree.File("two/empty", "");
    const std::pair<std::string, std::string> trees[] = {
        {tree.Path("one/*.*"), tree.Path("one/*.*")},
        {tree.Path("one/*.*"), tree.Path("two/*.*")},
        {tree.Path("*.*"), tree.Path("*.*")},
        {tree.Path("one/*.*"), tree.Path("one/d1/*.*")},
    };
    for (const auto& [strFirst, strSecond] : trees) {
        CEngineOptions::SetThreads(1);
        int32_t nRecords = 0;
        const Pairs expected = PairsOfPlainWalks(strFirst, strSecond, nRecords);
        EXPECT_FALSE(expected.empty()) << strFirst << " " << strSecond;
        for (int nThreads : {1, 2, 5}) {
            for (bool bKept : {true, false}) {
                CEngineOptions::SetThreads(nThreads);
                CTempDatabaseFile db;
                CDirectoryComparison comparison(db.GetPath(), strFirst, strSecond);
                comparison.SetDatabaseKept(bKept);
                comparison.Run();
                EXPECT_EQ(PairsOf(comparison), expected) << strFirst << " " << strSecond << ", "
                                                         << nThreads << " threads, kept " << bKept;
                CKnowledgeBase kb; // one not kept is still a knowledge base
                ASSERT_TRUE(kb.Open(db.GetPath().c_str()));
                if (bKept)
                    EXPECT_EQ(kb.GetRecordCount(), nRecords) << strFirst << ", " << nThreads;
                else
                    EXPECT_LE(kb.GetRecordCount(), nRecords) << strFirst << ", " << nThreads;
            }
        }
    }
    CEngineOptions::SetThreads(0);
}
