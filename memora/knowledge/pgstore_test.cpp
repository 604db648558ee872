// Tests of CPgStore on a real, throwaway PostgreSQL server: the schema it
// makes and where it refuses to, records kept exactly, failures to connect
// or log in, and a server that goes away.
#include "memora/knowledge/pgstore.h"

#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/pgcluster_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A fingerprint with every field drawn from nSeed, and a digest when asked.
CFileFingerprint Record(const std::string& strName, int32_t nSize, unsigned nSeed,
                        bool bDigest = true) {
    // Equal arguments build equal records, so a test can build a stored record again as a lookup
    // key instead of keeping a copy.
    CFileFingerprint fp;
    fp.SetName(strName.c_str());
    fp.SetSize(nSize);
    uint8_t bySamples[CFileFingerprint::SampleBytes];
    // Seed 1 gives samples 31, 38, 45 and so on, modulo 256. As 31 is odd, two seeds share their
    // samples only when they are equal modulo 256, so small different seeds stand for different
    // contents.
    for (int i = 0; i < CFileFingerprint::SampleBytes; ++i)
        bySamples[i] = uint8_t(nSeed * 31 + i * 7);
    fp.SetSamples(bySamples);
    int32_t nChecksums[CFileFingerprint::ChecksumCount];
    // The product wraps in unsigned arithmetic, where overflow is defined, and is then stored as
    // signed: seed 1 starts at 2654435761, which becomes -1640531535. The columns are signed
    // 32-bit integers, so such values have to survive the round trip.
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        nChecksums[i] = int32_t(nSeed * 2654435761u + unsigned(i)); // negative ones too
    fp.SetChecksums(nChecksums);
    uint8_t byDigest[CFileFingerprint::DigestBytes];
    for (int i = 0; i < CFileFingerprint::DigestBytes; ++i)
        byDigest[i] = uint8_t(nSeed + i);
    // Without bDigest a null goes in instead of the bytes, for a file whose SHA-256 is not known
    // yet.
    fp.SetDigest(bDigest ? byDigest : nullptr);
    return fp;
}

// Whether a digest is there is compared apart from the content, so a record that lost or gained
// one on its way through the server counts as different. The record id plays no part, because a
// fingerprint built by a test has none.
bool SameRecord(const CFileFingerprint& a, const CFileFingerprint& b) {
    return a.GetName() == b.GetName() && a.SameContent(b) && a.HasDigest() == b.HasDigest();
}

// Gives each test a new database and a store that is still closed. The cluster itself is shared,
// so a test that stops the server has to start it again, and whatever belongs to the cluster
// rather than to a database needs a name of its own.
class PgStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stands first because the lines after it use the cluster pointer without testing it.
        REQUIRE_PG_CLUSTER();
        m_pCluster = CPgCluster::Get();
        m_strDb = m_pCluster->NewDatabase();
    }
    // Asks through the cluster helper and not through m_store, so a test sees what is committed on
    // the server, whatever the store still holds back. A row comes as one string with its columns
    // joined by a bar, as in "Filename|bytea".
    std::vector<std::string> Rows(const std::string& strSql) {
        return m_pCluster->Rows(m_strDb, strSql);
    }
    // A role of the test's own (roles belong to the whole cluster) that
    // logs in with a password and may make schemas in the test's database.
    std::string MakeRole() {
        // The database name makes the role name unique across tests. A second call in one test
        // would fail, since CREATE ROLE refuses a name that exists.
        const std::string strRole = "team_" + m_strDb;
        m_pCluster->Execute(m_strDb, "CREATE ROLE " + strRole + " LOGIN PASSWORD 'right-horse-42'");
        m_pCluster->Execute(m_strDb, "GRANT CREATE ON DATABASE " + m_strDb + " TO " + strRole);
        return strRole;
    }

    CPgCluster* m_pCluster = nullptr;
    std::string m_strDb;
    CPgStore m_store;
};

