// memora-cli over a tree it added before: what a check and a second add
// answer once the readings are old, and what two adders at once leave in
// the side table of readings.
#include "memora/knowledge/clirun_test.h"
#include "memora/knowledge/filereadings.h"
#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The rows the query gives, one text per row (its columns joined by '|').
std::vector<std::string> Rows(const std::string& strDb, const std::string& strSql) {
    std::vector<std::string> rows;
    sqlite3* pDb = nullptr;
    sqlite3_open(strDb.c_str(), &pDb);
    sqlite3_exec(
        pDb, strSql.c_str(),
        [](void* pRows, int nColumns, char** ppszValues, char**) {
            std::string strRow;
            for (int i = 0; i < nColumns; ++i)
                strRow += (i ? "|" : "") + std::string(ppszValues[i] ? ppszValues[i] : "NULL");
            static_cast<std::vector<std::string>*>(pRows)->push_back(strRow);
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(pDb);
    return rows;
}

// The readings as if their walk had run long before.
void Age(const std::string& strDb) {
    Rows(strDb, "UPDATE KnowReading SET ReadAtNs = ReadAtNs + " +
                    std::to_string(10 * CFileReadings::kRacyNs));
}

} // namespace

// A file changed in place under its old modification time is unknown, a
// touched one still known, an unchanged one known; --reread answers the
// same; a second add stores only what changed.
TEST(MemoraCliReadings, ACheckAfterAnAddSeesEveryChange) {
    CScratchDir dir;
    const std::string strDb = dir.Path("k.mdb");
    const std::string strA = dir.File("tree/a", "content of a");
    const std::string strB = dir.File("tree/b", "content of b");
    const std::string strC = dir.File("tree/sub/c", "content of c");
    ASSERT_EQ(RunCli(dir, {"add", strDb, dir.Path("tree")}).nExit, 0);
    Age(strDb);
    struct stat st {};
    ::stat(strA.c_str(), &st);
    dir.File("tree/a", "CONTENT OF A");
    const timespec back[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, strA.c_str(), back, 0);
    const timespec later[2] = {{st.st_mtim.tv_sec + 1, 0}, {st.st_mtim.tv_sec + 1, 0}};
    ::utimensat(AT_FDCWD, strB.c_str(), later, 0);

    const std::string strExpected =
        "unknown: " + strA + "\nknown: " + strB + "\nknown: " + strC + "\n";
    for (const char* pszOption : {"", "--reread"}) {
        std::vector<std::string> args = {"check", strDb, dir.Path("tree")};
        if (*pszOption)
            args.insert(args.begin() + 1, pszOption);
        CRun run = RunCli(dir, args);
        EXPECT_EQ(run.nExit, 1) << pszOption;
        EXPECT_EQ(run.strOut, strExpected) << pszOption;
        EXPECT_EQ(run.strErr, "") << pszOption;
    }
    CRun add = RunCli(dir, {"add", strDb, dir.Path("tree")});
    EXPECT_EQ(add.nExit, 0) << add.strErr;
    EXPECT_EQ(RunCli(dir, {"count", strDb}).strOut, "4\n");
}

// Two adders of one tree at once store each file once, and every file of
// the tree has one reading, naming a record of its own path (the seed,
// named alone, is no walk's and has none).
TEST(MemoraCliReadings, TwoAddersKeepTheReadingsWithTheRecords) {
    CScratchDir dir;
    const std::string strDb = dir.Path("k.mdb");
    const int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i)
        dir.File("tree/d" + std::to_string(i % 10) + "/f" + std::to_string(i),
                 PatternBytes(50 + i % 300, unsigned(i)));
    ASSERT_EQ(RunCli(dir, {"add", strDb, dir.File("seed", "made first")}).nExit, 0);
    CCliProcess first(dir, {"add", strDb, dir.Path("tree")});
    CCliProcess second(dir, {"add", strDb, dir.Path("tree")});
    EXPECT_EQ(first.Wait(), 0) << first.Err();
    EXPECT_EQ(second.Wait(), 0) << second.Err();

    EXPECT_EQ(RunCli(dir, {"count", strDb}).strOut, std::to_string(kFiles + 1) + "\n");
    EXPECT_EQ(Rows(strDb, "SELECT count(*) FROM KnowReading"),
              std::vector<std::string>{std::to_string(kFiles)});
    EXPECT_EQ(Rows(strDb, "SELECT Path FROM KnowReading LEFT JOIN KnowFile"
                          " ON KnowFile.rowid = Record WHERE KnowFile.Filename IS NOT Path"),
              std::vector<std::string>{});
}

// copy carries the records and leaves the readings behind: they are this
// machine's, of the base they were made for.
TEST(MemoraCliReadings, CopyCarriesRecordsNotReadings) {
    CScratchDir dir;
    const std::string strFrom = dir.Path("from.mdb"), strTo = dir.Path("to.mdb");
    dir.File("tree/a", "content of a");
    dir.File("tree/b", "content of b");
    ASSERT_EQ(RunCli(dir, {"add", strFrom, dir.Path("tree")}).nExit, 0);
    ASSERT_EQ(Rows(strFrom, "SELECT count(*) FROM KnowReading"), std::vector<std::string>{"2"});
    EXPECT_EQ(RunCli(dir, {"copy", strFrom, strTo}).strOut, "copied: 2, held already: 0\n");
    EXPECT_EQ(Rows(strTo, "SELECT count(*) FROM KnowReading"), std::vector<std::string>{"0"});
}

// Each folder argument's walk loads the readings of its own tree and trusts
// them: a file rewritten in place whose reading is made to match its new
// listing is answered from the reading (known, so not read), in the first
// tree and in the second alike; --reread reads both and finds them unknown.
TEST(MemoraCliReadings, EachFolderArgumentTrustsItsOwnReadings) {
    CScratchDir dir;
    const std::string strDb = dir.Path("k.mdb");
    const std::vector<std::string> files = {dir.File("one/a", "content of a"),
                                            dir.File("two/b", "content of b"),
                                            dir.File("one0/c", "content of c")};
    ASSERT_EQ(RunCli(dir, {"add", strDb, dir.Path("one"), dir.Path("two"), dir.Path("one0")}).nExit,
              0);
    for (const std::string& strFile : {files[0], files[1]}) {
        std::ofstream(strFile, std::ios::binary | std::ios::in | std::ios::out) << "CONTENT";
        struct stat st {};
        ::stat(strFile.c_str(), &st);
        Rows(strDb,
             "UPDATE KnowReading SET ModifiedNs = " +
                 std::to_string(int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec) +
                 ", ChangedNs = " +
                 std::to_string(int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec) +
                 ", ReadAtNs = " + std::to_string(int64_t(st.st_ctim.tv_sec + 10) * 1'000'000'000) +
                 " WHERE Path = '" + strFile + "'");
    }
    CRun trusted = RunCli(dir, {"check", strDb, dir.Path("one"), dir.Path("two")});
    EXPECT_EQ(trusted.strOut, "known: " + files[0] + "\nknown: " + files[1] + "\n");
    EXPECT_EQ(trusted.nExit, 0) << trusted.strErr;
    CRun reread = RunCli(dir, {"check", "--reread", strDb, dir.Path("one"), dir.Path("two")});
    EXPECT_EQ(reread.strOut, "unknown: " + files[0] + "\nunknown: " + files[1] + "\n");
}
