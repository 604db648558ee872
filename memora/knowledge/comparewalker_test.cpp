// Tests of CCompareWalker: load and compare walks over a temporary
// knowledge base, confirmed pairs, and never a file paired with itself.
#include "memora/knowledge/comparewalker.h"
#include "memora/knowledge/dbexception.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "memora/knowledge/engineoptions.h"
#include "memora/knowledge/fakehost_test.h"
#include "memora/knowledge/tempdatabase.h"
#include "memora/knowledge/treefixture_test.h"

namespace {

using Pairs = std::vector<std::string>;

// Runs the load walk over dir1 and the compare walk over dir2 (both end
// with '/') on a fresh temporary database; returns the pairs.
Pairs Compare(const std::string& dir1, const std::string& dir2, int32_t* records = nullptr) {
    // Declared before both walkers, so it is destroyed after them: the database file stays in
    // place until each walker has closed its knowledge base.
    CTempDatabaseFile db;
    EXPECT_TRUE(db.IsCreated());
    CCompareWalker load(db.GetPath(), dir1 + "*.*");
    load.Run();
    if (records != nullptr) {
        // The load walk's End has flushed and closed the database, so a second knowledge base can
        // count its records here; it goes out of scope before the compare walk opens the file.
        CKnowledgeBase kb;
        EXPECT_TRUE(kb.Open(db.GetPath().c_str()));
        *records = kb.GetRecordCount();
    }
    CCompareWalker compare(db.GetPath(), dir2 + "*.*");
    // Set before Run, because Begin chooses its worker threads by the mode; a new walker starts in
    // load mode.
    compare.SetMode(CCompareWalker::CompareMode);
    compare.Run();
    return compare.GetPairs();
}

} // namespace

TEST(CompareWalker, LoadKeepsOneRecordPerContentAndComparePairsTheLater) {
    CTreeFixture tree;
    std::string a = tree.File("a", "identical content");
    std::string b = tree.File("b", "identical content");
    tree.File("c", "something else entirely");
    int32_t records = 0;
    Pairs pairs = Compare(tree.Root() + "/", tree.Root() + "/", &records);
    // Three files hold two contents: a and c are stored, while b finds a's record and adds none.
    EXPECT_EQ(records, 2);
    // In the compare walk a and c match only their own records and are dropped as the same file,
    // which leaves b with a.
    EXPECT_EQ(pairs, (Pairs{a, b}));
}

TEST(CompareWalker, ThreeIdenticalFilesPairWithTheFirst) {
    CTreeFixture tree;
    std::string a = tree.File("a", "abc"), b = tree.File("b", "abc"), c = tree.File("sub/c", "abc");
    // The stored file is a in both pairs, since b and sub/c never got records of their own; the
    // list is flat, two entries per pair.
    EXPECT_EQ(Compare(tree.Root() + "/", tree.Root() + "/"), (Pairs{a, b, a, c}));
}

TEST(CompareWalker, EqualFingerprintsWithDifferentBytesAreNoPair) {
    // In a 43-byte file bytes 40 to 42 lie in no sample and no checksum.
    CTreeFixture tree;
    std::string content(43, 'q');
    std::string other = content;
    // Index 41 falls among those bytes, so the lookup still finds one/x and only the byte
    // comparison can refuse the pair.
    other[41] = 'Z';
    tree.File("one/x", content);
    tree.File("two/y", other);
    EXPECT_TRUE(Compare(tree.Path("one/"), tree.Path("two/")).empty());
}

TEST(CompareWalker, TreeComparedWithItselfPairsNothingWithItself) {
    CTreeFixture tree;
    std::string a = tree.File("d/a", "twin"), b = tree.File("d/b", "twin");
    tree.File("d/sub/c", "single");
    tree.Link(tree.Path("d"), "link");
    struct Case {
        // The load walk always uses the plain spelling d/, so a stored path and a walked path can
        // differ as text and still name one file.
        std::string second; // the same tree under another spelling
        std::string pairedB;
    } cases[] = {
        {tree.Path("d/"), b},
        {tree.Path("d/./"), tree.Path("d/./b")},
        {tree.Root() + "//d/", tree.Root() + "//d/b"},
        {tree.Path("link/"), tree.Path("link/b")},
    };
    // The first entry keeps the load walk's spelling and the second the compare walk's. Comparing
    // path strings instead of file identity would add pairs for d/a and d/sub/c in the last three
    // cases.
    for (const Case& c : cases)
        EXPECT_EQ(Compare(tree.Path("d/"), c.second), (Pairs{a, c.pairedB})) << c.second;
}

