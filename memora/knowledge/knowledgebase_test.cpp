// Tests of CKnowledgeBase: the file it creates, what it refuses to open,
// additions, lookups by content, the record count, and engine failures.
#include "memora/knowledge/knowledgebase.h"

#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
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

class KnowledgeBaseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_base.Open(m_strDb.c_str())); }

    CScratchDir m_dir;
    std::string m_strDb = m_dir.Path("know.mdb");
    CKnowledgeBase m_base;
};

TEST_F(KnowledgeBaseTest, NewDatabaseHasTheTableAndIndex) {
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
              (std::vector<std::string>{"FilesizeIdx|0|c", "FingerprintIdx|0|c"}));
    EXPECT_EQ(Rows(m_strDb, "SELECT name, type, pk FROM pragma_table_info('KnowDigest')"),
              (std::vector<std::string>{"Record|INTEGER|1", "Sha256|BLOB|0"}));
    EXPECT_EQ(Rows(m_strDb, "SELECT name FROM pragma_index_info('FilesizeIdx')"),
              std::vector<std::string>{"Filesize"});
    EXPECT_EQ(Rows(m_strDb, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(Rows(m_strDb, "PRAGMA user_version"), std::vector<std::string>{"1"});
    EXPECT_NE(Rows(m_strDb, "PRAGMA application_id"), std::vector<std::string>{"0"});
}

TEST_F(KnowledgeBaseTest, Additions) {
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
    EXPECT_EQ(Rows(m_strDb, "SELECT count(DISTINCT Sample11) FROM KnowFile WHERE Filesize = 12"),
              std::vector<std::string>{"3"});
}

TEST_F(KnowledgeBaseTest, NothingStoredForFilesWithoutContent) {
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

TEST_F(KnowledgeBaseTest, KnownByContentUnderAnyName) {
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
TEST_F(KnowledgeBaseTest, KnownOnlyWithTheSameDigest) {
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
    EXPECT_EQ(Rows(m_strDb, "SELECT count(*) FROM KnowDigest JOIN KnowFile"
                            " ON Record = KnowFile.rowid"),
              std::vector<std::string>{"1"});

    // a changes into b's content in place: that is a new record.
    m_dir.File("a", strSecond);
    ASSERT_TRUE(m_base.AddPath(strA.c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 2);
    m_dir.File("a", strFirst);

    // Records made before digests: the fingerprint alone decides ...
    Rows(m_strDb, "DELETE FROM KnowDigest");
    EXPECT_TRUE(m_base.IsKnown(m_dir.File("c", strSecond).c_str()));
    Rows(m_strDb, "DELETE FROM KnowFile WHERE rowid = 2");
    EXPECT_TRUE(m_base.IsKnown(strB.c_str()));
    // ... until the file is added again and its record takes the digest.
    ASSERT_TRUE(m_base.AddPath(strA.c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 1);
    EXPECT_TRUE(m_base.IsKnown(strA.c_str()));
    EXPECT_FALSE(m_base.IsKnown(strB.c_str()));
    // A record that goes takes its digest with it.
    Rows(m_strDb, "DELETE FROM KnowFile");
    EXPECT_EQ(Rows(m_strDb, "SELECT count(*) FROM KnowDigest"), std::vector<std::string>{"0"});
}

// A database made before the digest table and the fingerprint index opens,
// keeps its records and FilesizeIdx, and gets both when opened.
TEST_F(KnowledgeBaseTest, OlderDatabaseGetsDigestsAndIndex) {
    auto [strFirst, strSecond] = CancellingPair();
    std::string strA = m_dir.File("a", strFirst);
    std::string strB = m_dir.File("b", strSecond);
    ASSERT_TRUE(m_base.AddPath(strA.c_str()));
    m_base.Close();
    Rows(m_strDb, "DROP TABLE KnowDigest");
    Rows(m_strDb, "DROP INDEX FingerprintIdx");
    ASSERT_TRUE(m_base.Open(m_strDb.c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 1);
    EXPECT_TRUE(m_base.IsKnown(strB.c_str())); // no digest to tell them apart
    ASSERT_TRUE(m_base.AddPath(strA.c_str()));
    EXPECT_EQ(m_base.GetRecordCount(), 1);
    EXPECT_FALSE(m_base.IsKnown(strB.c_str()));
    EXPECT_EQ(Rows(m_strDb, "SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY name"),
              (std::vector<std::string>{"FilesizeIdx", "FingerprintIdx"}));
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
TEST_F(KnowledgeBaseTest, LookupsAmongRecordsOfOneLength) {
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
    // Values wider than their fields read as their low bits.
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
TEST_F(KnowledgeBaseTest, ValuesRoundTrip) {
    const std::string strLong = "/" + std::string(199, 'n'); // longer than 127
    const char* names[] = {"/x/it's; DROP TABLE KnowFile; --", "/x/\"quoted\"", "/x/\xff\xfe bytes",
                           "/x/new\nline", strLong.c_str()};
    uint8_t bySamples[42];
    for (int i = 0; i < 42; ++i)
        bySamples[i] = uint8_t(255 - i);
    const int32_t nChecksums[10] = {-1, INT32_MIN, INT32_MAX, 0, 1, -2, 3, -4, 5, -6};
    for (const char* pszName : names) {
        CFileFingerprint fp;
        fp.SetName(pszName);
        fp.SetSize(INT32_MAX);
        fp.SetSamples(bySamples);
        fp.SetChecksums(nChecksums);
        ASSERT_TRUE(m_base.AddFingerprint(fp));
        ASSERT_TRUE(m_base.ContainsSame(fp));
    }
    std::vector<CFileFingerprint> stored;
    m_base.ForEachRecord([&](const CFileFingerprint& fp) {
        stored.push_back(fp);
        return true;
    });
    ASSERT_EQ(stored.size(), std::size(names));
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].GetName(), names[i]);
        EXPECT_EQ(stored[i].GetSize(), INT32_MAX);
        EXPECT_EQ(std::memcmp(stored[i].GetSamples(), bySamples, 42), 0);
        EXPECT_EQ(std::memcmp(stored[i].GetChecksums(), nChecksums, sizeof nChecksums), 0);
    }
}

TEST_F(KnowledgeBaseTest, ClosedBaseDoesNothing) {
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
TEST_F(KnowledgeBaseTest, CountFollowsOtherConnections) {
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

TEST_F(KnowledgeBaseTest, EngineFailuresThrowWithTheEnginesMessage) {
    m_base.Close();
    Rows(m_strDb, "CREATE TRIGGER refuse BEFORE INSERT ON KnowFile "
                  "BEGIN SELECT RAISE(ABORT, 'refused by the file'); END");
    ASSERT_TRUE(m_base.Open(m_strDb.c_str()));
    std::string strFile = m_dir.File("f", "bytes");
    try {
        m_base.AddPath(strFile.c_str());
        FAIL() << "no exception";
    } catch (const CDbException& e) {
        EXPECT_STREQ(e.GetErrorMessage(), "refused by the file");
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
