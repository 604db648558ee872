// Tests of CKnowledgeBase: the file it creates, what it refuses to open,
// additions, lookups by content, the record count, and engine failures.
// The behaviour of the engine runs against both stores: a file, and a
// server knowledge base on a throwaway PostgreSQL cluster.
#include "memora/knowledge/knowledgebase.h"

#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/faultfileops_test.h"
#include "memora/knowledge/faultvfs_test.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/filereadings.h"
#include "memora/knowledge/newdatabasefile.h"
#include "memora/knowledge/pgcluster_test.h"
#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Rows of a query on the file, each row's columns joined with '|'.
std::vector<std::string> Rows(const std::string& strDb, const char* pszSql) {
    std::vector<std::string> rows;
    sqlite3* pDb = nullptr;
    sqlite3_open_v2(strDb.c_str(), &pDb, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v2(pDb, pszSql, -1, &pStmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(pStmt) == SQLITE_ROW) {
            std::string strRow;
            for (int i = 0; i < sqlite3_column_count(pStmt); ++i) {
                const unsigned char* psz = sqlite3_column_text(pStmt, i);
                strRow +=
                    (i ? "|" : "") + std::string(psz ? reinterpret_cast<const char*>(psz) : "");
            }
            rows.push_back(strRow);
        }
    } else {
        rows.push_back(std::string("error: ") + sqlite3_errmsg(pDb));
    }
    sqlite3_finalize(pStmt);
    sqlite3_close(pDb);
    return rows;
}

std::vector<std::string> StoredNames(CKnowledgeBase& base) {
    std::vector<std::string> names;
    base.ForEachRecord([&](const CFileFingerprint& fp) {
        names.push_back(fp.GetName());
        return true;
    });
    return names;
}

enum class Store { File, Server };

// A knowledge base in a new file, or on the server in a new database.
class CKnowledgeFixture : public ::testing::Test {
protected:
    void Begin(Store store) {
        m_store = store;
        if (store == Store::Server) {
            REQUIRE_PG_CLUSTER();
            m_strServerDb = CPgCluster::Get()->NewDatabase();
            m_strDb = CPgCluster::Get()->Address(m_strServerDb);
        }
        ASSERT_TRUE(m_base.Open(m_strDb.c_str())) << m_base.GetOpenError();
    }
    // Runs the SQL that fits the store under test.
    std::vector<std::string> Sql(const char* pszFile, const char* pszServer) {
        if (m_store == Store::File)
            return Rows(m_strDb, pszFile);
        return CPgCluster::Get()->Rows(m_strServerDb, pszServer);
    }

    CScratchDir m_dir;
    Store m_store = Store::File;
    std::string m_strServerDb; // the server's database for the test
    std::string m_strDb = m_dir.Path("know.mdb");
    CKnowledgeBase m_base;
};

// The engine's behaviour, the same on both stores.
class KnowledgeBaseTest : public CKnowledgeFixture, public ::testing::WithParamInterface<Store> {
protected:
    void SetUp() override { Begin(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Stores, KnowledgeBaseTest, ::testing::Values(Store::File, Store::Server),
                         [](const ::testing::TestParamInfo<Store>& info) {
                             return info.param == Store::File ? "File" : "Server";
                         });

// What only the file store does.
class KnowledgeFileTest : public CKnowledgeFixture {
protected:
    void SetUp() override { Begin(Store::File); }
};

TEST_F(KnowledgeFileTest, NewDatabaseHasTheTableAndIndex) {
    EXPECT_EQ(m_base.GetRecordCount(), 0);
    m_base.Close();
    std::vector<std::string> columns =
        Rows(m_strDb, "SELECT name, type, pk FROM pragma_table_info('KnowFile')");
    ASSERT_EQ(columns.size(), 54u);
    EXPECT_EQ(columns[0], "Filename|TEXT|0");
    EXPECT_EQ(columns[1], "Filesize|INTEGER|0");
    for (int i = 0; i < 42; ++i) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "Sample%02d|INTEGER|0", i);
        EXPECT_EQ(columns[2 + i], szName);
    }
    for (int i = 0; i < 10; ++i) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "Checksum%02d|INTEGER|0", i);
        EXPECT_EQ(columns[44 + i], szName);
    }
    EXPECT_EQ(Rows(m_strDb, "SELECT name, \"unique\", origin FROM pragma_index_list('KnowFile')"
                            " ORDER BY name"),
              (std::vector<std::string>{"FilesizeIdx|0|c", "FingerprintIdx|0|c", "NameIdx|0|c"}));
    EXPECT_EQ(Rows(m_strDb, "SELECT name, type, pk FROM pragma_table_info('KnowDigest')"),
              (std::vector<std::string>{"Record|INTEGER|1", "Sha256|BLOB|0"}));
    EXPECT_EQ(Rows(m_strDb, "SELECT name FROM pragma_index_info('FilesizeIdx')"),
              std::vector<std::string>{"Filesize"});
    EXPECT_EQ(Rows(m_strDb, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(Rows(m_strDb, "PRAGMA user_version"), std::vector<std::string>{"1"});
    EXPECT_NE(Rows(m_strDb, "PRAGMA application_id"), std::vector<std::string>{"0"});
}

// The statements that define a knowledge database, as every release has
// written them into its schema: a base made by any of them must open and
// read, and a new base must be made by the same text.
const char kKnowFileSql[] =
    "CREATE TABLE \"KnowFile\" (\"Filename\" TEXT, \"Filesize\" INTEGER, \"Sample00\" INTEGER"
    ", \"Sample01\" INTEGER, \"Sample02\" INTEGER, \"Sample03\" INTEGER, \"Sample04\" INTEGER"
    ", \"Sample05\" INTEGER, \"Sample06\" INTEGER, \"Sample07\" INTEGER, \"Sample08\" INTEGER"
    ", \"Sample09\" INTEGER, \"Sample10\" INTEGER, \"Sample11\" INTEGER, \"Sample12\" INTEGER"
    ", \"Sample13\" INTEGER, \"Sample14\" INTEGER, \"Sample15\" INTEGER, \"Sample16\" INTEGER"
    ", \"Sample17\" INTEGER, \"Sample18\" INTEGER, \"Sample19\" INTEGER, \"Sample20\" INTEGER"
    ", \"Sample21\" INTEGER, \"Sample22\" INTEGER, \"Sample23\" INTEGER, \"Sample24\" INTEGER"
    ", \"Sample25\" INTEGER, \"Sample26\" INTEGER, \"Sample27\" INTEGER, \"Sample28\" INTEGER"
    ", \"Sample29\" INTEGER, \"Sample30\" INTEGER, \"Sample31\" INTEGER, \"Sample32\" INTEGER"
    ", \"Sample33\" INTEGER, \"Sample34\" INTEGER, \"Sample35\" INTEGER, \"Sample36\" INTEGER"
    ", \"Sample37\" INTEGER, \"Sample38\" INTEGER, \"Sample39\" INTEGER, \"Sample40\" INTEGER"
    ", \"Sample41\" INTEGER, \"Checksum00\" INTEGER, \"Checksum01\" INTEGER"
    ", \"Checksum02\" INTEGER, \"Checksum03\" INTEGER, \"Checksum04\" INTEGER"
    ", \"Checksum05\" INTEGER, \"Checksum06\" INTEGER, \"Checksum07\" INTEGER"
    ", \"Checksum08\" INTEGER, \"Checksum09\" INTEGER)";
const char* const kSchema[] = {
    "FilesizeIdx|CREATE INDEX \"FilesizeIdx\" ON \"KnowFile\" (\"Filesize\")",
    "FingerprintIdx|CREATE INDEX \"FingerprintIdx\" ON \"KnowFile\" (\"Filesize\","
    " (\"Sample00\" & 255), (\"Sample01\" & 255), (\"Sample03\" & 255), (\"Sample06\" & 255),"
    " (\"Sample10\" & 255), (\"Sample15\" & 255), (\"Sample21\" & 255), (\"Sample27\" & 255),"
    " (\"Sample32\" & 255), (\"Sample36\" & 255), (\"Sample39\" & 255), (\"Sample41\" & 255))",
    "KnowDigest|CREATE TABLE \"KnowDigest\" (\"Record\" INTEGER PRIMARY KEY,"
    " \"Sha256\" BLOB NOT NULL)",
    "KnowDigestTie|CREATE TRIGGER \"KnowDigestTie\" AFTER DELETE ON \"KnowFile\" BEGIN"
    " DELETE FROM \"KnowDigest\" WHERE \"Record\" = old.rowid; END",
    "KnowReading|CREATE TABLE \"KnowReading\" (\"Machine\" TEXT NOT NULL, \"Path\" TEXT NOT NULL,"
    " \"Device\" INTEGER NOT NULL, \"Inode\" INTEGER NOT NULL, \"Length\" INTEGER NOT NULL,"
    " \"ModifiedNs\" INTEGER NOT NULL, \"ChangedNs\" INTEGER NOT NULL, \"ReadAtNs\" INTEGER NOT"
    " NULL, \"Record\" INTEGER NOT NULL, PRIMARY KEY (\"Machine\", \"Path\")) WITHOUT ROWID",
    "KnowReadingTie|CREATE TRIGGER \"KnowReadingTie\" AFTER DELETE ON \"KnowFile\" BEGIN"
    " DELETE FROM \"KnowReading\" WHERE \"Record\" = old.rowid; END",
    "NameIdx|CREATE INDEX \"NameIdx\" ON \"KnowFile\" (\"Filename\" COLLATE NOCASE,"
    " \"Filesize\")",
};

std::vector<std::string> SchemaRows(const std::string& strDb) {
    return Rows(strDb,
                "SELECT name, sql FROM sqlite_schema WHERE name != 'KnowFile' ORDER BY name");
}

TEST_F(KnowledgeFileTest, NewDatabaseIsDefinedByTheSameStatements) {
    m_base.Close();
    EXPECT_EQ(Rows(m_strDb, "SELECT sql FROM sqlite_schema WHERE name = 'KnowFile'"),
              std::vector<std::string>{kKnowFileSql});
    EXPECT_EQ(SchemaRows(m_strDb),
              std::vector<std::string>(std::begin(kSchema), std::end(kSchema)));
}

// A base as the first releases made it (KnowFile and FilesizeIdx alone),
// holding one record whose every field differs: it opens, each field is
// read from its own column, and it gets the companions of a new base.
TEST(KnowledgeBaseOpen, ABaseOfTheFirstLayoutReadsEveryField) {
    CScratchDir dir;
    std::string strDb = dir.Path("first.mdb");
    std::string strInsert = "INSERT INTO KnowFile VALUES ('Old.txt', 4242";
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i)
        strInsert += ", " + std::to_string(100 + i);
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        strInsert += ", " + std::to_string(-1000 - i);
    strInsert += ")";
    {
        sqlite3* pDb = nullptr;
        ASSERT_EQ(sqlite3_open(strDb.c_str(), &pDb), SQLITE_OK);
        std::string strSql = std::string("PRAGMA page_size = 1024; PRAGMA journal_mode = WAL; ") +
                             kKnowFileSql + "; " + (std::strchr(kSchema[0], '|') + 1) +
                             "; PRAGMA application_id = 1296780887; PRAGMA user_version = 1; " +
                             strInsert;
        EXPECT_EQ(sqlite3_exec(pDb, strSql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(pDb);
        sqlite3_close(pDb);
    }
    CKnowledgeBase base;
    ASSERT_TRUE(base.Open(strDb.c_str())) << base.GetOpenError();
    EXPECT_EQ(base.GetRecordCount(), 1);
    std::vector<CFileFingerprint> records;
    base.ForEachRecord([&](const CFileFingerprint& fp) {
        records.push_back(fp);
        return true;
    });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].GetName(), "Old.txt");
    EXPECT_EQ(records[0].GetSize(), 4242);
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i)
        EXPECT_EQ(records[0].GetSamples()[i], 100 + i) << "sample " << i;
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        EXPECT_EQ(records[0].GetChecksums()[i], -1000 - i) << "checksum " << i;
    base.Close();
    EXPECT_EQ(Rows(strDb, "SELECT sql FROM sqlite_schema WHERE name = 'KnowFile'"),
              std::vector<std::string>{kKnowFileSql});
    EXPECT_EQ(SchemaRows(strDb), std::vector<std::string>(std::begin(kSchema), std::end(kSchema)));
}