// Opens three times: without bCreate on a missing schema, which must fail; with bCreate, which
// makes the schema; and without it again, which must now succeed on what the second left.
TEST_F(PgStoreTest, MadeOnFirstOpenForWritingOnly) {
    const std::string strAddress = m_pCluster->Address(m_strDb);
    EXPECT_FALSE(m_store.Open(strAddress, false));
    EXPECT_EQ(m_store.GetOpenStatus().GetMessage(), "no knowledge base in schema memora");
    // The failed open must also leave no empty schema behind, which its return value alone would
    // not show.
    EXPECT_EQ(Rows("SELECT count(*) FROM pg_namespace WHERE nspname = 'memora'"),
              std::vector<std::string>{"0"});

    ASSERT_TRUE(m_store.Open(strAddress, true)) << m_store.GetOpenStatus().GetMessage();
    EXPECT_EQ(m_store.CountRecords(), 0);
    m_store.Close();
    std::vector<std::string> columns =
        Rows("SELECT column_name, data_type FROM information_schema.columns WHERE table_schema ="
             " 'memora' AND table_name = 'KnowFile' ORDER BY ordinal_position");
    // The positions follow from the field order: two leading columns put Sample00 at 2 and
    // Sample41 at 2 + 41 = 43, ten checksums fill 44 to 53, and the id comes last at 54.
    ASSERT_EQ(columns.size(), 55u);
    EXPECT_EQ(columns[0], "Filename|bytea");
    EXPECT_EQ(columns[1], "Filesize|integer");
    EXPECT_EQ(columns[2], "Sample00|smallint");
    EXPECT_EQ(columns[43], "Sample41|smallint");
    EXPECT_EQ(columns[44], "Checksum00|integer");
    EXPECT_EQ(columns[53], "Checksum09|integer");
    EXPECT_EQ(columns[54], "Record|bigint");
    EXPECT_EQ(
        Rows("SELECT indexname FROM pg_indexes WHERE schemaname = 'memora' AND"
             " tablename = 'KnowFile' ORDER BY indexname"),
        (std::vector<std::string>{"FilesizeIdx", "FingerprintIdx", "KnowFile_pkey", "NameKeyIdx"}));
    // 1296780887 is 0x4D4B4E57 in decimal. Comparing the whole table also proves that there is
    // exactly one row.
    EXPECT_EQ(Rows("SELECT * FROM memora.\"KnowMark\""), std::vector<std::string>{"1296780887|1"});
    ASSERT_TRUE(m_store.Open(strAddress, false)); // found again, made once
}

