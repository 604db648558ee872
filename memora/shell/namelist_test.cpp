// Tests of NameList and FileFinder, the two classes behind the chooser.
#include "memora/shell/filefinder.h"
#include "memora/shell/namelist.h"

#include <gtest/gtest.h>

#include "memora/knowledge/treefixture_test.h"

// The six names mix capitals, small letters, an underscore and bytes above 0x7F; those bytes must
// come last, and a comparison of signed characters would put them first.
TEST(NameList, SortsByBytesAndGrowsByFifty) {
    NameList names;
    EXPECT_EQ(names.GetCapacity(), 0);
    for (const char* name : {"beta", "Zeta", "alpha", "Alpha", "\xc3\xa9t\xc3\xa9", "_under"})
        names.Add(name);
    // Ignored, so the count stays at six and index 6 below is the first one past the end.
    names.Add(nullptr);
    names.Sort();
    std::vector<std::string> sorted;
    for (int i = 0; i < names.GetCount(); ++i)
        sorted.push_back(names[i]);
    EXPECT_EQ(sorted, (std::vector<std::string>{"Alpha", "Zeta", "_under", "alpha", "beta",
                                                "\xc3\xa9t\xc3\xa9"}));
    EXPECT_EQ(names.GetCapacity(), 50);
    EXPECT_EQ(names[-1], "<error>");
    EXPECT_EQ(names[6], "<error>");
    // Six names and 45 more make 51, one beyond the first 50 places, so the array grows once, to
    // 100.
    for (int i = 0; i < 45; ++i)
        names.Add("more");
    EXPECT_EQ(names.GetCount(), 51);
    EXPECT_EQ(names.GetCapacity(), 100);
    names.Empty();
    EXPECT_EQ(names.GetCount(), 0);
    EXPECT_EQ(names.GetCapacity(), 0);
}

TEST(FileFinder, WalksEntriesWithTheirFullPaths) {
    CTreeFixture tree;
    tree.File("b.txt");
    tree.Dir("sub");
    FileFinder finder;
    std::vector<std::string> paths;
    // A result of 0 means an entry is ready to be read; 1 ends the loop.
    for (int result = finder.FindFirst(tree.Path("*.*")); result == 0; result = finder.FindNext())
        paths.push_back(finder.GetPath() + (finder.IsDirectory() ? "/" : ""));
    EXPECT_EQ(paths, (std::vector<std::string>{tree.Path("./"), tree.Path("../"),
                                               tree.Path("b.txt"), tree.Path("sub/")}));
    EXPECT_EQ(finder.FindNext(), 1); // the finished search stays finished
}

TEST(FileFinder, FirstDirectorySkipsDotsOnly) {
    CTreeFixture tree;
    tree.File("a");
    // The name ends in a dot yet is neither "." nor "..", so the search must return it, after
    // passing over the plain file "a".
    tree.Dir("dots.");
    tree.Dir("z");
    FileFinder finder;
    ASSERT_EQ(finder.FindFirstDirectory(tree.Path("*.*")), 0);
    EXPECT_EQ(finder.GetEntryName(), "dots.");
    CTreeFixture empty;
    EXPECT_EQ(finder.FindFirstDirectory(empty.Path("*.*")), 1);
}

TEST(FileFinder, RefusesPatternsLongerThanItsBuffer) {
    CTreeFixture tree;
    // A directory whose pattern "dir/*" takes exactly the 259 characters
    // the buffer holds before its terminator.
    std::size_t nameLength = FileFinder::kPathBuffer - 1 - tree.Root().size() - 1 - 2;
    // With a root of 20 characters the name gets 260 - 1 - 20 - 1 - 2 = 236, and 20 + 1 + 236 + 2
    // is 259 again.
    std::string dir = tree.Dir(std::string(nameLength, 'd'));
    tree.File(std::string(nameLength, 'd') + "/f");
    FileFinder finder;
    ASSERT_EQ((dir + "/*").size(), FileFinder::kPathBuffer - 1);
    EXPECT_EQ(finder.FindFirst(dir + "/*"), 0);
    // One more star leaves no place for the terminator, so the search is refused although "f"
    // would match.
    EXPECT_EQ(finder.FindFirst(dir + "/**"), 1);
    EXPECT_EQ(finder.FindFirst(""), 1);
}