TEST(CompareWalker, OverlappingTreesPairNoFileWithItself) {
    CTreeFixture tree;
    std::string top = tree.File("x/top", "shared");
    std::string inner = tree.File("x/s/inner", "shared");
    // The load walk meets top first and stores it, so inner has no record. The compare walk sees
    // inner alone and pairs it with top, a different file.
    EXPECT_EQ(Compare(tree.Path("x/"), tree.Path("x/s/")), (Pairs{top, inner}));
}

TEST(CompareWalker, ShowsEachSubdirectoryAfterThePrefix) {
    CTreeFixture tree;
    tree.File("sub/f");
    tree.File("sub/deeper/g");
    CTempDatabaseFile db;
    CFakeHost host;
    CCompareWalker walker(db.GetPath(), tree.Path("*.*"));
    walker.SetStatusPrefix("Loading files, please wait ...");
    walker.Run();
    // The prefix and the path are joined with nothing between them, and the walk's root gets no
    // text of its own, only the directories below it.
    EXPECT_EQ(host.status, (std::vector<std::string>{
                               "Loading files, please wait ..." + tree.Path("sub"),
                               "Loading files, please wait ..." + tree.Path("sub/deeper")}));
}

// A database that can be neither opened nor made ends the walk with the
// reason before any file: an empty answer would look like a tree without
// copies.
TEST(CompareWalker, UnopenableDatabaseEndsTheWalk) {
    CTreeFixture tree;
    tree.File("a", "same");
    tree.File("b", "same");
    // The parent folders do not exist, so the database file cannot be created either.
    const std::string strDb = tree.Path("no/such/folder/kn.mdb");
    for (int32_t mode : {CCompareWalker::LoadMode, CCompareWalker::CompareMode}) {
        CCompareWalker walker(strDb, tree.Path("*.*"));
        walker.SetMode(mode);
        try {
            walker.Run();
            ADD_FAILURE() << "the walk ran on no database";
        } catch (const CDbException& e) {
            EXPECT_NE(std::string(e.GetErrorMessage()).find(strDb), std::string::npos)
                << e.GetErrorMessage();
        }
        EXPECT_TRUE(walker.GetPairs().empty());
        // The exception leaves Begin before the listing starts, so no file has been counted.
        EXPECT_EQ(walker.GetFileCount(), 0);
    }
}

