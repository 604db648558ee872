// Tests of the walk skeleton: visiting order, the mask, stopping, the
// message pump through the walker host, and list walks.
#include "memora/knowledge/filewalker.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "memora/knowledge/fakehost_test.h"
#include "memora/knowledge/treefixture_test.h"

namespace {

// Records every step it sees; can stop at a given file.
template <class Base> class CRecordingWalker : public Base {
public:
    using Base::Base;
    bool OnFile(const CFileFind& find) override {
        files.push_back(find.GetFilePath());
        if (onFile)
            onFile(*this);
        return Base::OnFile(find);
    }
    bool OnDirectory(const CFileFind& find) override {
        dirs.push_back(find.GetFilePath());
        return Base::OnDirectory(find);
    }
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::function<void(CRecordingWalker&)> onFile;
};

using CRecordingPatternWalker = CRecordingWalker<CPatternWalker>;
using CRecordingListWalker = CRecordingWalker<CListWalker>;

class CTextRecorder : public CFileLabel {
public:
    void SetText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

class PatternWalkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.File("a");
        tree.File("b");
        tree.File("sub/c");
    }
    CTreeFixture tree;
};

} // namespace

TEST_F(PatternWalkerTest, FilesBeforeSubdirectoriesWhateverTheNamesDepthFirst) {
    tree.File("sub/deeper/d");
    tree.File("z");
    CRecordingPatternWalker walker(tree.Path("*.*"));
    walker.Run();
    std::vector<std::string> expected = {tree.Path("a"), tree.Path("b"), tree.Path("z"),
                                         tree.Path("sub/c"), tree.Path("sub/deeper/d")};
    EXPECT_EQ(walker.files, expected);
    EXPECT_EQ(walker.dirs, (std::vector<std::string>{tree.Path("sub"), tree.Path("sub/deeper")}));
    EXPECT_EQ(walker.GetFileCount(), 5);
    EXPECT_EQ(walker.IsStopped(), 0);
}

TEST_F(PatternWalkerTest, DirectoryWithTwoFilesAndOneSubdirectory) {
    CRecordingPatternWalker walker(tree.Path("*.*"));
    walker.Run();
    EXPECT_EQ(walker.files,
              (std::vector<std::string>{tree.Path("a"), tree.Path("b"), tree.Path("sub/c")}));
    EXPECT_EQ(walker.dirs, std::vector<std::string>{tree.Path("sub")});
}

TEST_F(PatternWalkerTest, MaskAppliesInEverySubdirectory) {
    tree.File("x.txt");
    tree.File("sub/y.TXT");
    tree.File("sub.txt/z.doc"); // a directory matching the mask is still no file
    CRecordingPatternWalker walker(tree.Path("*.txt"));
    walker.Run();
    EXPECT_EQ(walker.files, (std::vector<std::string>{tree.Path("x.txt"), tree.Path("sub/y.TXT")}));
    EXPECT_EQ(walker.dirs, (std::vector<std::string>{tree.Path("sub"), tree.Path("sub.txt")}));
}

TEST_F(PatternWalkerTest, BareMaskSearchesTheCurrentDirectory) {
    tree.File("top.txt");
    tree.File("sub/inner.txt");
    std::string cwd = std::filesystem::current_path();
    std::string root = std::filesystem::canonical(tree.Root());
    ASSERT_EQ(chdir(root.c_str()), 0);
    CRecordingPatternWalker walker("*.txt");
    walker.Run();
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(walker.files, (std::vector<std::string>{root + "/top.txt", root + "/sub/inner.txt"}));
}

TEST_F(PatternWalkerTest, SkippedSubdirectoryIsNotEntered) {
    struct CSkipWalker : CRecordingPatternWalker {
        using CRecordingPatternWalker::CRecordingPatternWalker;
        bool OnDirectory(const CFileFind& find) override {
            CRecordingPatternWalker::OnDirectory(find);
            return false;
        }
    } walker(tree.Path("*.*"));
    walker.Run();
    EXPECT_EQ(walker.files, (std::vector<std::string>{tree.Path("a"), tree.Path("b")}));
}

