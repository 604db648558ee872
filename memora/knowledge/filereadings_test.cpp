// Remembered readings: which files a check or add walk over a tree added
// before leaves unread (counted at the file operations), and what it
// answers for them, whatever happened to the file or the base since; on a
// knowledge database file and on a server.
#include "memora/knowledge/filereadings.h"

#include "memora/knowledge/additionwriter.h"
#include "memora/knowledge/engineoptions.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/knowledgeworkers.h"
#include "memora/knowledge/opencounter_test.h"
#include "memora/knowledge/pgcluster_test.h"
#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace {

// A document of the check and add walks of strFolder as memora-cli's: a
// trusted reading stands for reading the file, every file read is
// remembered.
class CReadingDocument : public CWorkerDocument {
public:
    CReadingDocument(CKnowledgeBase& base, const std::string& strFolder, bool bReread)
        : m_base(base), m_readings(base, strFolder, bReread) {}

    int64_t Remembered(const std::string& path, const CFileIdentity& identity) override {
        return m_readings.Remembered(path, identity);
    }
    void Listed(const CFileIdentity& identity, int64_t remembered) override {
        m_listed = identity;
        m_nRemembered = remembered;
    }
    void CheckFile(const std::string& path) override {
        m_known[path] = m_nRemembered != 0 || m_base.IsKnown(path.c_str());
    }
    void CheckPrepared(const std::string& path, const CFileFingerprint& fp) override {
        m_known[path] = m_base.FindFingerprint(fp);
    }
    void AddFile(const std::string& path) override {
        CFileFingerprint fp;
        if (m_nRemembered == 0)
            fp.ComputeFromPath(path.c_str());
        AddPrepared(path, fp);
    }
    void AddPrepared(const std::string& path, const CFileFingerprint& fp) override {
        CFileReading reading;
        reading.record = m_nRemembered;
        m_group.push_back(
            {path, fp, m_nRemembered != 0 ? reading : m_readings.Fresh(path, m_listed)});
    }
    void UpdateAllViews() override {}

    std::vector<bool> Commit() { return CommitAdditions(m_base, m_group).added; }

    std::map<std::string, bool> m_known; // what the check said of each file

private:
    CKnowledgeBase& m_base;
    CFileReadings m_readings;
    std::vector<CAddition> m_group;
    CFileIdentity m_listed{};
    int64_t m_nRemembered = 0;
};

