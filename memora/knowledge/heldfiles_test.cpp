// Tests of CHeldFiles through the walks: a database held open by this
// process keeps its locks and every other process's additions, whatever
// walk or lookup passes through its folder; a second process (memora-cli)
// writes to it meanwhile and checks the locks.
#include "memora/knowledge/heldfiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "memora/knowledge/clirun_test.h"
#include "memora/knowledge/comparewalker.h"
#include "memora/knowledge/filecompare.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/knowledgeworkers.h"
#include "memora/knowledge/scratchdir_test.h"
#include "memora/knowledge/tempdatabase.h"

namespace {

// The document side of the workers, on one knowledge base.
class CBaseDocument : public CWorkerDocument {
public:
    explicit CBaseDocument(CKnowledgeBase& base) : m_base(base) {}
    // The answer is dropped: the walks are run for the files they open and close on the way, not
    // for what they find.
    void CheckFile(const std::string& path) override { m_base.IsKnown(path.c_str()); }
    void AddFile(const std::string& path) override { m_base.AddPath(path.c_str()); }
    void UpdateAllViews() override {}

private:
    // Borrowed, not owned: the base must outlive the document, which each case keeps on its stack
    // for one walk.
    CKnowledgeBase& m_base;
};

// Runs child in a forked copy of the test process and gives what WaitForExit makes of its exit.
// The child ends through _Exit, so no destructor or exit handler runs there on its copies of the
// parent's objects, an open knowledge base among them.
int RunProcess(const std::function<int()>& child) {
    pid_t pid = ::fork();
    if (pid == 0)
        std::_Exit(child());
    return WaitForExit(pid);
}

int RunCli(const std::vector<std::string>& args) {
    return RunProcess([&args] {
        // Only the child's output is silenced; the test process keeps its own descriptors 1 and 2.
        int hNull = ::open("/dev/null", O_WRONLY);
        ::dup2(hNull, 1);
        ::dup2(hNull, 2);
        ExecCli(args);
        return kCliNotFound;
    });
}

// Seen from another process: does process nOwner hold a lock on the file?
bool LockedBy(const std::string& strPath, pid_t nOwner) {
    // The question needs a process of its own: F_GETLK does not report the caller's own locks, a
    // forked child does not inherit them, and opening and closing the file here would drop the
    // very locks being tested.
    return RunProcess([&] {
               int hFile = ::open(strPath.c_str(), O_RDWR);
               struct flock lock = {};
               // A write lock conflicts with shared and exclusive locks alike, so either kind is
               // reported. F_GETLK overwrites the structure with a conflicting lock and its owner,
               // or sets l_type to F_UNLCK when there is none.
               lock.l_type = F_WRLCK;
               lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file
               if (hFile < 0 || ::fcntl(hFile, F_GETLK, &lock) != 0)
                   return 2;
               return lock.l_type != F_UNLCK && lock.l_pid == nOwner ? 0 : 1;
           }) == 0;
}

// The caller closes its own base first, so this reads what reached the database. A failed open
// gives an empty set, and a name stored twice appears once.
std::set<std::string> StoredNames(const std::string& strDatabase) {
    CKnowledgeBase base;
    std::set<std::string> names;
    if (base.Open(strDatabase.c_str()))
        base.ForEachRecord([&names](const CFileFingerprint& fp) {
            names.insert(fp.GetName());
            return true;
        });
    return names;
}

} // namespace

