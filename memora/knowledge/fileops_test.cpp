// The engine's operations with the Nth call of its file operations (or of
// the storage engine's file layer) failing, for N = 1, 2, ... until a run
// passes every call, as SQLite's I/O error tests run: opening a base, new and
// existing, adding one file and a tree with copies in it, checking a tree,
// and deleting known files and copies, removed or moved to the Trash.
#include "memora/knowledge/datahome_test.h"
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/faultfileops_test.h"
#include "memora/knowledge/faultvfs_test.h"
#include "memora/knowledge/filedeletion.h"
#include "memora/knowledge/filefingerprint.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/knowledgeworkers.h"
#include "memora/knowledge/scratchdir_test.h"
#include "memora/knowledge/testmounts_test.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What one run reported.
struct COutcome {
    std::set<std::string> done;      // files added, found known, or deleted
    std::set<std::string> announced; // deletions recorded before they were made
    std::vector<std::string> errors; // each failure, as it was told
};

// A base knowing two contents through files outside the tree, and a tree
// of five files: two copies of one known content, one of the other, one
// unknown, one new. All on a small file system of its own where it can be
// mounted, so that a Trash the deletions fall back on (the one at the top of
// the file system) is the fixture's too.
class CFaultFixture {
public:
    CFaultFixture() {
        m_strRefused = m_mounts.Tmpfs(m_dir.Path("fs"));
        const std::string strA(20000, 'a'), strC = std::string(30000, 'c') + "end";
        m_strDb = Path("k.mdb");
        CKnowledgeBase maker;
        EXPECT_TRUE(maker.Open(m_strDb.c_str()));
        EXPECT_TRUE(maker.AddPath(m_dir.File("fs/known-a", strA).c_str()));
        EXPECT_TRUE(maker.AddPath(m_dir.File("fs/known-c", strC).c_str()));
        std::filesystem::create_directories(Tree("sub"));
        m_files = {{Tree("a1"), strA},
                   {Tree("sub/a2"), strA},
                   {Tree("sub/c1"), strC},
                   {Tree("b"), std::string(5000, 'b')},
                   {Tree("new"), std::string(25000, 'n') + "end"}};
        for (const auto& file : m_files)
            m_dir.File(file.first.substr(m_dir.Root().size() + 1), file.second);
        m_known = {Tree("a1"), Tree("sub/a2"), Tree("sub/c1")};
    }

    // Empty, or why no file system of its own could be mounted.
    const std::string& Refused() const { return m_strRefused; }
    const std::string& Db() const { return m_strDb; }
    std::string Tree(const std::string& strRel) const { return Path("tree/" + strRel); }
    std::string Path(const std::string& strRel) const { return m_dir.Path("fs/" + strRel); }
    // The bytes of a file of the tree in the home Trash of the runs, or in
    // the one at the top of the file system.
    std::string Trashed(const std::string& strPath) const {
        const std::string strName = std::filesystem::path(strPath).filename().string();
        const std::string strHome = Path("data/Trash/files/" + strName);
        if (std::filesystem::exists(strHome))
            return CScratchDir::Read(strHome);
        return CScratchDir::Read(
            Path(".Trash-" + std::to_string(::geteuid()) + "/files/" + strName));
    }
    // The tree's files and their bytes as made.
    const std::map<std::string, std::string>& Files() const { return m_files; }
    // Those whose content the base knows through another file.
    const std::set<std::string>& Known() const { return m_known; }
    std::set<std::string> All() const {
        std::set<std::string> all;
        for (const auto& file : m_files)
            all.insert(file.first);
        return all;
    }

private:
    CScratchDir m_dir;
    CTestMounts m_mounts; // after the folder: undone before it goes
    std::string m_strRefused;
    std::string m_strDb;
    std::map<std::string, std::string> m_files;
    std::set<std::string> m_known;
};

// A failure as it is told: the path and the reason; empty without a reason.
std::string Told(const std::string& strPath, int nError) {
    return nError == 0 ? std::string() : strPath + ": " + std::strerror(nError);
}

// A document that adds or checks through a base, keeping what it reported.
class CRecordingDocument : public CWorkerDocument {
public:
    CRecordingDocument(CKnowledgeBase& base, COutcome& outcome)
        : m_base(base), m_outcome(outcome) {}