// Runs the statement on the database file (closed by every base).
void Execute(const std::string& strDb, const std::string& strSql) {
    sqlite3* pDb = nullptr;
    ASSERT_EQ(sqlite3_open(strDb.c_str(), &pDb), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(pDb, strSql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(pDb);
    sqlite3_close(pDb);
}

enum class Store { File, Server };

timespec ModifiedTime(const std::string& strPath) {
    struct stat st {};
    ::stat(strPath.c_str(), &st);
    return st.st_mtim;
}

void SetModifiedTime(const std::string& strPath, const timespec& time) {
    const timespec times[2] = {time, time};
    ::utimensat(AT_FDCWD, strPath.c_str(), times, 0);
}

class FileReadingsTest : public ::testing::TestWithParam<Store> {
public:
    void SetUp() override {
        if (GetParam() == Store::Server) {
            REQUIRE_PG_CLUSTER();
            m_strServerDb = CPgCluster::Get()->NewDatabase();
            m_strDb = CPgCluster::Get()->Address(m_strServerDb);
        }
    }
    void TearDown() override { CEngineOptions::SetThreads(0); }

    // Runs the SQL that fits the store under test: the file's, or the
    // server's on the schema memora.
    void Sql(const std::string& strFile, const std::string& strServer) {
        if (GetParam() == Store::File)
            Execute(m_strDb, strFile);
        else
            CPgCluster::Get()->Execute(m_strServerDb, strServer);
    }
    // No knowledge base any more.
    void Remove() {
        if (GetParam() == Store::File)
            std::remove(m_strDb.c_str());
        else
            CPgCluster::Get()->Execute(m_strServerDb, "SET client_min_messages = warning;"
                                                      " DROP SCHEMA IF EXISTS memora CASCADE");
    }
    // The readings as if their walk had run long before: no time of theirs
    // is racy any more.
    void Age() {
        const std::string strLater = std::to_string(10 * CFileReadings::kRacyNs);
        Sql("UPDATE KnowReading SET ReadAtNs = ReadAtNs + " + strLater,
            "UPDATE memora.\"KnowReading\" SET \"ReadAtNs\" = \"ReadAtNs\" + " + strLater);
    }

    // Adds the tree as an add walk does.
    void AddTree() {
        CKnowledgeBase base;
        ASSERT_TRUE(base.Open(m_strDb.c_str()));
        CReadingDocument doc(base, m_dir.Path("tree/"), false);
        CAddDirWalker(&doc, m_dir.Path("tree/*.*")).Run();
        doc.Commit();
    }

    CScratchDir m_dir;
    std::string m_strServerDb; // the server's database for the test
    std::string m_strDb = m_dir.Path("k.mdb");
    const std::string m_strFile = m_dir.File("tree/a", "the content of a");
    const std::string m_strOther = m_dir.File("tree/b", "and that of b");
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Stores, FileReadingsTest, ::testing::Values(Store::File, Store::Server),
                         [](const ::testing::TestParamInfo<Store>& info) {
                             return info.param == Store::File ? "File" : "Server";
                         });

// After an add of the tree and its readings made long ago: is the file
// read by a check walk (on one thread and ahead on workers), and is it
// known.
TEST_P(FileReadingsTest, ACheckReadsOnlyWhatMayHaveChanged) {
    struct Case {
        const char* name;
        std::function<void(FileReadingsTest&)> change; // after the add
        bool bAged;                                    // the readings are old by then
        bool bReread;                                  // the check rereads everything
        const char* pszTree;                           // where the tree is checked
        bool bRead;
        bool bKnown;
    } cases[] = {
        {"unchanged", [](FileReadingsTest&) {}, true, false, "tree", false, true},
        {"changed in place, modification time put back",
         [](FileReadingsTest& t) {
             const timespec time = ModifiedTime(t.m_strFile);
             t.m_dir.File("tree/a", "THE CONTENT OF A");
             SetModifiedTime(t.m_strFile, time);
         },
         true, false, "tree", true, false},
        {"renamed over by a file of the same length and times",
         [](FileReadingsTest& t) {
             const std::string strNew = t.m_dir.File("new", "another content!");
             SetModifiedTime(strNew, ModifiedTime(t.m_strFile));
             std::rename(strNew.c_str(), t.m_strFile.c_str());
         },
         true, false, "tree", true, false},
        {"touched",
         [](FileReadingsTest& t) {
             timespec time = ModifiedTime(t.m_strFile);
             ++time.tv_sec;
             SetModifiedTime(t.m_strFile, time);
         },
         true, false, "tree", true, true},
        {"read within the tick of its times", [](FileReadingsTest&) {}, false, false, "tree", true,
         true},
        {"the base on another machine",
         [](FileReadingsTest& t) {
             t.Sql("UPDATE KnowReading SET Machine = 'x'",
                   "UPDATE memora.\"KnowReading\" SET \"Machine\" = 'x'");
         },
         true, false, "tree", true, true},
        {"the tree moved",
         [](FileReadingsTest& t) {
             std::rename(t.m_dir.Path("tree").c_str(), t.m_dir.Path("moved").c_str());
         },
         true, false, "moved", true, true},
        {"its record removed",
         [](FileReadingsTest& t) {
             t.Sql("DELETE FROM KnowFile WHERE Filename = '" + t.m_strFile + "'",
                   "DELETE FROM memora.\"KnowFile\" WHERE \"Filename\" = convert_to('" +
                       t.m_strFile + "', 'UTF8')");
         },
         true, false, "tree", true, false},
        {"reread", [](FileReadingsTest&) {}, true, true, "tree", true, true},
    };
    for (const Case& c : cases) {
        for (int nThreads : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(nThreads));
            CEngineOptions::SetThreads(nThreads);
            Remove();
            std::rename(m_dir.Path("moved").c_str(), m_dir.Path("tree").c_str());
            m_dir.File("tree/a", "the content of a");
            AddTree();
            if (c.bAged)
                Age();
            c.change(*this);

            CKnowledgeBase base;
            ASSERT_TRUE(base.Open(m_strDb.c_str()));
            CReadingDocument doc(base, m_dir.Path(std::string(c.pszTree) + "/"), c.bReread);
            const std::string strFile = m_dir.Path(std::string(c.pszTree) + "/a");
            COpenCounter opens;
            CCheckDirWalker(&doc, m_dir.Path(std::string(c.pszTree) + "/*.*")).Run();
            EXPECT_EQ(opens.Opened(strFile), c.bRead);
            EXPECT_EQ(doc.m_known[strFile], c.bKnown);
        }
    }
}

// A second add of an unchanged tree opens none of its files, reports each
// as stored and appends nothing; a file changed since is read and added.
TEST_P(FileReadingsTest, ASecondAddReadsOnlyWhatChanged) {
    for (int nThreads : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(nThreads));
        CEngineOptions::SetThreads(nThreads);
        Remove();
        m_dir.File("tree/b", "and that of b");
        AddTree();
        Age();
        m_dir.File("tree/b", "and that of B, changed");

        CKnowledgeBase base;
        ASSERT_TRUE(base.Open(m_strDb.c_str()));
        CReadingDocument doc(base, m_dir.Path("tree/"), false);
        COpenCounter opens;
        CAddDirWalker(&doc, m_dir.Path("tree/*.*")).Run();
        EXPECT_EQ(doc.Commit(), std::vector<bool>({true, true}));
        EXPECT_FALSE(opens.Opened(m_strFile));
        EXPECT_TRUE(opens.Opened(m_strOther));
        EXPECT_EQ(base.GetRecordCount(), 3);
        std::map<std::string, int64_t> readings;
        base.ForEachReading(CFileReadings::MachineId(), "/",
                            [&](const std::string& strPath, const CFileReading& reading) {
                                readings[strPath] = reading.record;
                            });
        EXPECT_EQ(readings, (std::map<std::string, int64_t>{{m_strFile, 1}, {m_strOther, 3}}));
    }
}