TEST_F(PatternWalkerTest, StopInsideAStepEndsBeforeTheNextFile) {
    CRecordingPatternWalker walker(tree.Path("*.*"));
    walker.onFile = [](CRecordingPatternWalker& w) { w.Stop(); };
    walker.Run();
    EXPECT_EQ(walker.files, std::vector<std::string>{tree.Path("a")});
    EXPECT_TRUE(walker.dirs.empty());
    EXPECT_NE(walker.IsStopped(), 0);
}

TEST_F(PatternWalkerTest, FalseFromOnFileStopsTheWalk) {
    struct CRefuseWalker : CPatternWalker {
        using CPatternWalker::CPatternWalker;
        bool OnFile(const CFileFind& find) override {
            CPatternWalker::OnFile(find);
            return false;
        }
    } walker(tree.Path("*.*"));
    walker.Run();
    EXPECT_EQ(walker.GetFileCount(), 1);
    EXPECT_NE(walker.IsStopped(), 0);
}

TEST_F(PatternWalkerTest, CancelDeliveredByThePumpEndsBeforeTheNextFile) {
    CFakeHost host;
    CRecordingPatternWalker walker(tree.Path("*.*"));
    walker.onFile = [&](CRecordingPatternWalker& w) { host.onPump = [&w] { w.Stop(); }; };
    walker.Run();
    EXPECT_EQ(walker.files, std::vector<std::string>{tree.Path("a")});
}

TEST_F(PatternWalkerTest, QuitRequestStopsTheWalk) {
    CFakeHost host;
    CRecordingPatternWalker walker(tree.Path("*.*"));
    walker.onFile = [&](CRecordingPatternWalker&) { host.quit = true; };
    walker.Run();
    EXPECT_EQ(walker.files, std::vector<std::string>{tree.Path("a")});
    EXPECT_NE(walker.IsStopped(), 0);
}

TEST_F(PatternWalkerTest, PumpsOncePerEntryAndLabelsEachFile) {
    CFakeHost host;
    CTextRecorder label;
    CPatternWalker walker(tree.Path("*.*"));
    walker.SetFileLabel(&label);
    walker.Run();
    EXPECT_EQ(label.texts,
              (std::vector<std::string>{tree.Path("a"), tree.Path("b"), tree.Path("sub/c")}));
    // Root: files ., .., a, b, sub; subdirectories the same five. sub: three
    // entries twice.
    EXPECT_EQ(host.pumps, 5 + 5 + 3 + 3);
}

TEST(FileWalker, ConstructedStoppedAndWalksNothingWithoutPattern) {
    CRecordingPatternWalker walker("");
    EXPECT_NE(walker.IsStopped(), 0);
    walker.Run();
    EXPECT_TRUE(walker.files.empty());
    EXPECT_EQ(walker.IsStopped(), 0);
}

TEST(ListWalker, SkipsMissingPathsAndDirectories) {
    CTreeFixture tree;
    CRecordingListWalker walker;
    walker.AddPath(tree.File("first"));
    walker.AddPath(tree.Path("gone"));
    walker.AddPath(tree.Dir("folder"));
    walker.AddPath(tree.File("third"));
    walker.Run();
    EXPECT_EQ(walker.files, (std::vector<std::string>{tree.Path("first"), tree.Path("third")}));
    EXPECT_EQ(walker.GetFileCount(), 2);
}

TEST(ListWalker, StopEndsTheList) {
    CTreeFixture tree;
    CFakeHost host;
    CRecordingListWalker walker;
    walker.AddPath(tree.File("one"));
    walker.AddPath(tree.File("two"));
    walker.onFile = [&](CRecordingListWalker& w) { host.onPump = [&w] { w.Stop(); }; };
    walker.Run();
    EXPECT_EQ(walker.files, std::vector<std::string>{tree.Path("one")});
}