// Each case prepares a schema, opens it with bCreate and compares the names in it before and
// after. A refusal must change nothing, and a success must build the whole knowledge base in the
// schema the address names.
TEST_F(PgStoreTest, OnlyAMissingOrEmptySchemaIsMadeAKnowledgeBase) {
    struct {
        const char* pszWhat;
        const char* pszSetup; // SQL run first
        const char* pszQuery; // address parameters
        bool bOpens;
        const char* pszSchema; // where the knowledge base or the foreign data is
    } cases[] = {
        {"foreign table named KnowFile",
         "CREATE SCHEMA memora; CREATE TABLE memora.\"KnowFile\" (x integer); INSERT INTO"
         " memora.\"KnowFile\" VALUES (7)",
         "", false, "memora"},
        {"other tables", "CREATE SCHEMA memora; CREATE TABLE memora.t (x integer)", "", false,
         "memora"},
        {"knowledge tables without the mark",
         "CREATE SCHEMA s1; CREATE TABLE s1.\"KnowMark\" (\"Application\" integer, \"Version\""
         " integer)",
         "schema=s1", false, "s1"},
        {"empty schema", "CREATE SCHEMA s2", "schema=s2", true, "s2"},
        {"schema named by the address", "", "schema=Team%20Base", true, "Team Base"},
        {"quote in the name", "", "schema=a%22b", true, "a\"b"},
    };
    // A database for each case, since several of them use the same schema name and would meet what
    // an earlier case left.
    for (const auto& c : cases) {
        std::string strDb = m_pCluster->NewDatabase();
        if (*c.pszSetup)
            m_pCluster->Execute(strDb, c.pszSetup);
        // pg_class lists tables, indexes and sequences alike, so a leftover of any of these kinds
        // shows up. The schema name is pasted in as a single-quoted literal: the double quote of
        // a"b needs no escaping there, but a name with a single quote would.
        auto before = m_pCluster->Rows(strDb, "SELECT c.relname FROM pg_class c JOIN pg_namespace n"
                                              " ON n.oid = c.relnamespace WHERE n.nspname = '" +
                                                  std::string(c.pszSchema) + "' ORDER BY 1");
        CPgStore store;
        // The address carries the schema name percent-encoded, so Team%20Base has to make a schema
        // called Team Base, with its blank.
        EXPECT_EQ(store.Open(m_pCluster->Address(strDb, c.pszQuery), true), c.bOpens) << c.pszWhat;
        // Closed before the status is looked at further down, so the reason for a failed open has
        // to outlive Close.
        store.Close();
        auto after = m_pCluster->Rows(strDb, "SELECT c.relname FROM pg_class c JOIN pg_namespace n"
                                             " ON n.oid = c.relnamespace WHERE n.nspname = '" +
                                                 std::string(c.pszSchema) + "' ORDER BY 1");
        // Picks out the case with a row in its table. The list of names would look the same if the
        // table had been emptied or made anew, so the row itself is read back.
        if (std::string(c.pszSetup).find("VALUES (7)") != std::string::npos) {
            EXPECT_EQ(m_pCluster->Rows(strDb, "SELECT x FROM memora.\"KnowFile\""),
                      std::vector<std::string>{"7"});
        }
        if (c.bOpens) {
            // The seven indexes are the four on KnowFile, its primary key included, and the
            // primary keys of KnowDigest, KnowCount and KnowReading; KnowMark has none. The
            // sequence feeds the identity column Record. A table or index added to the schema
            // changes this number.
            EXPECT_EQ(after.size(), 13u) << c.pszWhat; // 5 tables, 7 indexes, 1 sequence
            EXPECT_NE(std::find(after.begin(), after.end(), "KnowMark"), after.end()) << c.pszWhat;
        } else {
            EXPECT_EQ(after, before) << c.pszWhat; // untouched
            EXPECT_NE(store.GetOpenStatus().GetMessage().find("holds something else"),
                      std::string::npos)
                << c.pszWhat;
        }
        // An address that names another schema must not get the default one as well, so memora may
        // exist only in the cases that are about it.
        EXPECT_EQ(m_pCluster->Rows(strDb, "SELECT count(*) FROM pg_namespace WHERE nspname ="
                                          " 'memora'"),
                  std::vector<std::string>{std::string(c.pszSchema) == "memora" ? "1" : "0"})
            << c.pszWhat;
    }
}

