// The directory comparison: its two walks in order through the front end's
// runner, the pairs they find, and a stop that skips the compare walk.
#include "memora/knowledge/directorycomparison.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

} // namespace
