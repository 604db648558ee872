// Tests of the deletions of listed files: the checks, the aliases of one
// file, changes made by another process meanwhile, and the act.
#include "memora/knowledge/filedeletion.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/scratchdir_test.h"
#include "memora/knowledge/testmounts_test.h"

namespace {

// Gives the verdict without removing the file.
CFileDeletion::Options DryRun() {
    CFileDeletion::Options options;
    options.bDryRun = true;
    return options;
}

bool Exists(const std::string& strPath) {
    struct stat st;
    // lstat does not follow links, so a link whose target is missing still exists here.
    return ::lstat(strPath.c_str(), &st) == 0;
}

// Runs change in a child process and waits for it to end.
void InAnotherProcess(const std::function<void()>& change) {
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it runs none of the exit handlers or destructors it
    // inherited from the test process.
    if (pid == 0) {
        change();
        ::_exit(0);
    }
    int nStatus = 0;
    ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
    // An exit status other than 0, or an end by a signal, fails the test instead of passing for a
    // change that was made.
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
}

} // namespace

// Each case builds its partner after p/a has been written and gets the path to compare with. The
// cases differ only in what stands at that path.
TEST(FileDeletion, PairHoldsWhileThePartnerIsAnotherFileWithTheSameBytes) {
    struct Case {
        const char* name;
        std::function<std::string(const CScratchDir&, const std::string& left)> partner;
        EDeleteCheck expected;
    } cases[] = {
        {"an equal copy",
         [](const CScratchDir& d, const std::string&) { return d.File("q/a", "same bytes"); },
         EDeleteCheck::Deletable},
        {"partner deleted",
         [](const CScratchDir& d, const std::string&) {
             // The path is still handed over after the unlink, as a list made earlier would do.
             std::string p = d.File("q/a", "same bytes");
             ::unlink(p.c_str());
             return p;
         },
         EDeleteCheck::PartnerGone},
        {"partner now a directory",
         [](const CScratchDir& d, const std::string&) {
             // Writing a file below q/a makes q/a itself a folder; it opens for reading and is
             // turned down by its type.
             d.File("q/a/inside", "same bytes");
             return d.Path("q/a");
         },
         EDeleteCheck::PartnerGone},
        {"partner now a link to an equal copy",
         [](const CScratchDir& d, const std::string&) {
             std::string p = d.Path("q/a");
             std::filesystem::create_directories(d.Path("q"));
             // The target holds equal bytes and is another file, yet the partner is refused: the
             // open does not follow a link in the last place.
             EXPECT_EQ(::symlink(d.File("r/a", "same bytes").c_str(), p.c_str()), 0);
             return p;
         },
         EDeleteCheck::PartnerGone},
        {"the file through another spelling",
         [](const CScratchDir& d, const std::string&) { return d.Path("p/./a"); },
         EDeleteCheck::PartnerSameFile},
        {"a hard link to the file",
         [](const CScratchDir& d, const std::string& left) {
             std::string p = d.Path("p/link");
             // Two names of one inode: removing one would leave the other, but the pair is not two
             // copies.
             EXPECT_EQ(::link(left.c_str(), p.c_str()), 0);
             return p;
         },
         EDeleteCheck::PartnerSameFile},
        {"the file through a linked folder",
         [](const CScratchDir& d, const std::string&) {
             // Here the link is in the folder part, which is followed, so the open reaches p/a
             // itself.
             EXPECT_EQ(::symlink(d.Path("p").c_str(), d.Path("lnk").c_str()), 0);
             return d.Path("lnk/a");
         },
         EDeleteCheck::PartnerSameFile},
        {"a byte changed",
         [](const CScratchDir& d, const std::string&) { return d.File("q/a", "same bYtes"); },
         EDeleteCheck::PartnerDiffers},
        {"partner grew",
         [](const CScratchDir& d, const std::string&) {
             // The first 10 bytes are equal and the length is 20 against 10, so only the
             // comparison of sizes can tell them apart.
             return d.File("q/a", "same bytes, and more");
         },
         EDeleteCheck::PartnerDiffers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        const std::string left = dir.File("p/a", "same bytes");
        CFileDeletion deletion(DryRun());
        // A new deletion and a new folder for each case, so nothing remembered in one case reaches
        // the next.
        EXPECT_EQ(deletion.DeleteCopy(left, {c.partner(dir, left)}), c.expected);
        // Holds for the Deletable case too, because it is a dry run.
        EXPECT_TRUE(Exists(left));
    }
}

// One real deletion command goes through all the steps, so the refusals at the start also show
// that they do not stop it.
TEST(FileDeletion, FileItselfMustStillBeAWritableRegularFile) {
    CScratchDir dir;
    const std::string partner = dir.File("q/a", "bytes");
    CFileDeletion deletion;
    EXPECT_EQ(deletion.DeleteCopy(dir.Path("p/missing"), {partner}), EDeleteCheck::Gone);
    // File creates the folder on the way; the folder is then the path to be deleted.
    dir.File("p/folder/inside", "bytes");
    EXPECT_EQ(deletion.DeleteCopy(dir.Path("p/folder"), {partner}), EDeleteCheck::Gone);
    const std::string readOnly = dir.File("p/ro", "bytes");
    ::chmod(readOnly.c_str(), 0444);
    // The verdict comes from the owner's write bit, not from an attempt to write, so it is the
    // same for a privileged user.
    EXPECT_EQ(deletion.DeleteCopy(readOnly, {partner}), EDeleteCheck::ReadOnly);
    EXPECT_TRUE(Exists(readOnly));
    // The first partner that still holds decides.
    const std::string path = dir.File("p/a", "bytes");
    // The missing partner gives PartnerGone, which lets the loop go on to the second one.
    EXPECT_EQ(deletion.DeleteCopy(path, {dir.Path("q/gone"), partner}), EDeleteCheck::Deletable);
    EXPECT_FALSE(Exists(path));
    // Asked after the file is gone and under another spelling: only the folder is resolved, and
    // the folder still exists.
    EXPECT_TRUE(deletion.WasDeleted(dir.Path("p/./a")));
    // Being relied on as the surviving copy does not mark a file as deleted.
    EXPECT_FALSE(deletion.WasDeleted(partner));
}

// The stored paths are recorded first, then the files change as the flags say, and only then is
// p/x to be deleted.
TEST(FileDeletion, KnownHoldsWhileARecordOfAnotherFileMatches) {
    struct Case {
        const char* name;
        std::vector<std::string> stored; // relative paths added, in order
        bool bChangeAfter;               // the file changes after the check
        bool bRemoveStored;              // the stored copies are deleted afterwards
        EDeleteCheck expected;
        // Takes precedence over bRemoveStored. The difference decides the verdict: a copy removed
        // by someone else still counts as archived, one removed by this command does not.
        bool bRemovedNow = false; // ... by this very deletion command
    } cases[] = {
        {"a copy elsewhere", {"store/x"}, false, false, EDeleteCheck::Deletable},
        {"the copy since deleted", {"store/x"}, false, true, EDeleteCheck::Deletable},
        {"only its own record", {"p/x"}, false, false, EDeleteCheck::KnownOnlyAsItself},
        {"its own record under another spelling",
         {"p/./x"},
         false,
         false,
         EDeleteCheck::KnownOnlyAsItself},
        {"its own record and a copy", {"p/x", "store/x"}, false, false, EDeleteCheck::Deletable},
        {"the copy deleted just now",
         {"store/x"},
         false,
         true,
         EDeleteCheck::KnownOnlyThroughRemoved,
         true},
        {"the copy deleted just now, stored under another spelling",
         {"store/./x"},
         false,
         true,
         EDeleteCheck::KnownOnlyThroughRemoved,
         true},
        {"its own record and a copy deleted just now",
         {"p/x", "store/x"},
         false,
         true,
         EDeleteCheck::KnownOnlyThroughRemoved,
         true},
        {"content changed since", {"store/x"}, true, false, EDeleteCheck::NotKnown},
        {"never known", {}, false, false, EDeleteCheck::NotKnown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        const std::string path = dir.File("p/x", "the content of x");
        // Written in every case, but the knowledge learns of it only when the case lists it.
        dir.File("store/x", "the content of x");
        CKnowledgeBase base;
        ASSERT_TRUE(base.Open(dir.Path("k.mdb").c_str()));
        for (const std::string& rel : c.stored)
            ASSERT_TRUE(base.AddPath(dir.Path(rel).c_str()));
        // Both texts have 16 bytes, so the length still fits the record and only the content can
        // give NotKnown.
        if (c.bChangeAfter)
            dir.File("p/x", "the content of X");
        CFileDeletion deletion;
        // Deletes store/x through the same object, with p/x as its partner, so that the command
        // remembers it before p/x comes up.
        if (c.bRemovedNow)
            ASSERT_EQ(deletion.DeleteCopy(dir.Path("store/x"), {path}), EDeleteCheck::Deletable);
        else if (c.bRemoveStored)
            ::unlink(dir.Path("store/x").c_str());
        EXPECT_EQ(deletion.DeleteKnown(base, path), c.expected);
        // The file must be gone exactly when the verdict says so.
        EXPECT_EQ(Exists(path), c.expected != EDeleteCheck::Deletable);
    }
}

// One folder d3 with A and its copy Acopy, seen through a second name (a
// link to the folder, a bind mount, an overlay). Records are made through
// one name and files deleted through the other, last listed first, as the
// desktop deletes its list: one copy is deleted at most, never both.
TEST(FileDeletion, KnownFilesSeenThroughAnotherNameKeepTheLastCopy) {
    enum class EView { LinkedFolder, BindMount, Overlay };
    struct Case {
        const char* name;
        EView view;
        // Having it both ways round shows that the verdict does not depend on which name the
        // knowledge holds.
        bool bRecordsThroughView;           // else the files are listed through it
        std::vector<EDeleteCheck> expected; // for Acopy, then A
    } cases[] = {
        {"records through a linked folder",
         EView::LinkedFolder,
         true,
         {EDeleteCheck::Deletable, EDeleteCheck::KnownOnlyThroughRemoved}},
        {"files listed through a linked folder",
         EView::LinkedFolder,
         false,
         {EDeleteCheck::Deletable, EDeleteCheck::KnownOnlyThroughRemoved}},
        {"records through a bind mount",
         EView::BindMount,
         true,
         {EDeleteCheck::Deletable, EDeleteCheck::KnownOnlyThroughRemoved}},
        {"files listed through a bind mount",
         EView::BindMount,
         false,
         {EDeleteCheck::Deletable, EDeleteCheck::KnownOnlyThroughRemoved}},
        // The overlay's files may be the lower files seen again: no record
        // made through the other side counts as another copy.
        {"records through an overlay",
         EView::Overlay,
         true,
         {EDeleteCheck::KnownOnlyAsItself, EDeleteCheck::KnownOnlyAsItself}},
        {"files listed through an overlay",
         EView::Overlay,
         false,
         {EDeleteCheck::KnownOnlyAsItself, EDeleteCheck::KnownOnlyAsItself}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        CTestMounts mounts;
        std::string strReal = dir.Path("t/d3"), strView = dir.Path("t/view");
        // The overlay helper receives only the folder t, so the two names become the lower and
        // merged folders below it.
        if (c.view == EView::Overlay) {
            strReal = dir.Path("t/lower");
            strView = dir.Path("t/merged");
        }
        // File wants a path relative to the scratch folder, so the root and the slash after it are
        // cut off again.
        dir.File(strReal.substr(dir.Root().size() + 1) + "/A", "one content");
        dir.File(strReal.substr(dir.Root().size() + 1) + "/Acopy", "one content");
        std::string strRefused;
        if (c.view == EView::LinkedFolder)
            ASSERT_EQ(::symlink(strReal.c_str(), strView.c_str()), 0);
        else if (c.view == EView::BindMount)
            strRefused = mounts.Bind(strReal, strView);
        else
            strRefused = mounts.Overlay(dir.Path("t"));
        // A text here is the reason why the mount could not be made. The skip leaves the whole
        // test, not just this case; the linked folder cases stand first and need no mount.
        if (!strRefused.empty())
            GTEST_SKIP() << strRefused;
        // Records and listed files always use opposite names.
        const std::string strRecords = c.bRecordsThroughView ? strView : strReal;
        const std::string strListed = c.bRecordsThroughView ? strReal : strView;
        CKnowledgeBase base;
        ASSERT_TRUE(base.Open(dir.Path("k.mdb").c_str()));
        ASSERT_TRUE(base.AddPath((strRecords + "/A").c_str()));
        ASSERT_TRUE(base.AddPath((strRecords + "/Acopy").c_str()));
        CFileDeletion deletion;
        // Except through the overlay, the record of Acopy is the file itself and the record of A
        // is another file with the same content, so Acopy may go.
        EXPECT_EQ(deletion.DeleteKnown(base, strListed + "/Acopy"), c.expected[0]);
        // Now the record of A is the file itself and that of Acopy names a file just deleted.
        // Through a bind mount the resolved paths differ, and the folder's identity has to show
        // it.
        EXPECT_EQ(deletion.DeleteKnown(base, strListed + "/A"), c.expected[1]);
        // Checked under the real folder, so the result does not rest on what the second view
        // shows.
        EXPECT_TRUE(Exists(strReal + "/A")) << "the last copy is kept";
    }
}

// There is one file only, and the pair consists of its two names, so removing either would lose
// the content.
TEST(FileDeletion, PairsOfOneFileSeenTwiceAreNeverDeleted) {
    struct Case {
        const char* name;
        bool bOverlay;
        bool bFromView; // the file is deleted through the second view
        // A bind mount shows the same device and inode, which is certain; across an overlay the
        // two can only be suspected to be one.
        EDeleteCheck expected;
    } cases[] = {
        {"bind mount, file through the mount", false, true, EDeleteCheck::PartnerSameFile},
        {"bind mount, partner through the mount", false, false, EDeleteCheck::PartnerSameFile},
        {"overlay, file through the overlay", true, true, EDeleteCheck::PartnerMaybeSame},
        {"overlay, partner through the overlay", true, false, EDeleteCheck::PartnerMaybeSame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        CTestMounts mounts;
        dir.File("t/lower/x", "the only copy");
        const std::string strRefused = c.bOverlay
                                           ? mounts.Overlay(dir.Path("t"))
                                           : mounts.Bind(dir.Path("t/lower"), dir.Path("t/merged"));
        // The cases that need the mount cannot run without it, and the rest of the table is
        // skipped with them.
        if (!strRefused.empty())
            GTEST_SKIP() << strRefused;
        const std::string strLower = dir.Path("t/lower/x"), strView = dir.Path("t/merged/x");
        CFileDeletion deletion;
        // The two names change places between the cases, so each serves once as the file and once
        // as the partner.
        EXPECT_EQ(c.bFromView ? deletion.DeleteCopy(strView, {strLower})
                              : deletion.DeleteCopy(strLower, {strView}),
                  c.expected);
        EXPECT_TRUE(Exists(strLower));
    }
}

// A second process changes a file after the comparison, before the last
// look: the file stays.
TEST(FileDeletion, ChangeAfterTheComparisonKeepsTheFile) {
    struct Case {
        const char* name;
        bool bKnown; // a deletion of a known file, else of a copy
        // Runs between the comparison and the last look, so the comparison itself has still found
        // everything equal.
        std::function<void(const CScratchDir&)> change;
    } cases[] = {
        {"partner removed", false, [](const CScratchDir& d) { ::unlink(d.Path("q/a").c_str()); }},
        {"partner replaced by a folder", false,
         [](const CScratchDir& d) {
             ::unlink(d.Path("q/a").c_str());
             ::mkdir(d.Path("q/a").c_str(), 0755);
         }},
        {"partner rewritten with other bytes", false,
         [](const CScratchDir& d) { d.File("q/a", "other byte"); }},
        {"partner replaced by a rename", false,
         [](const CScratchDir& d) {
             // The new file has equal bytes, yet it is not the one compared: the rename puts
             // another inode under the name.
             d.File("q/new", "same bytes");
             ::rename(d.Path("q/new").c_str(), d.Path("q/a").c_str());
         }},
        {"file rewritten", false, [](const CScratchDir& d) { d.File("p/a", "new content"); }},
        {"known file rewritten", true, [](const CScratchDir& d) { d.File("p/a", "new content"); }},
        {"known file replaced by a rename", true,
         [](const CScratchDir& d) {
             // As with the partner, equal content is not enough; the name must still lead to the
             // file that was checked.
             d.File("p/new", "same bytes");
             ::rename(d.Path("p/new").c_str(), d.Path("p/a").c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        const std::string path = dir.File("p/a", "same bytes");
        const std::string partner = dir.File("q/a", "same bytes");
        // Old times, so that a rewrite of the same length shows in them.
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), old, 0);
        ::utimensat(AT_FDCWD, partner.c_str(), old, 0);
        CKnowledgeBase base;
        ASSERT_TRUE(base.Open(dir.Path("k.mdb").c_str()));
        // Recorded in every case, but used only by the known ones, where this record of another
        // file lets p/a pass up to the last look.
        ASSERT_TRUE(base.AddPath(partner.c_str()));
        CFileDeletion::Options options;
        // The hook runs inside the deletion call, so the case and the folder it refers to are
        // still alive.
        options.compared = [&](const std::string&) { InAnotherProcess([&] { c.change(dir); }); };
        CFileDeletion deletion(options);
        EXPECT_EQ(c.bKnown ? deletion.DeleteKnown(base, path)
                           : deletion.DeleteCopy(path, {partner}),
                  EDeleteCheck::Changed);
        // The changes to p/a leave something under its name, so it must exist in every case.
        EXPECT_TRUE(Exists(path));
    }
}

// Two recorded copies of one content, both listed: the dry run must say what a real run would do
// with the second.
TEST(FileDeletion, DryRunDeletesNothingAndCountsWhatWouldGo) {
    CScratchDir dir;
    const std::string a = dir.File("y/a", "twice"), b = dir.File("y/b", "twice");
    CKnowledgeBase base;
    ASSERT_TRUE(base.Open(dir.Path("k.mdb").c_str()));
    ASSERT_TRUE(base.AddPath(a.c_str()));
    ASSERT_TRUE(base.AddPath(b.c_str()));
    std::vector<std::string> announced;
    CFileDeletion::Options options = DryRun();
    // Called in a dry run too, since Finish skips only the removal itself.
    options.announce = [&](const std::string& strPath) {
        announced.push_back(strPath);
        return true;
    };
    CFileDeletion deletion(options);
    // The record of y/a is another file with this content, so y/b would go.
    EXPECT_EQ(deletion.DeleteKnown(base, b), EDeleteCheck::Deletable);
    // y/b is still on disk, but the command counts it as deleted, and y/a is then the last copy.
    EXPECT_EQ(deletion.DeleteKnown(base, a), EDeleteCheck::KnownOnlyThroughRemoved);
    EXPECT_TRUE(Exists(a) && Exists(b));
    // y/a is refused before Finish, so it is never announced.
    EXPECT_EQ(announced, std::vector<std::string>{b});
}

// A record of the deletion that cannot be written stops the command before
// the file goes: that file and every later one stay.
TEST(FileDeletion, RefusedAnnouncementStopsTheCommand) {
    CScratchDir dir;
    const std::string partner = dir.File("q/a", "bytes");
    const std::string a = dir.File("p/a", "bytes"), b = dir.File("p/b", "bytes");
    CFileDeletion::Options options;
    options.announce = [](const std::string&) { return false; };
    CFileDeletion deletion(options);
    // This verdict comes from Finish, after the comparison has found the partner equal.
    EXPECT_EQ(deletion.DeleteCopy(a, {partner}), EDeleteCheck::Stopped);
    // This one comes from Open, which turns the file away before looking at it.
    EXPECT_EQ(deletion.DeleteCopy(b, {partner}), EDeleteCheck::Stopped);
    EXPECT_TRUE(Exists(a) && Exists(b));
}

// The callback decides alone: it moves nothing, so the verdicts and what is remembered show how
// its answer is taken.
TEST(FileDeletion, TrashTakesTheFileWhereRemovalWouldFail) {
    CScratchDir dir;
    const std::string partner = dir.File("q/a", "bytes");
    const std::string a = dir.File("p/a", "bytes"), b = dir.File("p/b", "bytes");
    CFileDeletion::Options options;
    options.disposal = CFileDeletion::EDisposal::Trash;
    std::vector<std::string> trashed;
    options.moveToTrash = [&](int, const std::string& strName, const std::string&) {
        trashed.push_back(strName);
        // Set for both files, but read only after a refusal, so it must not spoil the verdict on
        // p/a.
        errno = EXDEV;
        return strName == "a";
    };
    CFileDeletion deletion(options);
    EXPECT_EQ(deletion.DeleteCopy(a, {partner}), EDeleteCheck::Deletable);
    EXPECT_EQ(deletion.DeleteCopy(b, {partner}), EDeleteCheck::Failed);
    // The errno left by the callback comes back through the status.
    EXPECT_EQ(deletion.GetStatus().GetErrno(), EXDEV);
    // Both files passed every check and reached the callback, in the order of the calls.
    EXPECT_EQ(trashed, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(deletion.WasDeleted(a));
    // A file that stayed is not remembered as deleted, so it can still count as a copy for others.
    EXPECT_FALSE(deletion.WasDeleted(b));
}