TEST_F(PgStoreTest, RecordsComeBackAsStoredInInsertionOrder) {
    ASSERT_TRUE(m_store.Open(m_pCluster->Address(m_strDb), true));
    // The first and last share seed and size, so they are one content under two names. The second
    // has a name that is not valid UTF-8, which a text column of a UTF-8 database would refuse,
    // and the third has no digest.
    const std::vector<CFileFingerprint> records = {
        Record("/a/first", 100, 1), Record("/b/\xff\xfe not utf-8\t\n", 100, 2),
        Record("/c/other length", 200, 3, false), Record("/d/twin of first", 100, 1)};
    // The twin is appended like the rest: Append stores what it is given, and looking for a file
    // stored already is left to the caller, between BeginAddition and Append.
    for (const CFileFingerprint& fp : records) {
        m_store.BeginAddition(fp);
        m_store.Append(fp);
        m_store.CommitAddition();
    }
    EXPECT_EQ(m_store.CountRecords(), 4);
    EXPECT_TRUE(m_store.HasLength(200));
    EXPECT_FALSE(m_store.HasLength(300));

    // The matches narrow step by step. For records[0], Length finds all three files of 100 bytes,
    // and Samples drops index 1, whose seed differs. Nothing has length 300, so the last case
    // never enters the loop below.
    struct {
        CKnowledgeStore::Match nMatch;
        CFileFingerprint key;
        std::vector<size_t> found; // indexes into records, in order
    } cases[] = {{CKnowledgeStore::Match::Length, records[0], {0, 1, 3}},
                 {CKnowledgeStore::Match::Samples, records[0], {0, 3}},
                 {CKnowledgeStore::Match::Fingerprint, records[1], {1}},
                 {CKnowledgeStore::Match::Length, records[2], {2}},
                 {CKnowledgeStore::Match::Length, Record("x", 300, 1), {}}};
    for (const auto& c : cases) {
        std::vector<size_t> found;
        std::vector<int64_t> ids;
        // A true Seek already stands on the first match, so Read comes before MoveNext. The walk
        // runs until MoveNext returns false and needs no EndSeek after that.
        for (bool bOn = m_store.Seek(c.key, c.nMatch); bOn; bOn = m_store.MoveNext()) {
            CFileFingerprint fp;
            int64_t nRecord = 0;
            m_store.Read(fp, nRecord);
            ids.push_back(nRecord);
            // The names all differ, so a row fits one entry at most. A row that came back altered
            // fits none, and the list then comes out too short.
            for (size_t i = 0; i < records.size(); ++i)
                if (SameRecord(fp, records[i]))
                    found.push_back(i);
        }
        EXPECT_EQ(found, c.found) << c.key.GetName() << " " << int(c.nMatch);
        // Ids grow with insertion, so ascending ids mean that the matches came in the order they
        // were added.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    }

    // A digest given later; the walk of every record keeps table order.
    CFileFingerprint withDigest = Record("/c/other length", 200, 3);
    // Record 2 is the only one with length 200, so the first match is the one wanted and no walk
    // is needed.
    ASSERT_TRUE(m_store.Seek(withDigest, CKnowledgeStore::Match::Length));
    CFileFingerprint stored;
    int64_t nRecord = 0;
    m_store.Read(stored, nRecord);
    // This seek is left before MoveNext returned false, so it has to be ended by hand before the
    // store is used for something else.
    m_store.EndSeek();
    m_store.StoreDigest(nRecord, withDigest);
    std::vector<CFileFingerprint> walked;
    m_store.ForEachRecord([&](const CFileFingerprint& fp) {
        walked.push_back(fp);
        return true;
    });
    ASSERT_EQ(walked.size(), 4u);
    // Only position 2 may differ from what was appended: it now has its digest, and it keeps its
    // place in the order.
    for (size_t i = 0; i < walked.size(); ++i)
        EXPECT_TRUE(SameRecord(walked[i], i == 2 ? withDigest : records[i])) << i;
}

TEST_F(PgStoreTest, WalksMoreRecordsThanOnePage) {
    ASSERT_TRUE(m_store.Open(m_pCluster->Address(m_strDb), true));
    const int nRecords = 2345;
    // One addition takes all the appends, which saves a commit for each record. It is begun with a
    // content that is never appended: Append does not demand the record the addition was begun
    // for.
    m_store.BeginAddition(Record("x", 1, 0));
    for (int i = 0; i < nRecords; ++i)
        m_store.Append(Record("/f" + std::to_string(i), 1 + i % 7, unsigned(i)));
    m_store.CommitAddition();
    int nSeen = 0;
    bool bInOrder = true;
    m_store.ForEachRecord([&](const CFileFingerprint& fp) {
        // Compared before nSeen is raised, so the first record has to be "/f0". One record skipped
        // or repeated where two pages meet puts all later names out of step, and bInOrder stays
        // false once it is false.
        bInOrder = bInOrder && fp.GetName() == "/f" + std::to_string(nSeen);
        return ++nSeen < 2000; // stops when asked
    });
    EXPECT_EQ(nSeen, 2000);
    EXPECT_TRUE(bInOrder);
    nSeen = 0;
    // The result is true each time, so this walk runs to the end, past the point where the one
    // before stopped.
    m_store.ForEachRecord([&](const CFileFingerprint&) { return ++nSeen > 0; });
    EXPECT_EQ(nSeen, nRecords);
    EXPECT_EQ(m_store.CountRecords(), nRecords);
}

// Tries both ways to abandon an addition: an explicit rollback, and a Close while the addition is
// still open.
TEST_F(PgStoreTest, AnAdditionNotCommittedLeavesNothing) {
    ASSERT_TRUE(m_store.Open(m_pCluster->Address(m_strDb), true));
    m_store.BeginAddition(Record("/a", 10, 1));
    m_store.Append(Record("/a", 10, 1));
    m_store.RollbackAddition();
    m_store.BeginAddition(Record("/b", 10, 2));
    m_store.Append(Record("/b", 10, 2));
    m_store.Close(); // rolled back too
    ASSERT_TRUE(m_store.Open(m_pCluster->Address(m_strDb), false));
    // The store's own count and the rows are asked for separately, because the count is kept in a
    // table of its own and has to be undone together with the record.
    EXPECT_EQ(m_store.CountRecords(), 0);
    EXPECT_EQ(Rows("SELECT count(*) FROM memora.\"KnowFile\""), std::vector<std::string>{"0"});
}

TEST_F(PgStoreTest, RefusedLoginsAndMissingServersSayWhyWithoutThePassword) {
    const std::string strRole = MakeRole();
    // libpq takes a host that starts with a slash as the directory of a Unix socket. That is why a
    // directory that does not exist gives a file error in the case without a server.
    const std::string strDir = m_pCluster->SocketDir();
    struct {
        const char* pszWhat;
        std::string strAddress;
        bool bOpens;
        const char* pszReason; // part of the message
    } cases[] = {
        {"right password",
         "postgresql://" + strRole + ":right-horse-42@/" + m_strDb + "?host=" + strDir, true, ""},
        {"wrong password",
         "postgresql://" + strRole + ":wrong-horse-42@/" + m_strDb + "?host=" + strDir, false,
         "password authentication failed"},
        {"password as a parameter",
         "postgresql:///" + m_strDb + "?host=" + strDir + "&user=" + strRole +
             "&password=wrong-horse-42",
         false, "password authentication failed"},
        {"no password", "postgresql://" + strRole + "@/" + m_strDb + "?host=" + strDir, false,
         "password"},
        {"no server there",
         "postgresql://" + strRole + ":right-horse-42@/" + m_strDb + "?host=" + strDir + "/nowhere",
         false, "No such file or directory"},
        {"no such database", "postgresql:///nosuchdb?host=" + strDir + "&user=memora_test", false,
         "does not exist"},
        {"bad parameter", "postgresql:///x?host=" + strDir + "&bogus=wrong-horse-42", false,
         "invalid URI query parameter"},
        {"zero byte in the schema name", m_pCluster->Address(m_strDb, "schema=pub%00lic"), false,
         "%00"},
    };
    ::setenv("PGPASSFILE", "/nonexistent/pgpass", 1);
    ::unsetenv("PGPASSWORD");
    // The password file now points nowhere and PGPASSWORD is unset, so the case without a password
    // cannot pick one up from the environment of whoever runs the tests.
    for (const auto& c : cases) {
        CPgStore store;
        EXPECT_EQ(store.Open(c.strAddress, true), c.bOpens)
            << c.pszWhat << store.GetOpenStatus().GetMessage();
        EXPECT_NE(store.GetOpenStatus().GetMessage().find(c.pszReason), std::string::npos)
            << c.pszWhat << ": " << store.GetOpenStatus().GetMessage();
        // The word "horse" is in the right and the wrong password alike, so one search covers all
        // cases. The bad parameter carries it as its value too, since a message that quotes the
        // rejected address would give it away.
        EXPECT_EQ(store.GetOpenStatus().GetMessage().find("horse"), std::string::npos)
            << store.GetOpenStatus().GetMessage();
    }
    ::unsetenv("PGPASSFILE");
}

TEST_F(PgStoreTest, PasswordsComeFromThePasswordFileAndTheEnvironment) {
    const std::string strRole = MakeRole();
    const std::string strAddress =
        "postgresql://" + strRole + "@/" + m_strDb + "?host=" + m_pCluster->SocketDir();
    // Named after the database, so that tests sharing the socket directory do not overwrite each
    // other's file.
    const std::string strPassFile = m_pCluster->SocketDir() + "/pgpass-" + m_strDb;
    // The stream is a temporary, so the file is written and closed when this statement ends,
    // before its mode is changed and libpq reads it. The stars match any host, port and database.
    // The mode 0600 is needed because libpq ignores a password file that group or others can
    // access.
    std::ofstream(strPassFile) << "*:*:*:" << strRole << ":right-horse-42\n";
    ::chmod(strPassFile.c_str(), 0600);

    ::setenv("PGPASSFILE", strPassFile.c_str(), 1);
    // The address names a role but no password, so a successful login proves that the file was
    // read.
    EXPECT_TRUE(m_store.Open(strAddress, true)) << m_store.GetOpenStatus().GetMessage();
    m_store.Close();
    ::setenv("PGPASSFILE", "/nonexistent/pgpass", 1);
    ::setenv("PGPASSWORD", "right-horse-42", 1);
    // The password file is out of reach by now, which leaves the environment variable as the one
    // source of the password.
    EXPECT_TRUE(m_store.Open(strAddress, true)) << m_store.GetOpenStatus().GetMessage();
    m_store.Close();
    ::unsetenv("PGPASSWORD");
    ::unsetenv("PGPASSFILE");
}

// One addition is committed before the server dies and one is under way. The first has to survive
// the server's recovery, and the second has to vanish whole.
TEST_F(PgStoreTest, AServerThatGoesAwayRaisesTheEngineMessageAndKeepsWhatWasCommitted) {
    ASSERT_TRUE(m_store.Open(m_pCluster->Address(m_strDb), true));
    m_store.BeginAddition(Record("/kept", 10, 1));
    m_store.Append(Record("/kept", 10, 1));
    m_store.CommitAddition();
    m_store.BeginAddition(Record("/lost", 10, 2));
    m_store.Append(Record("/lost", 10, 2));
    m_pCluster->Stop(SIGQUIT); // as in a crash
    try {
        // The first call to the store after the server died, so this is where the broken
        // connection has to turn into an exception.
        m_store.CommitAddition();
        ADD_FAILURE() << "no exception";
    } catch (const CDbException& e) {
        EXPECT_NE(std::string(e.GetErrorMessage()).find("server closed the connection"),
                  std::string::npos)
            << e.GetErrorMessage();
    }
    // The store does not connect again by itself: after the loss, statements go on failing until
    // Open is called.
    EXPECT_THROW(m_store.CountRecords(), CDbException); // and stays gone
    m_store.RollbackAddition();                         // harmless now
    ASSERT_TRUE(m_pCluster->Start());
    // Opened without a Close before it, so Open has to get rid of the dead connection on its own.
    ASSERT_TRUE(m_store.Open(m_pCluster->Address(m_strDb), false));
    std::vector<std::string> names;
    m_store.ForEachRecord([&](const CFileFingerprint& fp) {
        names.push_back(fp.GetName());
        return true;
    });
    EXPECT_EQ(names, std::vector<std::string>{"/kept"});
    EXPECT_EQ(m_store.CountRecords(), 1);
}

// A connection whose server stopped or restarted while it stood idle is
// known lost before any statement meets it; opening again works on.
TEST_F(PgStoreTest, IsLostOnceTheServerStoppedUntilOpenedAgain) {
    const std::string strAddress = m_pCluster->Address(m_strDb);
    ASSERT_TRUE(m_store.Open(strAddress, true));
    EXPECT_FALSE(m_store.IsLost());
    // SIGINT is PostgreSQL's fast shutdown: it ends the sessions and stops in good order, so the
    // idle connection receives the news while the store is doing nothing.
    m_pCluster->Stop(SIGINT);
    ASSERT_TRUE(m_pCluster->Start());
    // Asked before any statement is sent, and with a server running again at the same address. The
    // old session does not come back with it, so the answer must still be true.
    EXPECT_TRUE(m_store.IsLost());
    EXPECT_THROW(m_store.CountRecords(), CDbException);
    m_store.Close();
    // A closed store has no connection to lose, so Close also clears the state.
    EXPECT_FALSE(m_store.IsLost());
    ASSERT_TRUE(m_store.Open(strAddress, false));
    EXPECT_FALSE(m_store.IsLost());
    EXPECT_EQ(m_store.CountRecords(), 0);
}

} // namespace

