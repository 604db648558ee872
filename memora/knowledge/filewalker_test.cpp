// Tests of the walk skeleton: visiting order, the mask, stopping, the
// message pump through the walker host, and list walks.
#include "memora/knowledge/filewalker.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "memora/knowledge/engineoptions.h"
#include "memora/knowledge/fakehost_test.h"
#include "memora/knowledge/treefixture_test.h"

namespace {

// Records every step it sees; can stop at a given file.
template <class Base> class CRecordingWalker : public Base {
public:
    using Base::Base;
    // The path is recorded before the hook runs, so a file whose hook stops the walk is still in
    // the list. The base call comes last, as overrides of OnFile must do, and counts the file.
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

// Keeps each text the walk puts in the label, so a test can check the whole sequence and not just
// the last path shown.
class CTextRecorder : public CFileLabel {
public:
    void SetText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// The common tree has two files at the top and one in a subdirectory, the smallest tree that shows
// files and descent apart. Tests add to it before they build their walker.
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

// By name, "sub" would come before "z", yet z is expected before sub/c: all files of a directory
// are handled before any of its subdirectories is entered. The stop flag is 0 at the end because
// Run cleared it and nothing set it again.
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

// The mask ignores case, so y.TXT matches *.txt. It does not limit descent: "sub" does not match
// and is still entered. "sub.txt" matches but is reported only as a directory, and its z.doc is
// passed over.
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
    // The current directory belongs to the whole process, so it is saved here and put back before
    // the result is checked, whatever the walk found. The root is made canonical because the
    // expected paths are absolute, and the system reports the current directory with its links
    // resolved.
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
        // Records the directory through the base and then refuses it, so sub/c must be missing
        // from the files although "sub" was found.
        bool OnDirectory(const CFileFind& find) override {
            CRecordingPatternWalker::OnDirectory(find);
            return false;
        }
    } walker(tree.Path("*.*"));
    walker.Run();
    EXPECT_EQ(walker.files, (std::vector<std::string>{tree.Path("a"), tree.Path("b")}));
}

// What the filter refuses is left out as if the tree did not hold it: no
// OnFile, no OnDirectory, not entered, not counted; on one thread and with
// fingerprints taken ahead alike.
TEST_F(PatternWalkerTest, FilteredEntriesAreLeftOut) {
    tree.File("sub/deeper/d");
    tree.File("sub/e");
    struct CFilter : CWalkFilter {
        bool Admits(const CFileFind& find) const override {
            return find.GetFileName() != "b" && find.GetFileName() != "deeper";
        }
    } filter;
    struct CAheadRecorder : CRecordingPatternWalker {
        using CRecordingPatternWalker::CRecordingPatternWalker;
        bool UsesFingerprints() const override { return true; }
    };
    for (const char* pszThreads : {"1", "4"}) {
        ::setenv("MEMORA_THREADS", pszThreads, 1);
        CAheadRecorder walker(tree.Path("*.*"));
        walker.SetFilter(&filter);
        walker.Run();
        ::unsetenv("MEMORA_THREADS");
        EXPECT_EQ(walker.files, (std::vector<std::string>{tree.Path("a"), tree.Path("sub/c"),
                                                          tree.Path("sub/e")}))
            << pszThreads;
        EXPECT_EQ(walker.dirs, (std::vector<std::string>{tree.Path("sub")})) << pszThreads;
        EXPECT_EQ(walker.GetFileCount(), 3) << pszThreads;
    }
}

TEST_F(PatternWalkerTest, StopInsideAStepEndsBeforeTheNextFile) {
    CRecordingPatternWalker walker(tree.Path("*.*"));
    // OnFile still returns true here, so only the stop flag can end the walk. The hook would run
    // for every file, but a is the only one reached, and the empty directory list shows that the
    // subdirectory pass is skipped too.
    walker.onFile = [](CRecordingPatternWalker& w) { w.Stop(); };
    walker.Run();
    EXPECT_EQ(walker.files, std::vector<std::string>{tree.Path("a")});
    EXPECT_TRUE(walker.dirs.empty());
    EXPECT_NE(walker.IsStopped(), 0);
}

TEST_F(PatternWalkerTest, FalseFromOnFileStopsTheWalk) {
    struct CRefuseWalker : CPatternWalker {
        using CPatternWalker::CPatternWalker;
        // The base counts the file before false is returned, hence a count of 1. The walk turns
        // the refusal into a stop, which is why IsStopped is nonzero although this walker never
        // calls Stop itself.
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
    // The hook only arms the host while a is being handled. The next pump, which comes after a and
    // before b, then calls Stop, just as a Cancel button would.
    walker.onFile = [&](CRecordingPatternWalker& w) { host.onPump = [&w] { w.Stop(); }; };
    walker.Run();
    EXPECT_EQ(walker.files, std::vector<std::string>{tree.Path("a")});
}

TEST_F(PatternWalkerTest, QuitRequestStopsTheWalk) {
    CFakeHost host;
    CRecordingPatternWalker walker(tree.Path("*.*"));
    // Nothing calls Stop here: the host reports a quit request at the next pump, and Idle itself
    // must turn that into a stop.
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

// A new walker counts as stopped until Run clears the flag. A walk over an empty pattern finds
// nothing but still ends as a complete walk, so the flag is 0 afterwards.
TEST(FileWalker, ConstructedStoppedAndWalksNothingWithoutPattern) {
    CRecordingPatternWalker walker("");
    EXPECT_NE(walker.IsStopped(), 0);
    walker.Run();
    EXPECT_TRUE(walker.files.empty());
    EXPECT_EQ(walker.IsStopped(), 0);
}

// A missing path is told to the host, a directory is not.
TEST(ListWalker, SkipsMissingPathsAndDirectories) {
    CTreeFixture tree;
    CFakeHost host;
    CRecordingListWalker walker;
    walker.AddPath(tree.File("first"));
    walker.AddPath(tree.Path("gone"));
    walker.AddPath(tree.Dir("folder"));
    walker.AddPath(tree.File("third"));
    walker.Run();
    EXPECT_EQ(walker.files, (std::vector<std::string>{tree.Path("first"), tree.Path("third")}));
    EXPECT_EQ(walker.GetFileCount(), 2);
    EXPECT_EQ(host.unreadable,
              (std::vector<std::pair<std::string, int>>{{tree.Path("gone"), ENOENT}}));
}

namespace {

// A host that sorts what the walks could not read by the code of the
// reason; each line: the path, the kind, the errno value and the message.
class CSortingHost : public CFakeHost {
public:
    void ReportUnreadable(const std::string& path, const CStatus& reason) override {
        told += path + ": " + UnreadableKind(reason) + " " + std::to_string(reason.GetErrno()) +
                " " + reason.GetMessage() + "\n";
    }
    std::string told;
};

// A pattern walk that removes one folder just before it enters it, as
// another program may.
class CVanishingWalker : public CPatternWalker {
public:
    CVanishingWalker(const std::string& pattern, std::string strVanishing)
        : CPatternWalker(pattern), m_strVanishing(std::move(strVanishing)) {}
    bool OnDirectory(const CFileFind& find) override {
        if (find.GetFilePath() == m_strVanishing)
            std::filesystem::remove_all(m_strVanishing);
        return CPatternWalker::OnDirectory(find);
    }

private:
    std::string m_strVanishing;
};

} // namespace

// What a walk could not read reaches the host with a code it can switch
// on: a folder of mode 000 read by an ordinary user is NoAccess, a folder
// removed meanwhile or a listed path that is not there NotFound; the errno
// value and strerror's message come with it.
TEST(FileWalker, TellsTheHostWhatKindOfFailureKeptAPathOut) {
    CTreeFixture tree;
    std::filesystem::permissions(tree.Root(), std::filesystem::perms::all);
    tree.File("locked/f");
    tree.File("open/a");
    tree.File("vanishing/b");
    std::filesystem::permissions(tree.Path("vanishing"), std::filesystem::perms::all);
    std::filesystem::permissions(tree.Path("locked"), std::filesystem::perms::none);
    const std::string told = CTreeFixture::AsUnprivileged([&] {
        CSortingHost host;
        CVanishingWalker walker(tree.Path("*.*"), tree.Path("vanishing"));
        walker.Run();
        CListWalker list;
        for (const char* pszPath : {"gone", "locked/f", "open/a"})
            list.AddPath(tree.Path(pszPath));
        list.Run();
        return host.told;
    });
    std::filesystem::permissions(tree.Path("locked"), std::filesystem::perms::owner_all);
    const struct {
        const char* pszWhat;
        std::string strPath;
        const char* pszKind;
        int nErrno;
    } cases[] = {
        {"a folder of mode 000", tree.Path("locked"), "denied", EACCES},
        {"a folder removed before it was entered", tree.Path("vanishing"), "gone", ENOENT},
        {"a listed path that is not there", tree.Path("gone"), "gone", ENOENT},
        {"a listed file in a folder of mode 000", tree.Path("locked/f"), "denied", EACCES},
    };
    std::istringstream lines(told);
    std::string strLine;
    for (const auto& c : cases) {
        std::getline(lines, strLine);
        EXPECT_EQ(strLine, c.strPath + ": " + c.pszKind + " " + std::to_string(c.nErrno) + " " +
                               std::strerror(c.nErrno))
            << c.pszWhat;
    }
    EXPECT_FALSE(std::getline(lines, strLine)) << "told besides: " << strLine;
}

TEST(ListWalker, StopEndsTheList) {
    CTreeFixture tree;
    CFakeHost host;
    CRecordingListWalker walker;
    walker.AddPath(tree.File("one"));
    walker.AddPath(tree.File("two"));
    // Armed while "one" is handled, the stop arrives with the pump before "two", so a list walk
    // also pumps between its entries.
    walker.onFile = [&](CRecordingListWalker& w) { host.onPump = [&w] { w.Stop(); }; };
    walker.Run();
    EXPECT_EQ(walker.files, std::vector<std::string>{tree.Path("one")});
}

// Walks that take fingerprints ahead on worker threads: every step in the
// order of a walk on one thread, whatever the number of threads.
namespace {

// Sets the walks' thread count for its lifetime.
class CThreadCount {
public:
    explicit CThreadCount(int n) { CEngineOptions::SetThreads(n); }
    ~CThreadCount() { CEngineOptions::SetThreads(0); }
};

// Puts the size and each checksum into one text, so two fingerprints can be compared with a single
// test. Validity is not part of it.
std::string Checksums(const CFileFingerprint& fp) {
    std::string text = std::to_string(fp.GetSize());
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        text += ' ' + std::to_string(fp.GetChecksums()[i]);
    return text;
}

// Records pumps, files, directories and stops in one sequence, and checks
// each prepared fingerprint against one computed on the spot.
template <class Base> class CAheadWalker : public Base {
public:
    using Base::Base;
    bool UsesFingerprints() const override { return true; }
    bool OnFile(const CFileFind& find) override {
        const std::string path = find.GetFilePath();
        events.push_back("file " + path);
        // Null on one thread, so prepares stays 0 there. A mismatch is noted as an extra event,
        // which makes the sequence differ from the expected one and fails the test that compares
        // them.
        if (const CFileFingerprint* prepared = this->GetPreparedFingerprint()) {
            ++prepares;
            CFileFingerprint fresh;
            fresh.ComputeFromPath(path.c_str());
            if (Checksums(*prepared) != Checksums(fresh))
                events.push_back("wrong fingerprint " + path);
        }
        // GetFileCount does not include this file yet, so the number of the current file is the
        // count plus one. With the default of 0 neither test can match.
        if (throwAt == this->GetFileCount() + 1)
            throw std::runtime_error("engine failure");
        if (stopAt == this->GetFileCount() + 1)
            this->Stop();
        Base::OnFile(find);
        // The base has now counted this file, so the count is its number: refuseAt 1 refuses the
        // first file. The default 0 never matches, as the count is at least 1 here.
        return refuseAt != this->GetFileCount();
    }
    bool OnDirectory(const CFileFind& find) override {
        const std::string event = "dir " + find.GetFilePath();
        if (watches)
            events.push_back(event);
        else // a walk that watches no directories notes them in walk order
            this->InWalkOrder([this, event] { events.push_back(event); });
        return Base::OnDirectory(find);
    }
    bool WatchesDirectories() const override { return watches; }
    void Stop() override {
        events.push_back("stop");
        Base::Stop();
    }
    std::vector<std::string> events;
    bool watches = true; // WatchesDirectories
    int prepares = 0;
    int stopAt = 0;   // Stop inside OnFile of this file (1 = first)
    int refuseAt = 0; // OnFile of this file returns false
    int throwAt = 0;  // OnFile of this file throws
};

// More files in one directory than a walk on two threads lists ahead.
class AheadTest : public ::testing::Test {
protected:
    // The names top100 to top169 have equal width, so number order and name order agree. Sizes run
    // from 50 to 947 bytes. Below the top there are a/one, a/b/two, twenty files in c and the
    // empty c/d/last, 93 files in all; a/empty adds pumps but no file.
    void SetUp() override {
        for (int i = 0; i < 70; ++i)
            tree.File("top" + std::to_string(100 + i),
                      std::string(50 + i * 13, char('a' + i % 26)));
        tree.File("a/one", "one");
        tree.File("a/b/two", std::string(5000, 'z'));
        tree.Dir("a/empty");
        for (int i = 0; i < 20; ++i)
            tree.File("c/f" + std::to_string(10 + i), std::to_string(i));
        tree.File("c/d/last", "");
    }

    // The events of a pattern walk on the given threads, with a host that
    // records its pumps and stops the walk at pump stopPump (0: never).
    template <class Walker>
    std::vector<std::string> Events(int threads, Walker& walker, int stopPump = 0) {
        CThreadCount count(threads);
        CFakeHost host;
        host.onPump = [&] {
            walker.events.push_back("pump");
            if (host.pumps == stopPump)
                walker.Stop();
        };
        walker.Run();
        return walker.events;
    }

    CTreeFixture tree;
};

const int kThreadCounts[] = {2, 3, 8};

} // namespace

TEST_F(AheadTest, PumpsFilesAndDirectoriesComeInTheOrderOfOneThread) {
    CAheadWalker<CPatternWalker> alone(tree.Path("*.*"));
    std::vector<std::string> expected = Events(1, alone);
    EXPECT_EQ(alone.prepares, 0);
    EXPECT_EQ(alone.GetFileCount(), 70 + 2 + 20 + 1);
    for (int threads : kThreadCounts) {
        CAheadWalker<CPatternWalker> walker(tree.Path("*.*"));
        EXPECT_EQ(Events(threads, walker), expected) << threads << " threads";
        // Each file must have had its fingerprint taken ahead, not just some of them, or the order
        // check could pass without the workers being used.
        EXPECT_EQ(walker.prepares, walker.GetFileCount()) << threads << " threads";
        EXPECT_EQ(walker.IsStopped(), 0);
    }
}

TEST_F(AheadTest, WithoutWatchedDirectoriesFilesAndPumpsKeepTheirOrder) {
    CAheadWalker<CPatternWalker> alone(tree.Path("*.*"));
    alone.watches = false;
    std::vector<std::string> expected = Events(1, alone);
    for (int threads : kThreadCounts) {
        CAheadWalker<CPatternWalker> walker(tree.Path("*.*"));
        walker.watches = false;
        EXPECT_EQ(Events(threads, walker), expected) << threads << " threads";
    }
}

TEST_F(AheadTest, ListWalksKeepTheirOrderToo) {
    auto fill = [this](CListWalker& walker) {
        // The list mixes a missing path and a directory in near the start, then goes from top169
        // down to top120. The descending names show that the order of the list counts, not that of
        // the names.
        walker.AddPath(tree.Path("top100"));
        walker.AddPath(tree.Path("gone"));
        walker.AddPath(tree.Path("a"));
        for (int i = 0; i < 50; ++i)
            walker.AddPath(tree.Path("top" + std::to_string(169 - i)));
    };
    CAheadWalker<CListWalker> alone;
    fill(alone);
    std::vector<std::string> expected = Events(1, alone);
    for (int threads : kThreadCounts) {
        CAheadWalker<CListWalker> walker;
        fill(walker);
        EXPECT_EQ(Events(threads, walker), expected) << threads << " threads";
    }
}

TEST_F(AheadTest, StoppedWalksHandleTheSameFilesAndNoneAfterTheStop) {
    for (bool watches : {true, false}) {
        struct Case {
            int stopPump; // Cancel delivered by this pump
            int stopAt;   // or Stop inside OnFile of this file
            // The top directory lists 74 entries: "." and "..", 70 files, a and c. Pumps 1, 4 and
            // 40 thus fall in its file pass, 76 and 80 after it. Likewise files 1, 35 and 50 lie
            // at the top, while 71 and 72 are the first two below it.
            int refuseAt; // or OnFile of this file returns false
        } cases[] = {{1, 0, 0},  {4, 0, 0},  {40, 0, 0}, {76, 0, 0}, {80, 0, 0}, {0, 1, 0},
                     {0, 35, 0}, {0, 71, 0}, {0, 0, 1},  {0, 0, 50}, {0, 0, 72}};
        for (const Case& c : cases) {
            std::vector<std::string> expected;
            // One thread must come first, since its events are what the other counts are compared
            // with. The sequences include pumps and stops, so a file handled or a pump made after
            // the stop would show up as a difference.
            for (int threads : {1, 2, 3, 8}) {
                CAheadWalker<CPatternWalker> walker(tree.Path("*.*"));
                walker.watches = watches;
                walker.stopAt = c.stopAt;
                walker.refuseAt = c.refuseAt;
                std::vector<std::string> events = Events(threads, walker, c.stopPump);
                EXPECT_NE(walker.IsStopped(), 0);
                if (threads == 1)
                    expected = events;
                else
                    EXPECT_EQ(events, expected)
                        << threads << " threads, watching " << watches << ", pump " << c.stopPump
                        << " stop " << c.stopAt << " refuse " << c.refuseAt;
            }
        }
    }
}

TEST_F(AheadTest, FailureInAStepLeavesTheWalkAndTheWalkerRunsAgain) {
    for (int threads : {1, 4}) {
        CThreadCount count(threads);
        CAheadWalker<CPatternWalker> walker(tree.Path("*.*"));
        // The third file throws before the base counts it, while later files may already be
        // queued.
        walker.throwAt = 3;
        EXPECT_THROW(walker.Run(), std::runtime_error) << threads << " threads";
        walker.throwAt = 0;
        walker.events.clear();
        walker.Run();
        // The full 93 shows that the second Run starts its count afresh and that nothing queued by
        // the failed walk is left over to be handled.
        EXPECT_EQ(walker.GetFileCount(), 93) << threads << " threads";
    }
}
