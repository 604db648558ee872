// Tests of CFileFind: mask matching, listing order, entry kinds, paths.
#include "memora/knowledge/filefind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "memora/knowledge/treefixture_test.h"

namespace {

// Returns the names in the order the listing gives them, each directory marked by a trailing
// slash. A failed FindFile gives an empty vector, which the callers compare like any other result.
std::vector<std::string> ListNames(const std::string& pattern) {
    std::vector<std::string> names;
    CFileFind find;
    if (!find.FindFile(pattern))
        return names;
    bool more = true;
    // FindNextFile makes the next entry current and returns whether another follows it. The last
    // entry therefore arrives together with false, and its name must be stored before the loop
    // condition is tested.
    while (more) {
        more = find.FindNextFile();
        names.push_back(find.GetFileName() + (find.IsDirectory() ? "/" : ""));
    }
    return names;
}

} // namespace

// A mask with wildcards ignores case, one without them compares exactly. "*b" against "bab" needs
// the star to take "ba": stopping at the first b would leave "ab" unmatched.
TEST(MatchFileMask, Table) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "noext", true},        {"*.*", ".hidden", true},  {"*.*", ".", true},
        {"*", "anything.txt", true},   {"*.txt", "a.TXT", true},  {"*.TXT", "b.txt", true},
        {"*.txt", "a.txt.bak", false}, {"?", "a", true},          {"?", "ab", false},
        {"a?c", "ABC", true},          {"a*c*e", "abcde", true},  {"a*c*e", "abcdf", false},
        {"*b", "bab", true},           {"*a", "bab", false},      {"**", "x", true},
        {"exact", "exact", true},      {"exact", "EXACT", false}, {"", "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchFileMask(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
}

// Bytewise order puts '.' (0x2E) before capitals (0x41 to 0x5A) and those before small letters
// (from 0x61), so "Zeta" precedes "alpha/". Directories are sorted among the files, not grouped.
TEST(CFileFind, ListsDotsFirstThenBytewiseWithDirectories) {
    CTreeFixture tree;
    tree.File("beta");
    tree.File("Zeta");
    tree.File(".hidden");
    tree.Dir("alpha");
    tree.File("Alpha.txt");
    std::vector<std::string> expected = {"./",   "../",    ".hidden", "Alpha.txt",
                                         "Zeta", "alpha/", "beta"};
    EXPECT_EQ(ListNames(tree.Path("*.*")), expected);
}

TEST(CFileFind, LeavesOutLinksAndSpecialFiles) {
    CTreeFixture tree;
    tree.File("file");
    tree.Dir("dir");
    tree.Link(tree.Path("file"), "filelink");
    tree.Link(tree.Path("dir"), "dirlink");
    ASSERT_EQ(mkfifo(tree.Path("fifo").c_str(), 0600), 0);
    std::vector<std::string> expected = {"./", "../", "dir/", "file"};
    EXPECT_EQ(ListNames(tree.Path("*")), expected);
    // Even an exact name does not reach a link, although its target is a regular file that would
    // be listed itself.
    EXPECT_TRUE(ListNames(tree.Path("filelink")).empty());
    EXPECT_TRUE(ListNames(tree.Path("fifo")).empty());
}

TEST(CFileFind, NameWithoutWildcardsIsExact) {
    CTreeFixture tree;
    // The two lengths, 5 and 1, show which file was found. The names differ only in case, so the
    // test needs a case-sensitive file system.
    tree.File("File", "12345");
    tree.File("file", "1");
    CFileFind find;
    ASSERT_TRUE(find.FindFile(tree.Path("file")));
    EXPECT_FALSE(find.FindNextFile());
    EXPECT_EQ(find.GetFilePath(), tree.Path("file"));
    EXPECT_EQ(find.GetLength(), 1u);
    EXPECT_FALSE(find.FindFile(tree.Path("FILE")));
}

TEST(CFileFind, ReportsPathLengthAndKind) {
    CTreeFixture tree;
    tree.File("data.bin", std::string(1000, 'd'));
    tree.Dir("sub");
    CFileFind find;
    ASSERT_TRUE(find.FindFile(tree.Path("*.bin")));
    EXPECT_EQ(find.GetFileName(), ""); // nothing is current before the first step
    EXPECT_FALSE(find.FindNextFile());
    EXPECT_EQ(find.GetFilePath(), tree.Path("data.bin"));
    EXPECT_EQ(find.GetRoot(), tree.Root() + "/");
    EXPECT_EQ(find.GetLength(), 1000u);
    EXPECT_FALSE(find.IsDirectory());
    // A new FindFile on the same object replaces the earlier search.
    ASSERT_TRUE(find.FindFile(tree.Path("sub")));
    find.FindNextFile();
    EXPECT_TRUE(find.IsDirectory());
    EXPECT_FALSE(find.IsDots());
    EXPECT_EQ(find.GetLength(), 0u);
}

TEST(CFileFind, RelativePatternGivesAbsolutePaths) {
    CTreeFixture tree;
    tree.File("sub/x.txt");
    std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(tree.Root().c_str()), 0);
    CFileFind find;
    // The result is kept rather than asserted here, because a failed assertion would return at
    // once and leave the whole process in the tree's directory.
    bool found = find.FindFile("sub/*.txt");
    if (found)
        find.FindNextFile();
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    ASSERT_TRUE(found);
    // The path is asked for after the old directory is restored, so it must not depend on the
    // current one. The expected root is canonical because the working directory is reported with
    // links resolved.
    EXPECT_EQ(find.GetFilePath(), std::filesystem::canonical(tree.Root()).string() + "/sub/x.txt");
}

TEST(CFileFind, FindsNothing) {
    CTreeFixture tree;
    tree.File("a.txt");
    // In turn: an empty pattern, a missing directory, a mask without matches, a path with no name
    // after the slash, and a file used as a directory.
    for (std::string pattern : {std::string(), tree.Path("missing/*.*"), tree.Path("*.doc"),
                                tree.Root() + "/", tree.Path("a.txt/*.*")})
        EXPECT_FALSE(CFileFind().FindFile(pattern)) << pattern;
}

TEST(CFileFind, RewindGoesThroughTheSameListingAgain) {
    CTreeFixture tree;
    tree.File("a");
    tree.Dir("d");
    CFileFind find;
    ASSERT_TRUE(find.FindFile(tree.Path("*.*")));
    std::vector<std::string> first, again;
    for (std::vector<std::string>* pNames : {&first, &again}) {
        bool more = true;
        while (more) {
            more = find.FindNextFile();
            pNames->push_back(find.GetFileName());
        }
        // The new file would match "*.*", so equal passes show that Rewind replays the stored
        // listing instead of reading the directory again.
        tree.File("made-after-the-listing");
        EXPECT_TRUE(find.Rewind());
    }
    EXPECT_EQ(first, (std::vector<std::string>{".", "..", "a", "d"}));
    EXPECT_EQ(again, first);
    // A failed search also drops the previous listing, which leaves Rewind nothing to return to.
    EXPECT_FALSE(find.FindFile(tree.Path("missing/*.*")));
    EXPECT_FALSE(find.Rewind());
}