// A knowledge base made before the readings gets their table from a role
// that owns it; a role that may only add to it, or only read the readings,
// carries on as before: it adds, and keeps no readings or reads them.
TEST_F(PgStoreTest, ReadingsComeToAnOlderBaseOnlyFromARoleThatMayMakeThem) {
    const std::string strAdmin = m_pCluster->Address(m_strDb);
    ASSERT_TRUE(m_store.Open(strAdmin, true)) << m_store.GetOpenStatus().GetMessage();
    m_store.Close();
    // Turns the new base into one from before the readings. CASCADE takes the trigger on KnowFile
    // along with its function; without it PostgreSQL would refuse to drop a function still in use.
    m_pCluster->Execute(m_strDb, "DROP TABLE memora.\"KnowReading\";"
                                 " DROP FUNCTION memora.\"KnowReadingTie\"() CASCADE");
    const std::string strRole = MakeRole();
    // ON ALL TABLES reaches just the tables that exist now, so a KnowReading made later is not
    // covered. It leaves out sequences as well: an insert fills the identity column without a
    // right on its sequence, but drawing an id with nextval would need one.
    m_pCluster->Execute(m_strDb, "GRANT USAGE ON SCHEMA memora TO " + strRole +
                                     "; GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA"
                                     " memora TO " +
                                     strRole);
    const std::string strTeam = m_pCluster->Address(m_strDb, "password=right-horse-42", strRole);
    const std::string strMachine = "m1";
    // Shared by the groups below; addGroup fills in the record each time, and the other values
    // merely have to be storable.
    CFileReading reading;
    reading.identity.inode = 7;
    reading.readAtNs = 1;
    // Visit only collects strings, as it may not use the store while the readings arrive. The id
    // is added to the path to show which record a reading belongs to.
    auto readings = [&] {
        std::vector<std::string> paths;
        m_store.ForEachReading(strMachine, "/",
                               [&](const std::string& strPath, const CFileReading& r) {
                                   paths.push_back(strPath + "|" + std::to_string(r.record));
                               });
        return paths;
    };
    // Adds in a group, with a reading of what it appended.
    auto addGroup = [&](const std::string& strName, unsigned nSeed) {
        const CFileFingerprint fp = Record(strName, 100, nSeed);
        m_store.BeginGroup({fp});
        m_store.BeginAddition(fp);
        m_store.Append(fp);
        // Comes after Append, which makes the id, and before CommitGroup, because the reading has
        // to name its record and goes out in the same commit.
        reading.record = m_store.LastAppended();
        m_store.StoreReadings(strMachine, {{strName, reading}});
        m_store.CommitAddition();
        m_store.CommitGroup();
    };

    // The role may make schemas in the database but has no right to create anything inside memora.
    // Open has to succeed all the same, although bCreate is set.
    ASSERT_TRUE(m_store.Open(strTeam, true)) << m_store.GetOpenStatus().GetMessage();
    addGroup("/a", 1);
    // StoreReadings was called in that group without an error, and the reading was dropped.
    EXPECT_EQ(readings(), std::vector<std::string>{});
    m_store.Close();
    EXPECT_EQ(Rows("SELECT count(*) FROM pg_class WHERE relname = 'KnowReading'"),
              std::vector<std::string>{"0"});

    // The owner's open adds the missing table even with bCreate false, which governs the making of
    // a whole knowledge base and not this addition to one.
    ASSERT_TRUE(m_store.Open(strAdmin, false)) << m_store.GetOpenStatus().GetMessage();
    addGroup("/b", 2);
    // "/a" took id 1, so "/b" is record 2. The reading of "/a" was not kept at the time and does
    // not appear afterwards.
    EXPECT_EQ(readings(), std::vector<std::string>{"/b|2"});
    m_store.Close();

    m_pCluster->Execute(m_strDb, "GRANT SELECT ON memora.\"KnowReading\" TO " + strRole);
    ASSERT_TRUE(m_store.Open(strTeam, true)) << m_store.GetOpenStatus().GetMessage();
    // With SELECT alone the role adds its record, which makes three, but not the reading of "/c".
    // The list below therefore still ends at "/b".
    addGroup("/c", 3);
    EXPECT_EQ(m_store.CountRecords(), 3);
    EXPECT_EQ(readings(), std::vector<std::string>{"/b|2"});
    m_store.Close();
    // Readings go with their records, however many one deletion removes.
    m_pCluster->Execute(m_strDb, "DELETE FROM memora.\"KnowFile\" WHERE \"Record\" <= 2");
    EXPECT_EQ(Rows("SELECT count(*) FROM memora.\"KnowReading\""), std::vector<std::string>{"0"});
}

