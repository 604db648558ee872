// CStoredFile: held open across comparisons, it still pairs only another
// file whose bytes equal what the stored path names at each comparison,
// whatever happens to the stored file between two of them.
#include "memora/knowledge/storedfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "memora/knowledge/treefixture_test.h"

TEST(StoredFile, PairsOnlyWithWhatThePathHoldsAtEachComparison) {
    struct Case {
        const char* pszChange; // what happens to the stored file once it is held
        std::function<void(CTreeFixture&, const std::string&)> change;
        bool bOldCopy, bNewCopy; // PairsWith a copy of the old bytes, of the new
    } cases[] = {
        {"nothing", [](CTreeFixture&, const std::string&) {}, true, false},
        {"rewritten in place",
         [](CTreeFixture& tree, const std::string&) { tree.File("stored", "bytes two"); }, false,
         true},
        {"grown", [](CTreeFixture& tree, const std::string&) { tree.File("stored", "bytes one!"); },
         false, false},
        {"renamed over",
         [](CTreeFixture& tree, const std::string& stored) {
             std::filesystem::rename(tree.File("other", "bytes two"), stored);
         },
         false, true},
        {"removed",
         [](CTreeFixture&, const std::string& stored) { std::filesystem::remove(stored); }, false,
         false},
    };
    for (const Case& c : cases) {
        CTreeFixture tree;
        const std::string stored = tree.File("stored", "bytes one");
        const std::string oldCopy = tree.File("old", "bytes one");
        const std::string newCopy = tree.File("new", "bytes two");
        CStoredFile file(stored);
        EXPECT_TRUE(file.PairsWith(oldCopy)) << c.pszChange; // compared by path
        EXPECT_TRUE(file.PairsWith(oldCopy)) << c.pszChange; // held from here on
        c.change(tree, stored);
        EXPECT_EQ(file.PairsWith(oldCopy), c.bOldCopy) << c.pszChange;
        EXPECT_EQ(file.PairsWith(newCopy), c.bNewCopy) << c.pszChange;
    }
}

TEST(StoredFile, NeverPairsAFileWithItself) {
    CTreeFixture tree;
    const std::string stored = tree.File("d/stored", "same");
    tree.Link(tree.Path("d"), "link");
    std::filesystem::create_hard_link(stored, tree.Path("hard"));
    CStoredFile file(stored);
    for (int nRound = 0; nRound < 2; ++nRound) // by path, then held
        for (const std::string& same :
             {stored, tree.Path("d/./stored"), tree.Path("link/stored"), tree.Path("hard")})
            EXPECT_FALSE(file.PairsWith(same)) << same;
    EXPECT_TRUE(file.PairsWith(tree.File("copy", "same")));
    EXPECT_FALSE(file.PairsWith(tree.Path("gone")));
}