    void CheckFile(const std::string& path) override {
        CFileFingerprint fp;
        fp.ComputeFromPath(path.c_str());
        CheckPrepared(path, fp);
    }
    void CheckPrepared(const std::string& path, const CFileFingerprint& fp) override {
        if (!fp.IsValid())
            m_outcome.errors.push_back("cannot read: " + path);
        else if (m_base.FindFingerprint(fp))
            m_outcome.done.insert(path);
    }
    void AddFile(const std::string& path) override {
        CFileFingerprint fp;
        fp.ComputeFromPath(path.c_str());
        AddPrepared(path, fp);
    }
    void AddPrepared(const std::string& path, const CFileFingerprint& fp) override {
        if (fp.IsValid())
            m_group.push_back(fp);
        else
            m_outcome.errors.push_back("cannot read: " + path);
    }
    void UpdateAllViews() override {}

    // Stores the files the walk handed over, as one group.
    void StoreGroup() {
        std::vector<bool> added;
        m_base.AddGroup(m_group, added);
        for (std::size_t i = 0; i < m_group.size(); ++i)
            if (added[i])
                m_outcome.done.insert(m_group[i].GetName());
    }

private:
    CKnowledgeBase& m_base;
    COutcome& m_outcome;
    std::vector<CFileFingerprint> m_group;
};

// A walk whose unreadable entries are told to the outcome.
template <class TWalker> class CRecordingWalker : public TWalker {
public:
    CRecordingWalker(CWorkerDocument* pDoc, const std::string& strPattern, COutcome& outcome)
        : TWalker(pDoc, strPattern), m_outcome(outcome) {}
    void OnUnreadable(const std::string& strPath, const CStatus& reason) override {
        m_outcome.errors.push_back(Told(strPath, reason.GetErrno()));
    }

private:
    COutcome& m_outcome;
};

// Opens the fixture's base; false, with the reason told, when it does not open.
bool OpenBase(CKnowledgeBase& base, const std::string& strDb, COutcome& outcome) {
    if (base.Open(strDb.c_str(), false))
        return true;
    outcome.errors.push_back(base.GetOpenError());
    return false;
}

// Deletes the tree's files from the last to the first, as the deletion
// commands take their lists; bCopies: each as a copy of the file outside
// the tree with its content, else as known to the base.
void DeleteTree(const CFaultFixture& fixture, bool bCopies, bool bTrash, COutcome& outcome) {
    CKnowledgeBase base;
    if (!bCopies && !OpenBase(base, fixture.Db(), outcome))
        return;
    CFileDeletion::Options options;
    if (bTrash)
        options.disposal = CFileDeletion::EDisposal::Trash;
    options.announce = [&](const std::string& strPath) {
        outcome.announced.insert(strPath);
        return true;
    };
    CFileDeletion deletion(options);
    const std::set<std::string> all = fixture.All();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const std::string& strPath = *it;
        const std::string strPartner =
            fixture.Path(fixture.Files().at(strPath)[0] == 'a' ? "known-a" : "known-c");
        const EDeleteCheck verdict = bCopies ? deletion.DeleteCopy(strPath, {strPartner})
                                             : deletion.DeleteKnown(base, strPath);
        if (verdict == EDeleteCheck::Deletable)
            outcome.done.insert(strPath);
        else if (verdict == EDeleteCheck::Failed)
            outcome.errors.push_back(Told(strPath, deletion.GetStatus().GetErrno()));
    }
}

struct CFaultCase {
    enum EKind { Open, Add, Check, Delete, DeleteToTrash };
    const char* pszName;
    EKind kind;
    std::function<void(const CFaultFixture&, COutcome&)> run;
    // What a run that passes every call reports done.
    std::function<std::set<std::string>(const CFaultFixture&)> expected;
};