// A knowledge base made with NameIdx (its keys folded through translate())
// keeps it and gets no second index of names; a file stored there is found
// under its name in any ASCII case, alone and in a group.
TEST_F(PgStoreTest, ABaseMadeWithNameIdxKeepsIt) {
    const std::string strAddress = m_pCluster->Address(m_strDb);
    ASSERT_TRUE(m_store.Open(strAddress, true)) << m_store.GetOpenStatus().GetMessage();
    m_store.Close();
    // Filename is bytea, so encode with 'escape' first turns it into text, whatever its bytes, and
    // translate then folds the 26 ASCII letters and nothing else.
    m_pCluster->Execute(m_strDb, "DROP INDEX memora.\"NameKeyIdx\"; CREATE INDEX \"NameIdx\" ON"
                                 " memora.\"KnowFile\" (\"Filesize\", md5(translate(encode("
                                 "\"Filename\", 'escape'), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ',"
                                 " 'abcdefghijklmnopqrstuvwxyz')))");
    // Opened with bCreate and full rights, so nothing but the presence of NameIdx keeps the store
    // from making NameKeyIdx.
    ASSERT_TRUE(m_store.Open(strAddress, true)) << m_store.GetOpenStatus().GetMessage();
    const CFileFingerprint stored = Record("/Dir/Name", 100, 1);
    // Appended outside any addition, and the Seek below has to find it without a commit being
    // called.
    m_store.Append(stored);
    // Same size and seed as the stored record, so the two differ in nothing but the case of their
    // names.
    const CFileFingerprint other = Record("/dir/NAME", 100, 1);
    EXPECT_TRUE(m_store.Seek(other, CKnowledgeStore::Match::File));
    m_store.EndSeek();
    m_store.BeginGroup({other});
    // Inside a group the lookup was already made by BeginGroup, in a statement of its own, so this
    // checks a second path to the same index.
    EXPECT_TRUE(m_store.Seek(other, CKnowledgeStore::Match::File));
    m_store.RollbackGroup();
    // Same content under another name: Match::File must not find it, which shows that the hits
    // above came from the name as well as the content.
    EXPECT_FALSE(m_store.Seek(Record("/dir/other", 100, 1), CKnowledgeStore::Match::File));
    m_store.Close();
    EXPECT_EQ(
        Rows("SELECT indexname FROM pg_indexes WHERE schemaname = 'memora' AND"
             " tablename = 'KnowFile' ORDER BY indexname"),
        (std::vector<std::string>{"FilesizeIdx", "FingerprintIdx", "KnowFile_pkey", "NameIdx"}));
}