TEST_P(KnowledgeBaseTest, Additions) {
    std::string strA = m_dir.File("a/File.txt", "content of a");
    std::string strTwin = m_dir.File("a/file.TXT", "content of a"); // differs only in case
    std::string strB = m_dir.File("b/other.txt", "content of b");   // same length
    EXPECT_TRUE(m_base.AddPath(strA.c_str()));
    EXPECT_TRUE(m_base.AddPath(strA.c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 1);
    EXPECT_TRUE(m_base.AddPath(strTwin.c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 1);
    EXPECT_TRUE(m_base.AddPath(strB.c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 2);
    m_dir.File("a/File.txt", "content of c"); // new content, same path and length
    EXPECT_TRUE(m_base.AddPath(strA.c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 3);
    EXPECT_EQ(StoredNames(m_base), (std::vector<std::string>{strA, strB, strA}));

    m_base.Close();
    ASSERT_TRUE(m_base.Open(m_strDb.c_str())); // kept across a reopen
    EXPECT_EQ(m_base.GetRecordCount(), 3);
    EXPECT_EQ(Sql("SELECT count(DISTINCT Sample11) FROM KnowFile WHERE Filesize = 12",
                  "SELECT count(DISTINCT \"Sample11\") FROM memora.\"KnowFile\" WHERE"
                  " \"Filesize\" = 12"),
              std::vector<std::string>{"3"});
}

TEST_P(KnowledgeBaseTest, NothingStoredForFilesWithoutContent) {
    std::string strEmpty = m_dir.File("empty", "");
    std::string strFile = m_dir.File("file", "readable bytes");
    struct {
        const char* pszWhat; // the case
        const char* pszPath; // what is added
        bool bFailOpen;      // the file cannot be opened
    } cases[] = {{"empty file", strEmpty.c_str(), false},
                 {"unreadable file", strFile.c_str(), true},
                 {"missing file", "/nonexistent/file", false},
                 {"directory", m_dir.Root().c_str(), false},
                 {"empty path", "", false},
                 {"null path", nullptr, false}};
    for (const auto& c : cases) {
        CRecordingOps ops;
        ops.m_bFailOpen = c.bFailOpen;
        EXPECT_FALSE(m_base.AddPath(c.pszPath)) << c.pszWhat;
        EXPECT_FALSE(m_base.IsKnown(c.pszPath)) << c.pszWhat;
    }
    EXPECT_FALSE(m_base.AddFingerprint(CFileFingerprint())); // invalid: never stored
    EXPECT_EQ(m_base.GetRecordCount(), 0);
}

TEST_P(KnowledgeBaseTest, KnownByContentUnderAnyName) {
    std::string strFirst = m_dir.File("one/first", PatternBytes(5000, 1));
    std::string strSecond = m_dir.File("one/second", PatternBytes(5000, 2));
    std::string strThird = m_dir.File("one/third", PatternBytes(5000, 3));
    for (const std::string& strPath : {strFirst, strSecond, strThird})
        ASSERT_TRUE(m_base.AddPath(strPath.c_str()));
    std::string strCopy = m_dir.File("two/elsewhere/copy", PatternBytes(5000, 2));
    std::string strStranger = m_dir.File("two/stranger", PatternBytes(5000, 4));
    std::string strShort = m_dir.File("two/short", PatternBytes(4999, 2));

    EXPECT_TRUE(m_base.IsKnown(strCopy.c_str()));
    EXPECT_EQ(m_base.GetCurrent().GetName(), strSecond);
    EXPECT_TRUE(m_base.FindContent(strCopy.c_str(), 5000));
    EXPECT_EQ(m_base.GetCurrent().GetName(), strSecond);
    EXPECT_FALSE(m_base.IsKnown(strStranger.c_str()));
    EXPECT_FALSE(m_base.IsKnown(strShort.c_str()));
    EXPECT_FALSE(m_base.FindContent(strCopy.c_str(), 4999));
    EXPECT_FALSE(m_base.FindContent(strCopy.c_str(), 0));
    EXPECT_FALSE(m_base.FindContent(nullptr, 5000));

    CFileFingerprint fp;
    fp.ComputeFromPath(strCopy.c_str());
    EXPECT_FALSE(m_base.ContainsSame(fp)); // same content, other name
    fp.SetName(strSecond.c_str());
    EXPECT_TRUE(m_base.ContainsSame(fp));
}

// The temporary database's one-look addition: a content is found under any
// name and then not added; a new one is appended and current.
TEST_P(KnowledgeBaseTest, FindOrAddContentStoresEachContentOnce) {
    auto fingerprint = [&](const std::string& strPath) {
        CFileFingerprint fp;
        fp.ComputeFromPath(strPath.c_str());
        return fp;
    };
    const CFileFingerprint first = fingerprint(m_dir.File("first", PatternBytes(3000, 1)));
    const CFileFingerprint copy = fingerprint(m_dir.File("copy", PatternBytes(3000, 1)));
    const CFileFingerprint other = fingerprint(m_dir.File("other", PatternBytes(3000, 2)));
    struct Step {
        const CFileFingerprint& fp;
        bool bResult, bAppended;
        std::string strCurrent;
    } steps[] = {
        {first, true, true, first.GetName()},
        {copy, true, false, first.GetName()},
        {other, true, true, other.GetName()},
        {CFileFingerprint(), false, false, ""},
    };
    for (const Step& step : steps) {
        bool bAppended = true;
        EXPECT_EQ(m_base.FindOrAddContent(step.fp, &bAppended), step.bResult) << step.fp.GetName();
        EXPECT_EQ(bAppended, step.bAppended) << step.fp.GetName();
        if (step.bResult) {
            EXPECT_EQ(m_base.GetCurrent().GetName(), step.strCurrent);
        }
    }
    EXPECT_EQ(StoredNames(m_base), (std::vector<std::string>{first.GetName(), other.GetName()}));
    EXPECT_FALSE(m_base.AppendContent(CFileFingerprint()));
}

// Two contents whose samples and block sums agree: one byte one higher and
// its neighbour one lower, inside one block.
std::pair<std::string, std::string> CancellingPair() {
    std::string strFirst = PatternBytes(3000, 11);
    std::string strSecond = strFirst;
    strSecond[1234] = char(uint8_t(strSecond[1234]) + 1);
    strSecond[1235] = char(uint8_t(strSecond[1235]) - 1);
    return {strFirst, strSecond};
}

// Known means the same content: a record's fingerprint and digest both
// agree with the file. A record made without a digest falls back to the
// fingerprint and gets its digest when the same file is added again.
TEST_P(KnowledgeBaseTest, KnownOnlyWithTheSameDigest) {
    auto [strFirst, strSecond] = CancellingPair();
    std::string strA = m_dir.File("a", strFirst);
    std::string strB = m_dir.File("b", strSecond);
    ASSERT_TRUE(m_base.AddPath(strA.c_str()));
    EXPECT_TRUE(m_base.IsKnown(strA.c_str()));
    EXPECT_FALSE(m_base.IsKnown(strB.c_str()));
    EXPECT_FALSE(m_base.FindContent(strB.c_str(), 3000));
    CFileFingerprint fp;
    fp.ComputeFromPath(strB.c_str());
    fp.SetName(strA.c_str());
    EXPECT_FALSE(m_base.ContainsSame(fp)); // a's name, b's content
    EXPECT_EQ(Sql("SELECT count(*) FROM KnowDigest JOIN KnowFile ON Record = KnowFile.rowid",
                  "SELECT count(*) FROM memora.\"KnowDigest\" JOIN memora.\"KnowFile\""
                  " USING (\"Record\")"),
              std::vector<std::string>{"1"});

    // a changes into b's content in place: that is a new record.
    m_dir.File("a", strSecond);
    ASSERT_TRUE(m_base.AddPath(strA.c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 2);
    m_dir.File("a", strFirst);

    // Records made before digests: the fingerprint alone decides ...
    Sql("DELETE FROM KnowDigest", "DELETE FROM memora.\"KnowDigest\"");
    EXPECT_TRUE(m_base.IsKnown(m_dir.File("c", strSecond).c_str()));
    Sql("DELETE FROM KnowFile WHERE rowid = 2",
        "DELETE FROM memora.\"KnowFile\" WHERE \"Record\" = 2");
    EXPECT_TRUE(m_base.IsKnown(strB.c_str()));
    // ... until the file is added again and its record takes the digest.
    ASSERT_TRUE(m_base.AddPath(strA.c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 1);
    EXPECT_TRUE(m_base.IsKnown(strA.c_str()));
    EXPECT_FALSE(m_base.IsKnown(strB.c_str()));
    // A record that goes takes its digest with it.
    Sql("DELETE FROM KnowFile", "DELETE FROM memora.\"KnowFile\"");
    EXPECT_EQ(Sql("SELECT count(*) FROM KnowDigest", "SELECT count(*) FROM memora.\"KnowDigest\""),
              std::vector<std::string>{"0"});
    EXPECT_EQ(m_base.GetRecordCount(), 0);
}

// A database made before the digest table and the fingerprint and name
// indexes opens, keeps its records and FilesizeIdx, and gets all three when
// opened.
TEST_F(KnowledgeFileTest, OlderDatabaseGetsDigestsAndIndex) {
    auto [strFirst, strSecond] = CancellingPair();
    std::string strA = m_dir.File("a", strFirst);
    std::string strB = m_dir.File("b", strSecond);
    ASSERT_TRUE(m_base.AddPath(strA.c_str()));
    m_base.Close();
    Rows(m_strDb, "DROP TABLE KnowDigest");
    Rows(m_strDb, "DROP INDEX FingerprintIdx");
    Rows(m_strDb, "DROP INDEX NameIdx");
    ASSERT_TRUE(m_base.Open(m_strDb.c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 1);
    EXPECT_TRUE(m_base.IsKnown(strB.c_str())); // no digest to tell them apart
    ASSERT_TRUE(m_base.AddPath(strA.c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 1);
    EXPECT_FALSE(m_base.IsKnown(strB.c_str()));
    EXPECT_EQ(Rows(m_strDb, "SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY name"),
              (std::vector<std::string>{"FilesizeIdx", "FingerprintIdx", "NameIdx"}));
    EXPECT_EQ(Rows(m_strDb, "SELECT count(*) FROM pragma_table_info('KnowFile')"),
              std::vector<std::string>{"54"});
}

// The first record of the length, in table order, that pred accepts, found
// by a plain walk over every record: what a lookup must answer.
std::string FirstAccepted(CKnowledgeBase& base, int32_t nSize,
                          const std::function<bool(const CFileFingerprint&)>& pred) {
    std::string strFound;
    base.ForEachRecord([&](const CFileFingerprint& fp) {
        if (fp.GetSize() == nSize && pred(fp))
            strFound = fp.GetName();
        return strFound.empty();
    });
    return strFound;
}

CFileFingerprint Varied(CFileFingerprint fp, const char* pszName, int nSample, int nBlock) {
    fp.SetName(pszName);
    uint8_t bySamples[42];
    std::memcpy(bySamples, fp.GetSamples(), sizeof bySamples);
    int32_t nChecksums[10];
    std::memcpy(nChecksums, fp.GetChecksums(), sizeof nChecksums);
    if (nSample >= 0)
        bySamples[nSample] ^= 0x10;
    if (nBlock >= 0)
        nChecksums[nBlock] += 1;
    fp.SetSamples(bySamples);
    fp.SetChecksums(nChecksums);
    return fp;
}

// Many records of one length that agree with the files looked up in all but
// one sample, one checksum or one byte no sample covers (which only the
// digest sees, where the record has one): every lookup finds what a plain
// walk over all records finds, also when the file reads badly, and reads no
// more of the file than one comparison would.
TEST_P(KnowledgeBaseTest, LookupsAmongRecordsOfOneLength) {
    const std::string strBase = PatternBytes(1005, 7);
    auto flipped = [&](size_t nByte) {
        std::string str = strBase;
        str[nByte] = char(str[nByte] ^ 0x01);
        return str;
    };
    const std::string probes[] = {
        m_dir.File("probe/base", strBase),
        m_dir.File("probe/block0", flipped(50)),      // no sample, checksum 0 differs
        m_dir.File("probe/block9", flipped(950)),     // no sample, checksum 9 differs
        m_dir.File("probe/uncovered", flipped(1003)), // in no sample and no block
        m_dir.File("probe/sample", flipped(83)),      // sample byte 1 differs
        m_dir.File("probe/stranger", PatternBytes(1005, 99)),
    };
    CFileFingerprint base;
    base.ComputeFromPath(probes[0].c_str());
    CFileFingerprint block9;
    block9.ComputeFromPath(probes[2].c_str());
    std::vector<CFileFingerprint> records;
    for (int i = 0; i < 40; ++i) {
        CFileFingerprint fp;
        fp.ComputeFromPath(m_dir.File("other", PatternBytes(1005, 1000 + i)).c_str());
        records.push_back(Varied(fp, ("/other/" + std::to_string(i)).c_str(), -1, -1));
    }
    for (int i = 0; i < 42; ++i)
        records.push_back(Varied(base, ("/sample/" + std::to_string(i)).c_str(), i, -1));
    for (int i = 0; i < 10; ++i)
        records.push_back(Varied(base, ("/block/" + std::to_string(i)).c_str(), -1, i));
    records.push_back(Varied(block9, "/wide", -1, -1));
    CFileFingerprint zeroed = Varied(base, "/zeroed", -1, -1);
    int32_t nChecksums[10];
    std::memcpy(nChecksums, base.GetChecksums(), sizeof nChecksums);
    nChecksums[4] = 0;
    zeroed.SetChecksums(nChecksums);
    records.push_back(zeroed);
    records.push_back(Varied(base, "/base/first", -1, -1));
    records.push_back(Varied(base, "/base/second", -1, -1));
    CFileFingerprint undigested = Varied(base, "/undigested", -1, -1); // made before digests
    undigested.SetDigest(nullptr);
    records.push_back(undigested);
    for (const CFileFingerprint& fp : records)
        ASSERT_TRUE(m_base.AddFingerprint(fp));
    // Values wider than their fields read as their low bits (the server's
    // fields hold no wider values).
    if (m_store == Store::File)
        Rows(m_strDb, "UPDATE KnowFile SET Sample05 = Sample05 + 256, "
                      "Checksum03 = Checksum03 + 4294967296 WHERE Filename = '/wide'");

    struct {
        const char* pszWhat; // the fault while the probes are read
        int64_t nSeekToMiss; // a seek that lands elsewhere
        int64_t nFailReadAt; // a read that fails
    } faults[] = {{"no fault", -2, -2},
                  {"block seek misses", 300, -2},
                  {"block read fails", -2, 450}}; // checksum 4 reads as 0
    for (const auto& f : faults) {
        for (const std::string& strProbe : probes) {
            CRecordingOps ops;
            ops.m_nSeekToMiss = f.nSeekToMiss;
            ops.m_nFailReadAt = f.nFailReadAt;
            const std::string strExpected =
                FirstAccepted(m_base, 1005, [&](const CFileFingerprint& fp) {
                    return fp.MatchesFile(strProbe.c_str());
                });
            ops.m_reads.clear();
            EXPECT_EQ(m_base.FindContent(strProbe.c_str(), 1005), !strExpected.empty())
                << f.pszWhat << " " << strProbe;
            if (!strExpected.empty()) {
                EXPECT_EQ(m_base.GetCurrent().GetName(), strExpected)
                    << f.pszWhat << " " << strProbe;
            }
            // The samples, then the file once from the start for blocks and digest.
            EXPECT_LE(ops.BytesRead(), 42 + 1005) << f.pszWhat << " " << strProbe;
            EXPECT_EQ(m_base.IsKnown(strProbe.c_str()), !strExpected.empty())
                << f.pszWhat << " " << strProbe;
        }
    }
    const char* names[] = {"/base/first", "/BASE/First", "/base/second", "/sample/3",
                           "/block/7",    "/wide",       "/none"};
    for (const CFileFingerprint& content : {base, block9, Varied(base, "", 3, -1)}) {
        for (const char* pszName : names) {
            CFileFingerprint fp = content;
            fp.SetName(pszName);
            bool bExpected = !FirstAccepted(m_base, 1005, [&](const CFileFingerprint& stored) {
                                  return stored.SameFile(fp);
                              }).empty();
            EXPECT_EQ(m_base.ContainsSame(fp), bExpected) << pszName;
        }
    }
}

// Names and values reach the file as they are: bound, never spliced.
// Many records of one content under other names: the test "stored
// already" goes by the name, folded as names are compared (A to Z only),
// whatever the number of copies.
TEST_P(KnowledgeBaseTest, CopiesOfOneContentAreToldApartByName) {
    CFileFingerprint fp;
    fp.SetSize(4096);
    uint8_t bySamples[CFileFingerprint::SampleBytes] = {7};
    fp.SetSamples(bySamples);
    auto named = [&fp](const std::string& strName) {
        CFileFingerprint copy = fp;
        copy.SetName(strName.c_str());
        return copy;
    };
    const int nCopies = 300;
    for (int i = 0; i < nCopies; ++i)
        ASSERT_TRUE(m_base.AddFingerprint(named("/copies/f" + std::to_string(i))));
    struct {
        const char* pszName; // added after the copies
        bool bStored;        // a record of its own
    } cases[] = {
        {"/copies/f17", false},
        {"/COPIES/F299", false},        // differs in ASCII case only
        {"/copies/f17 ", true},         // longer
        {"/copies/f1", false},          // a copy's name that is the start of others'
        {"/copies/\xc3\x89", true},     // "É": only A to Z fold
        {"/copies/\xc3\xa9", true},     // "é": not the same as "É"
        {"/copies/\xc3\xa9", false},    // but the same as itself
        {"/copies/\xe2\x84\xaa", true}, // KELVIN SIGN, which Unicode folds to k
        {"/copies/k", true},
        {"/copies/K", false},
    };
    int nRecords = nCopies;
    for (const auto& c : cases) {
        bool bAppended = true;
        ASSERT_TRUE(m_base.AddFingerprint(named(c.pszName), &bAppended)) << c.pszName;
        EXPECT_EQ(bAppended, c.bStored) << c.pszName;
        nRecords += c.bStored ? 1 : 0;
        EXPECT_TRUE(m_base.ContainsSame(named(c.pszName))) << c.pszName;
    }
    EXPECT_EQ(m_base.GetRecordCount(), nRecords);
    CFileFingerprint other = named("/copies/f5");
    bySamples[0] = 8; // another content under a copy's name
    other.SetSamples(bySamples);
    EXPECT_FALSE(m_base.ContainsSame(other));
    bool bAppended = false;
    ASSERT_TRUE(m_base.AddFingerprint(other, &bAppended));
    EXPECT_TRUE(bAppended);
    EXPECT_TRUE(m_base.ContainsSame(named("/copies/F5")));
    EXPECT_EQ(m_base.GetCurrent().GetSamples()[0], 7); // the copy's own record
}

// The fingerprint of a content of its own (number n) under a name.
CFileFingerprint Numbered(int n, const std::string& strName) {
    uint8_t bySamples[CFileFingerprint::SampleBytes] = {};
    int32_t nChecksums[CFileFingerprint::ChecksumCount] = {};
    std::memcpy(bySamples, &n, sizeof n);
    nChecksums[3] = n;
    CFileFingerprint fp;
    fp.SetName(strName.c_str());
    fp.SetSize(1000 + n % 5);
    fp.SetSamples(bySamples);
    fp.SetChecksums(nChecksums);
    return fp;
}

// A group is added as each of its fingerprints would be alone: a file
// stored before, or earlier in the group (under a name that differs in
// case), is stored once; a copy under another name is a record of its own;
// an invalid fingerprint is never stored.
TEST_P(KnowledgeBaseTest, AGroupAddsAsEachAdditionWould) {
    ASSERT_TRUE(m_base.AddFingerprint(Numbered(1, "/g/a")));
    CFileFingerprint invalid = Numbered(3, "/g/empty");
    invalid.SetSize(0);
    const std::vector<CFileFingerprint> group = {
        Numbered(1, "/G/A"), Numbered(2, "/g/b"), Numbered(2, "/g/B"), invalid,
        Numbered(1, "/g/c"), Numbered(2, "/g/b"),
    };
    std::vector<bool> added;
    m_base.AddGroup(group, added);
    EXPECT_EQ(added, (std::vector<bool>{true, true, true, false, true, true}));
    EXPECT_EQ(m_base.GetRecordCount(), 3);
    EXPECT_EQ(StoredNames(m_base), (std::vector<std::string>{"/g/a", "/g/b", "/g/c"}));
    m_base.AddGroup(group, added); // all stored already
    EXPECT_EQ(m_base.GetRecordCount(), 3);
    m_base.AddGroup({}, added);
    EXPECT_TRUE(added.empty());
}

// A group that holds one file twice (a file named twice) keeps one
// reading of it: the last.
TEST_P(KnowledgeBaseTest, AGroupHoldingAFileTwiceKeepsItsLastReading) {
    std::vector<CFileReading> readings(2);
    for (size_t i = 0; i < readings.size(); ++i) {
        readings[i].identity.inode = ino_t(i + 1);
        readings[i].readAtNs = int64_t(i + 1);
    }
    std::vector<bool> added;
    m_base.AddGroup({Numbered(1, "/g/a"), Numbered(1, "/g/a")}, added, &readings);
    EXPECT_EQ(added, (std::vector<bool>{true, true}));
    std::map<std::string, ino_t> stored;
    m_base.ForEachReading(CFileReadings::MachineId(), "/",
                          [&](const std::string& strPath, const CFileReading& reading) {
                              stored[strPath] = reading.identity.inode;
                          });
    EXPECT_EQ(stored, (std::map<std::string, ino_t>{{"/g/a", 2}}));
}

// Two adders whose groups hold the same contents in opposite orders never
// wait for each other in a circle (the server would end one of them with a
// deadlock), and store each file once.
TEST_P(KnowledgeBaseTest, GroupsInOppositeOrdersStoreEachFileOnce) {
    const int kRounds = 5, kGroup = 40;
    if (m_store == Store::File)
        GTEST_SKIP() << "one process holds a file once; memora-cli's tests run two adders";
    CKnowledgeBase other;
    ASSERT_TRUE(other.Open(m_strDb.c_str()));
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        std::vector<CFileFingerprint> group;
        for (int i = 0; i < kGroup; ++i)
            group.push_back(Numbered(nRound * kGroup + i, "/o/" + std::to_string(i)));
        std::vector<CFileFingerprint> reversed(group.rbegin(), group.rend());
        std::string strFailure;
        std::thread second([&] {
            std::vector<bool> added;
            try {
                other.AddGroup(reversed, added);
            } catch (const CDbException& e) {
                strFailure = e.GetErrorMessage();
            }
        });
        std::vector<bool> added;
        EXPECT_NO_THROW(m_base.AddGroup(group, added));
        second.join();
        EXPECT_EQ(strFailure, "");
    }
    EXPECT_EQ(m_base.GetRecordCount(), kRounds * kGroup);
}

// Values come back as they went in, from an addition alone and from a
// group (whose records go together).
TEST_P(KnowledgeBaseTest, ValuesRoundTrip) {
    const std::string strLong = "/" + std::string(199, 'n'); // longer than 127
    const char* names[] = {"/x/it's; DROP TABLE KnowFile; --", "/x/\"quoted\"", "/x/\xff\xfe bytes",
                           "/x/new\nline", strLong.c_str()};
    uint8_t bySamples[42];
    for (int i = 0; i < 42; ++i)
        bySamples[i] = uint8_t(255 - i);
    const int32_t nChecksums[10] = {-1, INT32_MIN, INT32_MAX, 0, 1, -2, 3, -4, 5, -6};
    const std::string strGrouped = "/grouped";
    for (const std::string& strPrefix : {std::string(), strGrouped}) {
        std::vector<CFileFingerprint> fps;
        for (const char* pszName : names) {
            CFileFingerprint fp;
            fp.SetName((strPrefix + pszName).c_str());
            fp.SetSize(INT32_MAX);
            fp.SetSamples(bySamples);
            fp.SetChecksums(nChecksums);
            fps.push_back(fp);
        }
        std::vector<bool> added(fps.size(), true);
        if (strPrefix.empty())
            for (const CFileFingerprint& fp : fps)
                ASSERT_TRUE(m_base.AddFingerprint(fp));
        else
            m_base.AddGroup(fps, added);
        EXPECT_EQ(added, std::vector<bool>(fps.size(), true));
        for (const CFileFingerprint& fp : fps)
            ASSERT_TRUE(m_base.ContainsSame(fp));
    }
    std::vector<CFileFingerprint> stored;
    m_base.ForEachRecord([&](const CFileFingerprint& fp) {
        stored.push_back(fp);
        return true;
    });
    ASSERT_EQ(stored.size(), 2 * std::size(names));
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].GetName(),
                  (i < std::size(names) ? "" : strGrouped) + names[i % std::size(names)]);
        EXPECT_EQ(stored[i].GetSize(), INT32_MAX);
        EXPECT_EQ(std::memcmp(stored[i].GetSamples(), bySamples, 42), 0);
        EXPECT_EQ(std::memcmp(stored[i].GetChecksums(), nChecksums, sizeof nChecksums), 0);
    }
}

TEST_P(KnowledgeBaseTest, ClosedBaseDoesNothing) {
    std::string strFile = m_dir.File("f", "bytes");
    ASSERT_TRUE(m_base.AddPath(strFile.c_str()));
    CFileFingerprint fp;
    fp.ComputeFromPath(strFile.c_str());
    m_base.Close();
    m_base.Close();
    EXPECT_FALSE(m_base.IsOpen());
    EXPECT_FALSE(m_base.AddPath(strFile.c_str()));
    EXPECT_FALSE(m_base.AddFingerprint(fp));
    EXPECT_FALSE(m_base.ContainsSame(fp));
    EXPECT_FALSE(m_base.FindContent(strFile.c_str(), 5));
    EXPECT_FALSE(m_base.IsKnown(strFile.c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 0);
    int nVisits = 0;
    m_base.ForEachRecord([&](const CFileFingerprint&) { return ++nVisits, true; });
    EXPECT_EQ(nVisits, 0);
}

// A second connection's additions show in the count of the first.
TEST_P(KnowledgeBaseTest, CountFollowsOtherConnections) {
    CKnowledgeBase other;
    ASSERT_TRUE(other.Open(m_strDb.c_str()));
    ASSERT_TRUE(m_base.AddPath(m_dir.File("one", "1").c_str()));
    EXPECT_EQ(other.GetRecordCount(), 1);
    ASSERT_TRUE(other.AddPath(m_dir.File("two", "22").c_str()));
    ASSERT_TRUE(other.AddPath(m_dir.File("three", "333").c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 3);
    EXPECT_EQ(other.GetRecordCount(), 3);
    EXPECT_TRUE(m_base.IsKnown(m_dir.Path("three").c_str()));
}

TEST_P(KnowledgeBaseTest, EngineFailuresThrowWithTheEnginesMessage) {
    m_base.Close();
    Sql("CREATE TRIGGER refuse BEFORE INSERT ON KnowFile "
        "BEGIN SELECT RAISE(ABORT, 'refused by the store'); END",
        "CREATE FUNCTION memora.refuse() RETURNS trigger LANGUAGE plpgsql AS"
        " $$BEGIN RAISE EXCEPTION 'refused by the store'; END$$;"
        " CREATE TRIGGER refuse BEFORE INSERT ON memora.\"KnowFile\""
        " FOR EACH ROW EXECUTE FUNCTION memora.refuse()");
    ASSERT_TRUE(m_base.Open(m_strDb.c_str()));
    std::string strFile = m_dir.File("f", "bytes");
    try {
        m_base.AddPath(strFile.c_str());
        FAIL() << "no exception";
    } catch (const CDbException& e) {
        EXPECT_STREQ(e.GetErrorMessage(), "refused by the store");
    }
    EXPECT_EQ(m_base.GetRecordCount(), 0);
    EXPECT_FALSE(m_base.IsKnown(strFile.c_str())); // the base still answers
}

struct COpenCase {
    const char* pszWhat;                           // the case
    std::function<void(const std::string&)> setUp; // what is at the path
    bool bOpens;                                   // Open's answer
};

// Open creates a database only where nothing (or nothing but 0 bytes) is,
// and leaves every other file exactly as it was.
TEST(KnowledgeBaseOpen, ExistingFiles) {
    auto sqlite = [](const char* pszSql) {
        return [=](const std::string& strPath) {
            std::filesystem::remove(strPath);
            sqlite3* pDb = nullptr;
            sqlite3_open(strPath.c_str(), &pDb);
            sqlite3_exec(pDb, pszSql, nullptr, nullptr, nullptr);
            sqlite3_close(pDb);
        };
    };
    auto text = [](const std::string& strPath) {
        std::ofstream(strPath, std::ios::binary) << "not a database\n";
    };
    const COpenCase cases[] = {
        {"no file", [](const std::string&) {}, true},
        {"0-byte file", [](const std::string& p) { std::ofstream(p, std::ios::binary); }, true},
        {"text file", text, false},
        {"database without KnowFile", sqlite("CREATE TABLE t (a)"), false},
        {"KnowFile of other columns",
         sqlite("CREATE TABLE KnowFile (Filename TEXT, Filesize INTEGER)"), false},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
    };
    for (const COpenCase& c : cases) {
        CScratchDir dir;
        std::string strPath = dir.Path("k.mdb");
        c.setUp(strPath);
        std::string strBefore =
            std::filesystem::is_regular_file(strPath) ? CScratchDir::Read(strPath) : "";
        CKnowledgeBase base;
        EXPECT_EQ(base.Open(strPath.c_str()), c.bOpens) << c.pszWhat;
        EXPECT_EQ(base.IsOpen(), c.bOpens) << c.pszWhat;
        EXPECT_EQ(base.GetRecordCount(), 0) << c.pszWhat;
        base.Close();
        if (!c.bOpens && std::filesystem::is_regular_file(strPath)) {
            EXPECT_EQ(CScratchDir::Read(strPath), strBefore) << c.pszWhat;
            EXPECT_FALSE(std::filesystem::exists(strPath + "-wal")) << c.pszWhat;
            EXPECT_FALSE(std::filesystem::exists(strPath + "-journal")) << c.pszWhat;
        }
        if (c.bOpens) { // a knowledge database now, opened as such
            ASSERT_TRUE(base.Open(strPath.c_str())) << c.pszWhat;
            EXPECT_TRUE(base.AddPath(dir.File("f", "x").c_str())) << c.pszWhat;
        }
    }
    CKnowledgeBase base;
    EXPECT_FALSE(base.Open(""));
    EXPECT_FALSE(base.Open(nullptr));
}

// In a folder the user may not write to, nothing is created. Run as an
// unprivileged user, since the superuser writes anywhere.
TEST(KnowledgeBaseOpen, ReadOnlyFolder) {
    CScratchDir dir;
    std::filesystem::permissions(dir.Root(), std::filesystem::perms(0755));
    std::string strFolder = dir.Path("ro");
    std::filesystem::create_directory(strFolder);
    std::filesystem::permissions(strFolder, std::filesystem::perms(0555));
    std::string strPath = strFolder + "/k.mdb";
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                std::_Exit(3);
            CKnowledgeBase base;
            std::_Exit(base.Open(strPath.c_str()) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::is_empty(strFolder));
}

} // namespace

namespace {

// Every file of a folder with its bytes: a database and its side files.
std::map<std::string, std::string> FolderBytes(const std::string& strFolder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(strFolder))
        files[entry.path().filename().string()] =
            entry.is_regular_file() ? CScratchDir::Read(entry.path().string()) : "(not a file)";
    return files;
}

// Runs fn in a child process that then ends at once, as a killed run ends:
// the engine's files stay as fn left them. False when the child failed.
bool InAbandonedProcess(const std::function<bool()>& fn) {
    pid_t pid = ::fork();
    if (pid == 0)
        std::_Exit(fn() ? 0 : 1);
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

bool Exec(sqlite3* pDb, const std::string& strSql) {
    return sqlite3_exec(pDb, strSql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A database of another program in WAL mode whose last transactions are
// still only in its -wal.
bool MakeForeignWithLog(const std::string& strPath) {
    return InAbandonedProcess([&] {
        sqlite3* pDb = nullptr;
        return sqlite3_open(strPath.c_str(), &pDb) == SQLITE_OK &&
               Exec(pDb, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         " CREATE TABLE t (a); INSERT INTO t VALUES (1), (2), (3);");
    });
}

// A database of another program with a hot journal: a transaction that
// spilled pages into the file when its process died.
bool MakeForeignWithHotJournal(const std::string& strPath) {
    return InAbandonedProcess([&] {
        sqlite3* pDb = nullptr;
        return sqlite3_open(strPath.c_str(), &pDb) == SQLITE_OK &&
               Exec(pDb, "CREATE TABLE t (a, b);"
                         " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                         " WHERE i < 300) INSERT INTO t SELECT i, zeroblob(2000) FROM n;"
                         " PRAGMA cache_size = 2; BEGIN; UPDATE t SET b = randomblob(2000);");
    });
}

// A knowledge database made before databases were built apart: its table
// and mark only in the -wal, never copied back into the file.
bool MakeKnowledgeWithLog(const std::string& strPath) {
    CScratchDir model;
    std::string strModel = model.Path("model.mdb");
    {
        CKnowledgeBase base;
        if (!base.Open(strModel.c_str()))
            return false;
    }
    std::vector<std::string> schema =
        Rows(strModel, "SELECT sql FROM sqlite_schema WHERE name IN ('KnowFile', 'FilesizeIdx')"
                       " ORDER BY type DESC");
    std::string strMark = Rows(strModel, "PRAGMA application_id")[0];
    return InAbandonedProcess([&] {
        sqlite3* pDb = nullptr;
        bool bMade = sqlite3_open(strPath.c_str(), &pDb) == SQLITE_OK &&
                     Exec(pDb, "PRAGMA page_size = 1024; PRAGMA journal_mode = WAL;"
                               " PRAGMA wal_autocheckpoint = 0; BEGIN;");
        for (const std::string& strSql : schema)
            bMade = bMade && Exec(pDb, strSql);
        return bMade && Exec(pDb, "PRAGMA application_id = " + strMark +
                                      "; PRAGMA user_version = 1; COMMIT;");
    });
}

// A loop device over a scratch image, attached for the test's lifetime
// when the host allows it (the superuser, losetup).
class CLoopDevice {
public:
    explicit CLoopDevice(const std::string& strImage) : m_nDevice(0) {
        if (::geteuid() != 0)
            return;
        std::string strCommand = "losetup -f --show '" + strImage + "' 2>/dev/null";
        std::FILE* pPipe = ::popen(strCommand.c_str(), "r");
        char szDevice[64] = {};
        if (pPipe && std::fscanf(pPipe, "%63s", szDevice) == 1)
            m_strDevice = szDevice;
        if (pPipe)
            ::pclose(pPipe);
        struct stat st;
        if (!m_strDevice.empty() && ::stat(m_strDevice.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            m_nDevice = st.st_rdev;
    }
    ~CLoopDevice() {
        if (!m_strDevice.empty() && std::system(("losetup -d '" + m_strDevice + "'").c_str()) != 0)
            std::fprintf(stderr, "could not detach the loop device %s\n", m_strDevice.c_str());
    }
    CLoopDevice(const CLoopDevice&) = delete;
    CLoopDevice& operator=(const CLoopDevice&) = delete;

    dev_t Device() const { return m_nDevice; } // 0 when none is attached

private:
    std::string m_strDevice; // the device's path, empty when none
    dev_t m_nDevice;         // its device number
};

} // namespace

// A foreign database is recognised without the engine: its -wal is not
// checkpointed, its hot journal not rolled back, and every byte of it and
// of its side files stays as it was. A knowledge database whose mark is
// still only in its -wal opens.
TEST(KnowledgeBaseOpen, ForeignFilesStayByteIdentical) {
    struct {
        const char* pszWhat;                          // the case
        std::function<bool(const std::string&)> make; // makes the file
        const char* pszSideFile;                      // a side file that must be there
        bool bOpens;                                  // a knowledge database
    } cases[] = {
        {"foreign database with frames in its -wal", MakeForeignWithLog, "-wal", false},
        {"foreign database with a hot journal", MakeForeignWithHotJournal, "-journal", false},
        {"knowledge database with its mark in its -wal", MakeKnowledgeWithLog, "-wal", true},
    };
    for (const auto& c : cases) {
        CScratchDir dir;
        std::string strPath = dir.Path("k.mdb");
        ASSERT_TRUE(c.make(strPath)) << c.pszWhat;
        ASSERT_TRUE(std::filesystem::file_size(strPath + c.pszSideFile) > 0) << c.pszWhat;
        const std::map<std::string, std::string> before = FolderBytes(dir.Root());
        CKnowledgeBase base;
        EXPECT_EQ(base.Open(strPath.c_str()), c.bOpens) << c.pszWhat;
        if (c.bOpens) {
            EXPECT_TRUE(base.AddPath(dir.File("f", "x").c_str())) << c.pszWhat;
            EXPECT_EQ(base.GetRecordCount(), 1) << c.pszWhat;
            continue;
        }
        EXPECT_FALSE(base.Open(strPath.c_str(), false)) << c.pszWhat;
        EXPECT_TRUE(FolderBytes(dir.Root()) == before) << c.pszWhat;
    }
}

// A path that begins with "file:" names that file, as it does for the
// kernel, and is never read as a URI naming another file or changing how it
// is opened: a foreign database at the file the URI would name keeps every
// byte, its -wal included.
TEST(KnowledgeBaseOpen, APathThatLooksLikeAUriNamesThatFile) {
    CScratchDir dir;
    ASSERT_TRUE(MakeForeignWithLog(dir.Path("k.mdb")));
    const std::map<std::string, std::string> foreign = FolderBytes(dir.Root());
    const std::string strFile = dir.File("f", "added");
    char szCwd[PATH_MAX];
    ASSERT_TRUE(::getcwd(szCwd, sizeof szCwd));
    ASSERT_EQ(::chdir(dir.Root().c_str()), 0);
    for (const char* pszName : {"file:k.mdb", "file:k.mdb?mode=memory", "file:k.mdb?immutable=1"}) {
        CKnowledgeBase base;
        EXPECT_TRUE(base.Open(pszName)) << pszName;
        EXPECT_TRUE(base.AddPath(strFile.c_str())) << pszName;
        base.Close();
        EXPECT_TRUE(base.Open(pszName, false)) << pszName;
        EXPECT_EQ(base.GetRecordCount(), 1) << pszName;
        base.Close();
        EXPECT_GT(std::filesystem::file_size(dir.Path(pszName)), 0u) << pszName;
    }
    EXPECT_EQ(::chdir(szCwd), 0);
    std::map<std::string, std::string> after = FolderBytes(dir.Root());
    for (const auto& file : foreign)
        EXPECT_TRUE(after[file.first] == file.second) << file.first;
}

// Only a regular file holds a database: a directory, a FIFO or a device
// is refused, nothing is written to it and nothing made beside it. Each
// open runs in a child with an alarm, since reading a FIFO would block.
// The devices need the superuser; the block device holds a scratch image,
// which must keep its bytes.
TEST(KnowledgeBaseOpen, OnlyRegularFiles) {
    const unsigned kHangLimitSeconds = 60;
    CScratchDir images;
    const std::string strImage = images.File("image", std::string(65536, '\xAB'));
    CLoopDevice loop(strImage);
    struct {
        const char* pszWhat; // the case
        mode_t nMode;        // file type made with mknod, 0 for a directory
        dev_t nDevice;       // device number
    } cases[] = {{"directory", 0, 0},
                 {"FIFO", S_IFIFO | 0600, 0},
                 {"character device", S_IFCHR | 0600, makedev(1, 3)},
                 {"block device", S_IFBLK | 0600, loop.Device()}};
    for (const auto& c : cases) {
        CScratchDir dir;
        std::string strPath = dir.Path("k.mdb");
        const bool bDevice = S_ISCHR(c.nMode) || S_ISBLK(c.nMode);
        if (bDevice && (::geteuid() != 0 || c.nDevice == 0))
            continue;
        if (c.nMode == 0)
            std::filesystem::create_directory(strPath);
        else
            ASSERT_EQ(::mknod(strPath.c_str(), c.nMode, c.nDevice), 0) << c.pszWhat;
        for (bool bCreate : {true, false}) {
            EXPECT_EXIT(
                {
                    ::alarm(kHangLimitSeconds); // only the net against an open that blocks
                    CKnowledgeBase base;
                    std::_Exit(base.Open(strPath.c_str(), bCreate) ? 1 : 0);
                },
                ::testing::ExitedWithCode(0), "")
                << c.pszWhat;
        }
        EXPECT_EQ(FolderBytes(dir.Root()).size(), 1u) << c.pszWhat;
    }
    EXPECT_TRUE(CScratchDir::Read(strImage) == std::string(65536, '\xAB')); // no dump of 64 KiB
}

// Opening without creating never makes a file, nor fills a 0-byte one.
TEST(KnowledgeBaseOpen, WithoutCreatingNothingIsMade) {
    CScratchDir dir;
    std::string strMissing = dir.Path("missing.mdb");
    std::string strEmpty = dir.File("empty.mdb", "");
    CKnowledgeBase base;
    EXPECT_FALSE(base.Open(strMissing.c_str(), false));
    EXPECT_FALSE(base.Open(strEmpty.c_str(), false));
    EXPECT_EQ(FolderBytes(dir.Root()), (std::map<std::string, std::string>{{"empty.mdb", ""}}));
    ASSERT_TRUE(base.Open(strEmpty.c_str()));
    base.Close();
    EXPECT_TRUE(base.Open(strEmpty.c_str(), false));
}

namespace {

// One creating open with step nStep failing or killing the process; true
// when the open ran through all its steps without reaching nStep.
bool OpenWithFault(const std::string& strPath, int nStep, bool bKill) {
    auto open = [&] {
        CFaultFileOps ops;
        CFaultVfs::Arm(nStep, bKill);
        bool bOpen = false;
        try {
            CKnowledgeBase base;
            bOpen = base.Open(strPath.c_str());
        } catch (const CDbException&) {
        }
        bool bPassed = CFaultVfs::Calls() < nStep;
        CFaultVfs::Disarm();
        return bOpen && bPassed;
    };
    return bKill ? InAbandonedProcess(open) : open();
}

} // namespace

// A new database is complete or absent: killed or failing at any step of
// its creation (each file call of the engine, each step of the base's
// own), the run leaves at the path nothing, the 0-byte file that was
// there, or a complete knowledge database, and the next run opens or
// creates it and adds to it.
TEST(KnowledgeBaseOpen, CreationIsWholeOrAbsent) {
    for (bool bKill : {true, false}) {
        for (bool bEmpty : {false, true}) {
            bool bDone = false;
            for (int nStep = 1; !bDone && nStep < 500; ++nStep) {
                CScratchDir dir;
                std::string strPath = bEmpty ? dir.File("k.mdb", "") : dir.Path("k.mdb");
                bDone = OpenWithFault(strPath, nStep, bKill);
                const std::string strCase = std::string(bKill ? "killed" : "failed") +
                                            (bEmpty ? " over a 0-byte file" : "") + " at step " +
                                            std::to_string(nStep);
                std::error_code ec;
                const bool bThere = std::filesystem::exists(strPath);
                if (bThere && std::filesystem::file_size(strPath, ec) > 0) {
                    CKnowledgeBase existing;
                    EXPECT_TRUE(existing.Open(strPath.c_str(), false)) << strCase;
                    EXPECT_EQ(existing.GetRecordCount(), 0) << strCase;
                } else {
                    EXPECT_EQ(bThere, bEmpty) << strCase;
                    EXPECT_FALSE(std::filesystem::exists(strPath + "-journal")) << strCase;
                }
                CKnowledgeBase next;
                ASSERT_TRUE(next.Open(strPath.c_str())) << strCase;
                EXPECT_TRUE(next.AddPath(dir.File("f", "added").c_str())) << strCase;
                EXPECT_EQ(next.GetRecordCount(), 1) << strCase;
            }
            EXPECT_TRUE(bDone) << "creation never ran through";
        }
    }
}

// A base of one record made before the digests and the fingerprint and
// name indexes, and the file of that record.
std::string OlderBaseOfOneRecord(const CScratchDir& dir, const std::string& strDb) {
    std::string strKnown = dir.File("known", std::string(70000, 'k'));
    {
        CKnowledgeBase maker;
        EXPECT_TRUE(maker.Open(strDb.c_str()));
        EXPECT_TRUE(maker.AddPath(strKnown.c_str()));
    }
    Rows(strDb, "DROP TABLE KnowDigest");
    Rows(strDb, "DROP INDEX FingerprintIdx");
    Rows(strDb, "DROP INDEX NameIdx");
    return strKnown;
}

// Opening an older base, which upgrades it, and adding a file to it, with
// the Nth file call failing, for every N until one run passes them all (as
// SQLite's I/O error tests run): each run ends in an answer (an open or an
// addition refused, or an engine exception with its message), never a
// crash; the addition is stored exactly when it was reported done (a
// fingerprint whose read failed is stored as its definition gives it, a
// block read short summing to 0); and the base opens afterwards, whole,
// with everything it held.
TEST(KnowledgeBaseFaults, OpenAndAddFailingAtAnyStep) {
    bool bDone = false;
    for (int nStep = 1; !bDone; ++nStep) {
        const std::string strCase = "failing at step " + std::to_string(nStep);
        CScratchDir dir;
        const std::string strDb = dir.Path("k.mdb");
        const std::string strKnown = OlderBaseOfOneRecord(dir, strDb);
        const std::string strNew = dir.File("new", std::string(90000, 'n') + "end");
        bool bAdded = false;
        {
            CFaultFileOps ops;
            CFaultVfs::Arm(nStep, false);
            try {
                CKnowledgeBase base;
                if (base.Open(strDb.c_str()))
                    bAdded = base.AddPath(strNew.c_str());
                else
                    EXPECT_FALSE(base.GetOpenError().empty()) << strCase;
            } catch (const CDbException& e) {
                EXPECT_STRNE(e.GetErrorMessage(), "") << strCase;
            }
            bDone = CFaultVfs::Calls() < nStep;
            CFaultVfs::Disarm();
        }
        EXPECT_EQ(Rows(strDb, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << strCase;
        CKnowledgeBase after;
        ASSERT_TRUE(after.Open(strDb.c_str())) << strCase << ": " << after.GetOpenError();
        EXPECT_EQ(after.GetRecordCount(), bAdded ? 2 : 1) << strCase;
        EXPECT_TRUE(after.IsKnown(strKnown.c_str())) << strCase;
        if (bDone) {
            EXPECT_TRUE(after.IsKnown(strNew.c_str())) << strCase;
        }
    }
}

TEST(KnowledgeBaseBatched, AdditionsAreSeenAtOnceHereAndByOthersOnceCommitted) {
    CScratchDir dir;
    const std::string strDb = dir.Path("batch.mdb");
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(dir.File("f" + std::to_string(i), PatternBytes(200 + i, i)));
    CKnowledgeBase base;
    ASSERT_TRUE(base.Open(strDb.c_str(), true, CKnowledgeBase::Durability::Batched));
    for (const std::string& file : files)
        ASSERT_TRUE(base.AddPath(file.c_str()));
    ASSERT_TRUE(base.AddPath(files[0].c_str())); // the same file: stored once
    EXPECT_EQ(base.GetRecordCount(), 3);
    EXPECT_TRUE(base.IsKnown(files[2].c_str()));
    EXPECT_EQ(Rows(strDb, "SELECT count(*) FROM KnowFile"), std::vector<std::string>{"0"});
    base.Flush();
    EXPECT_EQ(Rows(strDb, "SELECT count(*) FROM KnowFile"), std::vector<std::string>{"3"});
    ASSERT_TRUE(base.AddPath(dir.File("later", "added after the flush").c_str()));
    base.Close(); // commits what is gathered
    EXPECT_EQ(Rows(strDb, "SELECT count(*) FROM KnowFile"), std::vector<std::string>{"4"});

    CKnowledgeBase again; // an ordinary open of the same file
    ASSERT_TRUE(again.Open(strDb.c_str()));
    EXPECT_EQ(again.GetRecordCount(), 4);
    EXPECT_TRUE(again.IsKnown(files[1].c_str()));
}