const CFaultCase kCases[] = {
    {"opening a new base", CFaultCase::Open,
     [](const CFaultFixture& fixture, COutcome& outcome) {
         CKnowledgeBase base;
         if (base.Open(fixture.Path("new.mdb").c_str()))
             outcome.done.insert("opened");
         else
             outcome.errors.push_back(base.GetOpenError());
     },
     [](const CFaultFixture&) { return std::set<std::string>{"opened"}; }},
    {"opening an existing base", CFaultCase::Open,
     [](const CFaultFixture& fixture, COutcome& outcome) {
         CKnowledgeBase base;
         if (OpenBase(base, fixture.Db(), outcome))
             outcome.done.insert("opened");
     },
     [](const CFaultFixture&) { return std::set<std::string>{"opened"}; }},
    {"adding one file", CFaultCase::Add,
     [](const CFaultFixture& fixture, COutcome& outcome) {
         CKnowledgeBase base;
         if (OpenBase(base, fixture.Db(), outcome) && base.AddPath(fixture.Tree("new").c_str()))
             outcome.done.insert(fixture.Tree("new"));
     },
     [](const CFaultFixture& fixture) { return std::set<std::string>{fixture.Tree("new")}; }},
    {"adding a tree", CFaultCase::Add,
     [](const CFaultFixture& fixture, COutcome& outcome) {
         CKnowledgeBase base;
         if (!OpenBase(base, fixture.Db(), outcome))
             return;
         CRecordingDocument doc(base, outcome);
         CRecordingWalker<CAddDirWalker> walker(&doc, fixture.Tree("*.*"), outcome);
         walker.Run();
         doc.StoreGroup();
     },
     [](const CFaultFixture& fixture) { return fixture.All(); }},
    {"checking a tree", CFaultCase::Check,
     [](const CFaultFixture& fixture, COutcome& outcome) {
         CKnowledgeBase base;
         if (!OpenBase(base, fixture.Db(), outcome))
             return;
         CRecordingDocument doc(base, outcome);
         CRecordingWalker<CCheckDirWalker> walker(&doc, fixture.Tree("*.*"), outcome);
         walker.Run();
     },
     [](const CFaultFixture& fixture) { return fixture.Known(); }},
    {"deleting known files", CFaultCase::Delete,
     [](const CFaultFixture& fixture, COutcome& outcome) {
         DeleteTree(fixture, false, false, outcome);
     },
     [](const CFaultFixture& fixture) { return fixture.Known(); }},
    {"deleting known files to the Trash", CFaultCase::DeleteToTrash,
     [](const CFaultFixture& fixture, COutcome& outcome) {
         DeleteTree(fixture, false, true, outcome);
     },
     [](const CFaultFixture& fixture) { return fixture.Known(); }},
    {"deleting copies", CFaultCase::Delete,
     [](const CFaultFixture& fixture, COutcome& outcome) {
         DeleteTree(fixture, true, false, outcome);
     },
     [](const CFaultFixture& fixture) { return fixture.Known(); }},
    {"deleting copies to the Trash", CFaultCase::DeleteToTrash,
     [](const CFaultFixture& fixture, COutcome& outcome) {
         DeleteTree(fixture, true, true, outcome);
     },
     [](const CFaultFixture& fixture) { return fixture.Known(); }},
};

bool IntegrityOk(const std::string& strDb) {
    sqlite3* pDb = nullptr;
    bool bOk = sqlite3_open_v2(strDb.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    sqlite3_stmt* pStmt = nullptr;
    bOk = bOk &&
          sqlite3_prepare_v2(pDb, "PRAGMA integrity_check", -1, &pStmt, nullptr) == SQLITE_OK &&
          sqlite3_step(pStmt) == SQLITE_ROW &&
          std::string(reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0))) == "ok";
    sqlite3_finalize(pStmt);
    sqlite3_close(pDb);
    return bOk;
}

std::set<std::string> RecordNames(CKnowledgeBase& base) {
    std::set<std::string> names;
    base.ForEachRecord([&](const CFileFingerprint& fp) {
        names.insert(fp.GetName());
        return true;
    });
    return names;
}

// Every file of the tree as the run reported it: still there with its
// bytes, or deleted (and so reported, and recorded before it went); added
// or found known only when it was.
void ExpectFilesAsReported(const CFaultCase& c, const CFaultFixture& fixture,
                           const COutcome& outcome, const std::set<std::string>& names,
                           const std::string& strCase) {
    for (const auto& file : fixture.Files()) {
        const bool bThere = std::filesystem::exists(file.first);
        if (bThere) {
            EXPECT_TRUE(CScratchDir::Read(file.first) == file.second)
                << strCase << ": " << file.first;
        }
        const bool bReported = outcome.done.count(file.first) == 1;
        switch (c.kind) {
        case CFaultCase::Open:
            break;
        case CFaultCase::Add:
            if (bReported) {
                EXPECT_EQ(names.count(file.first), 1u) << strCase << ": " << file.first;
            }
            break;
        case CFaultCase::Check:
            if (bReported) {
                EXPECT_EQ(fixture.Known().count(file.first), 1u) << strCase;
            }
            break;
        case CFaultCase::Delete:
        case CFaultCase::DeleteToTrash:
            EXPECT_EQ(bThere, !bReported) << strCase << ": " << file.first;
            if (!bThere) {
                EXPECT_EQ(outcome.announced.count(file.first), 1u) << strCase;
            }
            if (!bThere && c.kind == CFaultCase::DeleteToTrash) {
                EXPECT_TRUE(fixture.Trashed(file.first) == file.second) << strCase;
            }
            break;
        }
    }
}

} // namespace