// The readings a walk of a folder loads: paths compare as bytes, so a
// sibling whose name runs on from the folder's ("/t/ab/" beside "/t/a/"),
// one just past the range's end ("/t/a0") or just before it ("/t/a.") and
// names with bytes above 0x7F stay out of it.
TEST_P(FileReadingsTest, AWalkLoadsTheReadingsOfItsTreeOnly) {
    CKnowledgeBase base;
    ASSERT_TRUE(base.Open(m_strDb.c_str()));
    ASSERT_TRUE(base.AddPath(m_strFile.c_str()));
    ASSERT_TRUE(base.IsKnown(m_strFile.c_str()));
    const std::set<std::string> all = {"/t/a/x",      "/t/a/b/y",      "/t/ab/z",
                                       "/t/a0",       "/t/a.",         "/t/\xff/w",
                                       "/t/\xff\xff", "/t/\xc3\xa9/v", "/u/a/x"};
    std::vector<std::pair<std::string, CFileReading>> readings;
    for (const std::string& strPath : all) {
        CFileReading reading;
        reading.identity.inode = 1;
        reading.readAtNs = 1;
        reading.record = base.GetCurrentRecord();
        readings.emplace_back(strPath, reading);
    }
    base.StoreReadings(CFileReadings::MachineId(), readings);
    const struct {
        const char* pszFolder;
        std::set<std::string> loaded;
    } cases[] = {
        {"/t/a/", {"/t/a/x", "/t/a/b/y"}},
        {"/t/a/b/", {"/t/a/b/y"}},
        {"/t/ab/", {"/t/ab/z"}},
        {"/t/\xff/", {"/t/\xff/w"}},
        {"/t/\xc3\xa9/", {"/t/\xc3\xa9/v"}},
        {"/t/",
         {"/t/a/x", "/t/a/b/y", "/t/ab/z", "/t/a0", "/t/a.", "/t/\xff/w", "/t/\xff\xff",
          "/t/\xc3\xa9/v"}},
        {"/none/", {}},
        {"/", all},
        {"", all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszFolder);
        std::set<std::string> loaded;
        base.ForEachReading(
            CFileReadings::MachineId(), c.pszFolder,
            [&](const std::string& strPath, const CFileReading&) { loaded.insert(strPath); });
        EXPECT_EQ(loaded, c.loaded);
    }
}