TEST(TempDatabaseFile, CreatedExclusivelyInTmpdirAndRemoved) {
    CTreeFixture tree;
    // Copied into a string because setenv below may invalidate the pointer getenv returned; an
    // unset variable is kept as empty and unset again at the end.
    std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", (tree.Root() + "/").c_str(), 1);
    std::string path, kept;
    {
        CTempDatabaseFile first, second, handed;
        path = first.GetPath();
        // After Release the destructor leaves the file alone, so kept outlives the block while
        // path does not.
        kept = handed.Release();
        EXPECT_NE(first.GetPath(), second.GetPath());
        EXPECT_EQ(path.rfind(tree.Root() + "/kn", 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 4), ".mdb");
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(kept));
    CTempDatabaseFile::Remove(kept); // as the result document does when it closes
    EXPECT_FALSE(std::filesystem::exists(kept));
    setenv("TMPDIR", tree.Path("missing").c_str(), 1);
    EXPECT_FALSE(CTempDatabaseFile().IsCreated());
    if (saved.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", saved.c_str(), 1);
}

// From its creation until Remove, also after Release, a signal that ends
// the process removes the file and its side files; a file removed before
// is no longer the signal's.
TEST(TempDatabaseFile, ASignalRemovesItUntilItIsRemoved) {
    CTreeFixture tree;
    const std::string strTmp = tree.Path("tmp");
    std::filesystem::create_directory(strTmp);
    // The child changes its own environment and dies by the signal; the parent judges the outcome
    // only from the wait status and the files left behind.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", strTmp.c_str(), 1);
        // One file for each state: still owned, released but not removed, and released then
        // removed.
        CTempDatabaseFile held, handed, removed;
        const std::string strHanded = handed.Release();
        for (const std::string& path : {held.GetPath(), strHanded})
            for (const char* pszSuffix : {"-wal", "-shm", "-journal"})
                std::ofstream(path + pszSuffix) << "x";
        const std::string strRemoved = removed.Release();
        CTempDatabaseFile::Remove(strRemoved);
        // The name is used again after Remove, so this new file must survive the signal.
        std::ofstream(strRemoved) << "a file of the same name made since";
        ::kill(::getpid(), SIGTERM);
        ::_exit(1);
    }
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGTERM) << nStatus;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(strTmp))
        left.push_back(entry.path().filename().string());
    // Held and handed each had a database file and three side files, and all eight must be gone;
    // only the file made again remains. The assertion stops the test before front() could touch an
    // empty vector.
    ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
    EXPECT_EQ(left.front().rfind("kn", 0), 0u);
}

TEST(CompareWalker, EveryThreadCountShowsTheStatusAndPairsOfOneThread) {
    CTreeFixture tree;
    // Files i, i + 30 and i + 60 share a content and, as 6 and 2 divide 30, a directory too: 30
    // contents of three files give 60 pairs. The parity of i % 6 is that of i, so each d directory
    // holds a single s directory.
    for (int i = 0; i < 90; ++i)
        tree.File("t/d" + std::to_string(i % 6) + "/s" + std::to_string(i % 2) + "/f" +
                      std::to_string(i),
                  std::to_string(i % 30));
    // Even and odd files differ in length and letter, giving two contents of four copies each,
    // thus 2 * 3 = 6 pairs.
    for (int i = 0; i < 8; ++i) // large copies, compared aside
        tree.File("t/d" + std::to_string(i % 3) + "/big" + std::to_string(i),
                  std::string(300000 + (i % 2), char('A' + i % 2)));
    // Each status text with the number of files the walk had handled then.
    struct CCountingHost : CFakeHost {
        void ShowStatusText(const std::string& text) override {
            status.push_back(text + " @" + std::to_string(walker->GetFileCount()));
        }
        // Must point at the walker about to run, since every status text reads its file count.
        const CFileWalker* walker = nullptr;
    };
    auto run = [&](int threads) {
        // Set before the walkers run, because Begin reads the engine options.
        CEngineOptions::SetThreads(threads);
        CCountingHost host;
        CTempDatabaseFile db;
        CCompareWalker load(db.GetPath(), tree.Path("t/*.*"));
        load.SetStatusPrefix("load ");
        host.walker = &load;
        load.Run();
        CCompareWalker compare(db.GetPath(), tree.Path("t/*.*"));
        compare.SetStatusPrefix("compare ");
        compare.SetMode(CCompareWalker::CompareMode);
        host.walker = &compare;
        compare.Run();
        CEngineOptions::SetThreads(0);
        // Texts and pairs go into one list, so a single comparison checks the content and order of
        // both.
        std::vector<std::string> seen = host.status;
        seen.insert(seen.end(), compare.GetPairs().begin(), compare.GetPairs().end());
        return seen;
    };
    const std::vector<std::string> expected = run(1);
    // Each walk shows 6 d and 6 s directories, 24 texts for the two walks; 66 pairs add 132
    // entries, 156 in all.
    EXPECT_EQ(expected.size(), 2 * (6 + 6) + 2 * (60u + 6)); // d0/s0, d1/s1 ... d5/s1
    for (int threads : {2, 5})
        EXPECT_EQ(run(threads), expected) << threads << " threads";
}