// Each run fails cleanly: it ends (no crash) in an answer; every failure is
// told; what it reported done was done (an addition stored, a file found
// known is known, a deletion gone and recorded before it went); every file
// still there keeps its bytes, and none went unrecorded; the base opens
// afterwards, whole, with every record it held. The run that passes every
// call reports everything done.
class FileOpsFaults : public ::testing::TestWithParam<CFaultCase> {};

TEST_P(FileOpsFaults, FailCleanlyAtAnyStep) {
    const CFaultCase& c = GetParam();
    bool bDone = false;
    for (int nStep = 1; !bDone; ++nStep) {
        const std::string strCase =
            std::string(c.pszName) + ", failing at step " + std::to_string(nStep);
        CFaultFixture fixture;
        if (!fixture.Refused().empty() && c.kind == CFaultCase::DeleteToTrash)
            GTEST_SKIP() << fixture.Refused();
        CDataHome trash(fixture.Path("data"));
        std::set<std::string> before;
        {
            CKnowledgeBase base;
            ASSERT_TRUE(base.Open(fixture.Db().c_str()));
            before = RecordNames(base);
        }
        COutcome outcome;
        {
            CFaultFileOps ops;
            CFaultVfs::Arm(nStep, false);
            try {
                c.run(fixture, outcome);
            } catch (const CDbException& e) {
                outcome.errors.push_back(e.GetErrorMessage());
            }
            bDone = CFaultVfs::Calls() < nStep;
            CFaultVfs::Disarm();
        }
        for (const std::string& strError : outcome.errors) {
            EXPECT_FALSE(strError.empty()) << strCase;
        }
        EXPECT_TRUE(IntegrityOk(fixture.Db())) << strCase;
        CKnowledgeBase after;
        ASSERT_TRUE(after.Open(fixture.Db().c_str(), false)) << strCase;
        const std::set<std::string> names = RecordNames(after);
        for (const std::string& strName : before) {
            EXPECT_EQ(names.count(strName), 1u) << strCase << ": lost " << strName;
        }
        ExpectFilesAsReported(c, fixture, outcome, names, strCase);
        if (c.kind == CFaultCase::Open) {
            CKnowledgeBase fresh;
            EXPECT_TRUE(fresh.Open(fixture.Path("new.mdb").c_str())) << strCase;
        }
        if (bDone) {
            RecordProperty("steps", nStep);
            EXPECT_EQ(outcome.done, c.expected(fixture)) << strCase;
            EXPECT_TRUE(outcome.errors.empty()) << strCase << ": " << outcome.errors[0];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, FileOpsFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CFaultCase>& info) {
                             std::string strName;
                             for (const char* p = info.param.pszName; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     strName += *p;
                             return strName;
                         });

// A handle opened through the default table answers its length and position
// from the table; once it is closed, a descriptor given the same number by
// the system is the kernel's again, with the length of its own file.
TEST(DefaultFileOps, HandlesOpenedHereAndElsewhere) {
    CScratchDir scratch;
    const CFileOps& ops = DefaultFileOps();
    const std::string strShort = scratch.File("short", "abcdef");
    const std::string strLong = scratch.File("long", std::string(5000, 'x') + "end");
    const int hFile = ops.open(strShort.c_str());
    ASSERT_GE(hFile, 0);
    EXPECT_EQ(ops.length(hFile), 6);
    char buf[8] = {};
    EXPECT_EQ(ops.seek(hFile, 4), 4);
    EXPECT_EQ(ops.read(hFile, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(ops.tell(hFile), 6);
    EXPECT_EQ(ops.close(hFile), 0);
    const int hOther = ::open(strLong.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(hOther, hFile); // the lowest free number, as POSIX gives it
    EXPECT_EQ(ops.length(hOther), 5003);
    EXPECT_EQ(ops.seek(hOther, 5000), 5000);
    EXPECT_EQ(ops.read(hOther, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "end");
    EXPECT_EQ(::lseek(hOther, 0, SEEK_CUR), 5003);
    ::close(hOther);
}