TEST(HeldFiles, WalksThroughAnOpenDatabaseKeepItsLocksAndOtherWritersAdditions) {
    struct Case {
        const char* name;
        // dir ends with a slash and db lies directly in it; the cases build patterns and other
        // spellings from that.
        std::function<void(CKnowledgeBase&, const std::string& dir, const std::string& db)> walk;
    } cases[] = {
        {"add walk",
         [](CKnowledgeBase& base, const std::string& dir, const std::string&) {
             CBaseDocument doc(base);
             CAddDirWalker(&doc, dir + "*.*").Run();
         }},
        {"check walk",
         [](CKnowledgeBase& base, const std::string& dir, const std::string&) {
             CBaseDocument doc(base);
             CCheckDirWalker(&doc, dir + "*.*").Run();
         }},
        {"list walk over the files themselves",
         [](CKnowledgeBase& base, const std::string&, const std::string& db) {
             CBaseDocument doc(base);
             CAddListWalker walker(&doc);
             // The side files are named outright, so they reach the walker without any directory
             // listing that could have left them out.
             for (const char* suffix : {"", "-wal", "-shm"})
                 walker.AddPath(db + suffix);
             walker.Run();
         }},
        {"comparison of the folder with itself",
         [](CKnowledgeBase&, const std::string& dir, const std::string&) {
             CTempDatabaseFile temp;
             // Both passes go over the same folder with one temporary database, the second in
             // CompareMode, so the held files are met twice while base stays open.
             CCompareWalker load(temp.GetPath(), dir + "*.*");
             load.Run();
             CCompareWalker compare(temp.GetPath(), dir + "*.*");
             compare.SetMode(CCompareWalker::CompareMode);
             compare.Run();
         }},
        {"lookups by another spelling and a hard link",
         [](CKnowledgeBase& base, const std::string& dir, const std::string& db) {
             ASSERT_EQ(::link(db.c_str(), (dir + "link.mdb").c_str()), 0);
             for (const char* suffix : {"", "-wal", "-shm"}) {
                 // With dir "/t/base/" and db "/t/base/know1.mdb" this gives
                 // "/t/base/./know1.mdb": different text, same inode, so a comparison of names
                 // would miss it.
                 std::string other = dir + "./" + db.substr(dir.size()) + suffix;
                 base.AddPath(other.c_str());
                 base.IsKnown(other.c_str());
                 FilesEqual(other, dir + "a");
             }
             base.AddPath((dir + "link.mdb").c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before base, so it is destroyed after it, even when an assertion leaves the
        // test early.
        CScratchDir scratch;
        const std::string dir = scratch.Path("base/");
        const std::string a = scratch.File("base/a", "the first file");
        const std::string db = dir + "know1.mdb";
        std::vector<std::string> others;
        // These lie outside dir, so the walks do not meet them, and each content starts with the
        // file's own name, so no two are equal.
        for (const char* name : {"b", "c", "d"})
            others.push_back(scratch.File(std::string("other/") + name, name + PatternBytes(50)));

        CKnowledgeBase base;
        ASSERT_TRUE(base.Open(db.c_str()));
        // Stored before the walk, so the names expected at the end are the same for walks that add
        // and walks that only look.
        ASSERT_TRUE(base.AddPath(a.c_str()));
        c.walk(base, dir, db);

        // The engine keeps a lock on the "-shm" file while the database is open in WAL mode; one
        // stray open and close during the walk would have dropped it. getpid is called here, in
        // the owner, not in the child that asks.
        EXPECT_TRUE(LockedBy(db + "-shm", ::getpid()));
        // The other process writes and closes while base is still open. Had the locks gone, it
        // could take itself for the last user and remove the log that the next addition goes to.
        EXPECT_EQ(RunCli({"add", db, others[0], others[1]}), 0);
        EXPECT_TRUE(base.AddPath(others[2].c_str()));
        base.Close();
        // Exactly four names: neither writer's additions are lost, and neither the database nor a
        // side file was stored as content.
        EXPECT_EQ(StoredNames(db), (std::set<std::string>{a, others[0], others[1], others[2]}));
    }
}

TEST(HeldFiles, ReleasedWithTheLastOpen) {
    CScratchDir scratch;
    const std::string db = scratch.Path("know1.mdb");
    CKnowledgeBase first, second;
    ASSERT_TRUE(first.Open(db.c_str()));
    ASSERT_TRUE(second.Open(db.c_str()));
    // Both opens used the same text, so they share one entry with a count of 2; the first Close
    // leaves 1 and the second removes the entry.
    EXPECT_TRUE(CHeldFiles::Contains(db.c_str()));
    EXPECT_TRUE(CHeldFiles::Contains((db + "-wal").c_str()));
    first.Close();
    EXPECT_TRUE(CHeldFiles::Contains(db.c_str()));
    second.Close();
    EXPECT_FALSE(CHeldFiles::Contains(db.c_str()));
    EXPECT_FALSE(CHeldFiles::Contains(scratch.Path("none").c_str()));
}

TEST(HeldFiles, CliAddOfTheDatabasesOwnFolderPassesOverTheDatabase) {
    CScratchDir scratch;
    const std::string a = scratch.File("base/a", "the first file");
    const std::string db = scratch.Path("base/know1.mdb");
    EXPECT_EQ(RunCli({"add", db, scratch.Path("base")}), 0);
    // The second run finds the database in the folder from the start, and must not store the file
    // "a" again.
    EXPECT_EQ(RunCli({"add", db, scratch.Path("base")}), 0);
    EXPECT_EQ(StoredNames(db), std::set<std::string>{a});
}

// Side files are found as the engine makes and remakes them, also when the
// folder's modification time is set back to what it was.
TEST(HeldFiles, SideFilesAreFoundAsTheyComeAndGo) {
    CScratchDir scratch;
    const std::string db = scratch.Path("know1.mdb"), journal = db + "-journal";
    CKnowledgeBase base;
    ASSERT_TRUE(base.Open(db.c_str()));
    // Zero nanoseconds make IsSettled treat the stamp as coarse and wait 2 seconds from the later
    // of the two times. The change time cannot be set and moves to the present at each call, so it
    // is the one that counts.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}}; // long settled
    auto settle = [&] { ASSERT_EQ(::utimensat(AT_FDCWD, scratch.Root().c_str(), old, 0), 0); };
    settle();
    EXPECT_TRUE(CHeldFiles::Contains((db + "-wal").c_str()));
    const std::string other = scratch.File("other", "not held");
    // A file on the same device with another inode gets past the early answers of IsPartOf, so
    // this question makes RefreshSides run; asking about the database itself would not.
    EXPECT_FALSE(CHeldFiles::Contains(other.c_str()));
    scratch.File("know1.mdb-journal", "made after the first question");
    EXPECT_TRUE(CHeldFiles::Contains(journal.c_str()));
    // From here each change is followed by setting the time back, so only
    // the folder's change time tells that the side files changed.
    settle();
    EXPECT_FALSE(CHeldFiles::Contains(other.c_str()));
    ::unlink(journal.c_str());
    scratch.File("know1.mdb-journal", "made again, another inode");
    settle();
    EXPECT_TRUE(CHeldFiles::Contains(journal.c_str()));
    settle();
    EXPECT_FALSE(CHeldFiles::Contains(other.c_str()));
    // A rename keeps the inode, so the moved file still has the identity read at the last
    // question; an answer from the remembered list would wrongly call it held.
    ASSERT_EQ(::rename(journal.c_str(), scratch.Path("moved").c_str()), 0);
    settle();
    EXPECT_FALSE(CHeldFiles::Contains(scratch.Path("moved").c_str()));
}

namespace {

// Waits until every file given was last changed longer ago than any file
// system's time stamps could blur.
void WaitUntilSettled(const std::vector<std::string>& files) {
    constexpr time_t kBlurSeconds = 3;
    timespec until{};
    for (const std::string& strPath : files) {
        struct stat st {};
        ASSERT_EQ(::stat(strPath.c_str(), &st), 0) << strPath;
        until.tv_sec = std::max(until.tv_sec, st.st_ctim.tv_sec + kBlurSeconds);
    }
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace

// Files changed long before the side files were last read are answered from
// that reading, while one thread asks about them and another makes, replaces,
// links and renames side files: each new side file is still found, also when
// an old file is renamed or linked to a side file's name.
TEST(HeldFiles, SideFilesAreFoundWhileOldFilesAreAnsweredFromTheLastReading) {
    CScratchDir scratch;
    const std::string db = scratch.Path("know1.mdb"), journal = db + "-journal";
    CKnowledgeBase base;
    ASSERT_TRUE(base.Open(db.c_str()));
    const std::string old = scratch.File("old", "never a side file");
    const std::string spare = scratch.File("spare", "renamed to a side file");
    const std::string linked = scratch.File("linked", "linked as a side file");
    WaitUntilSettled({db + "-wal", db + "-shm", old, spare, linked});
    scratch.File("later", "moves the folder's change time past the old files");
    EXPECT_FALSE(CHeldFiles::Contains(old.c_str()));

    std::atomic<bool> bStop = false;
    std::promise<void> asked;
    std::thread asker([&] {
        for (bool bFirst = true; !bStop; bFirst = false) {
            EXPECT_FALSE(CHeldFiles::Contains(old.c_str()));
            EXPECT_TRUE(CHeldFiles::Contains((db + "-wal").c_str()));
            if (bFirst)
                asked.set_value();
        }
    });
    asked.get_future().wait();
    scratch.File("know1.mdb-journal", "made");
    EXPECT_TRUE(CHeldFiles::Contains(journal.c_str()));
    ASSERT_EQ(::unlink(journal.c_str()), 0);
    scratch.File("know1.mdb-journal", "made again, another inode");
    EXPECT_TRUE(CHeldFiles::Contains(journal.c_str()));
    ASSERT_EQ(::rename(spare.c_str(), journal.c_str()), 0);
    EXPECT_TRUE(CHeldFiles::Contains(journal.c_str()));
    ASSERT_EQ(::unlink(journal.c_str()), 0);
    ASSERT_EQ(::link(linked.c_str(), journal.c_str()), 0);
    EXPECT_TRUE(CHeldFiles::Contains(linked.c_str()));
    ASSERT_EQ(::rename(journal.c_str(), scratch.Path("moved").c_str()), 0);
    EXPECT_FALSE(CHeldFiles::Contains(linked.c_str()));
    EXPECT_FALSE(CHeldFiles::Contains(scratch.Path("moved").c_str()));
    bStop = true;
    asker.join();
}

// One look for a whole listing: the snapshot holds the database and its
// side files as they are when it is taken, and a listing's entries are
// told apart by it; nothing is held once the database is closed.
TEST(HeldFiles, ASnapshotHoldsTheDatabaseAndItsSideFilesOfThatMoment) {
    CScratchDir scratch;
    const std::string db = scratch.Path("know1.mdb");
    const std::string other = scratch.File("other", "not held");
    auto identity = [](const std::string& strPath) {
        struct stat st {};
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value; after a failed stat the identity is that of the zeroed structure.
        EXPECT_EQ(::stat(strPath.c_str(), &st), 0) << strPath;
        return std::make_pair(st.st_dev, st.st_ino);
    };
    CKnowledgeBase base;
    ASSERT_TRUE(base.Open(db.c_str()));
    // Made before the snapshot, which looks at the side files once and does not follow later
    // changes.
    scratch.File("know1.mdb-journal", "a side file");
    const CHeldFiles::CIdentities snapshot = CHeldFiles::Snapshot();
    for (const std::string& strPath : {db, db + "-wal", db + "-journal"}) {
        const auto [nDevice, nInode] = identity(strPath);
        EXPECT_TRUE(CHeldFiles::Contains(snapshot, nDevice, nInode)) << strPath;
    }
    const auto [nDevice, nInode] = identity(other);
    EXPECT_FALSE(CHeldFiles::Contains(snapshot, nDevice, nInode));
    std::set<std::string> held;
    CFileFind find;
    bool more = find.FindFile(scratch.Path("*.*"));
    while (more) {
        // The call that reads the last entry returns false, so the entry is examined after the
        // call and before the loop tests more.
        more = find.FindNextFile();
        if (find.IsHeldOpen())
            held.insert(find.GetFileName());
    }
    EXPECT_EQ(held, (std::set<std::string>{"know1.mdb", "know1.mdb-journal", "know1.mdb-shm",
                                           "know1.mdb-wal"}));
    base.Close();
    EXPECT_TRUE(CHeldFiles::Snapshot().empty());
}
