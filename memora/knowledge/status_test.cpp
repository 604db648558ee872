// CStatus: the codes callers switch on, from each source of failures, and
// the status an engine failure carries out of a real store.
#include "memora/knowledge/status.h"

#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/scratchdir_test.h"
#include "memora/knowledge/testmounts_test.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using Code = CStatus::Code;

// Each errno goes through FromErrno without a message, so one row checks the code, the errno kept
// and the default text together. EDQUOT counts as a full disk and ELOOP as a bad request; EIO and
// EXDEV fall to IoError, which takes what no other code fits.
TEST(Status, ErrnoValues) {
    const struct {
        int nErrno;
        Code code;
    } cases[] = {{ENOENT, Code::NotFound}, {ENOTDIR, Code::NotFound}, {EACCES, Code::NoAccess},
                 {EPERM, Code::NoAccess},  {EROFS, Code::NoAccess},   {EBUSY, Code::Busy},
                 {EAGAIN, Code::Busy},     {ENOSPC, Code::NoSpace},   {EDQUOT, Code::NoSpace},
                 {EINVAL, Code::Invalid},  {ELOOP, Code::Invalid},    {EIO, Code::IoError},
                 {EXDEV, Code::IoError}};
    for (const auto& c : cases) {
        const CStatus status = CStatus::FromErrno(c.nErrno);
        EXPECT_EQ(status.GetCode(), c.code) << c.nErrno;
        EXPECT_EQ(status.GetErrno(), c.nErrno);
        EXPECT_EQ(status.GetMessage(), std::strerror(c.nErrno)); // the text shown as before
        EXPECT_FALSE(status.IsOk());
    }
    // Zero means no error, so it must give Ok rather than a failure that carries strerror's text
    // for 0.
    EXPECT_TRUE(CStatus::FromErrno(0).IsOk());
    EXPECT_EQ(CStatus::FromErrno(EIO, "cannot read").GetMessage(), "cannot read");
}

// Primary and extended result codes alike.
TEST(Status, SqliteResultCodes) {
    // An extended result code keeps its primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xFF is 5, SQLITE_BUSY. A mapping that knew only the primary values would miss
    // such rows.
    const struct {
        int nResult;
        Code code;
    } cases[] = {{SQLITE_BUSY, Code::Busy},           {SQLITE_BUSY_SNAPSHOT, Code::Busy},
                 {SQLITE_LOCKED, Code::Busy},         {SQLITE_CORRUPT, Code::Corrupt},
                 {SQLITE_NOTADB, Code::Corrupt},      {SQLITE_FULL, Code::NoSpace},
                 {SQLITE_READONLY, Code::NoAccess},   {SQLITE_READONLY_DBMOVED, Code::NoAccess},
                 {SQLITE_PERM, Code::NoAccess},       {SQLITE_CANTOPEN, Code::NotFound},
                 {SQLITE_IOERR_WRITE, Code::IoError}, {SQLITE_IOERR_FSYNC, Code::IoError},
                 {SQLITE_CONSTRAINT, Code::Invalid},  {SQLITE_ERROR, Code::IoError}};
    for (const auto& c : cases) {
        const CStatus status = CStatus::FromSqlite(c.nResult, sqlite3_errstr(c.nResult));
        EXPECT_EQ(status.GetCode(), c.code) << c.nResult;
        EXPECT_EQ(status.GetMessage(), sqlite3_errstr(c.nResult));
    }
}

TEST(Status, ServerStates) {
    // The first two characters of an SQLSTATE, its class, do not settle the code: 42501, 42P01 and
    // 42601 share class 42 yet give NoAccess, NotFound and IoError. An empty state is still a
    // failure, so it gives IoError and not Ok.
    const struct {
        const char* pszState;
        Code code;
    } cases[] = {{"08006", Code::Lost},     {"40001", Code::Busy},     {"40P01", Code::Busy},
                 {"53100", Code::NoSpace},  {"42501", Code::NoAccess}, {"42P01", Code::NotFound},
                 {"3F000", Code::NotFound}, {"XX001", Code::Corrupt},  {"22021", Code::Invalid},
                 {"42601", Code::IoError},  {"", Code::IoError}};
    for (const auto& c : cases)
        EXPECT_EQ(CStatus::FromSqlState(c.pszState, "m").GetCode(), c.code) << c.pszState;
}

TEST(Status, EngineExceptionsCarryTheirStatus) {
    // An exception made from text alone still has a failure status, IoError, so a handler can
    // switch on GetStatus whichever constructor was used.
    const CDbException plain("refused");
    EXPECT_STREQ(plain.GetErrorMessage(), "refused");
    EXPECT_EQ(plain.GetStatus().GetCode(), Code::IoError);
    const CDbException busy(CStatus(Code::Busy, "database is locked"));
    EXPECT_STREQ(busy.GetErrorMessage(), "database is locked");
    EXPECT_EQ(busy.GetStatus().GetCode(), Code::Busy);
}

// A base on a full file system: the addition that finds no room fails with
// NoSpace, so a caller can say "free some space" rather than "I/O error".
TEST(Status, AFullDiskIsNoSpace) {
    CScratchDir dir;
    // Declared after dir and before base, so on leaving the test the base goes first, then the
    // mount is detached, and dir is destroyed last.
    CTestMounts mounts;
    const std::string strDisk = dir.Path("disk");
    const std::string strRefused = mounts.Tmpfs(strDisk);
    if (!strRefused.empty())
        GTEST_SKIP() << strRefused;
    CKnowledgeBase base;
    // Opened while the file system still has room, so that the failure comes from an addition and
    // not from Open.
    ASSERT_TRUE(base.Open((strDisk + "/k.mdb").c_str()));
    {
        std::ofstream filler(strDisk + "/filler", std::ios::binary);
        const std::string strBlock(4096, 'f');
        // Flushing after each block makes a full disk show here rather than at a later close. With
        // 1 MiB in the file system, at most 256 blocks of 4096 bytes fit. The filler file stays
        // after the stream closes and keeps the space taken.
        while (filler.write(strBlock.data(), std::streamsize(strBlock.size())) && filler.flush()) {
        }
    }
    CStatus failure;
    // Early additions may still find room, so the loop goes on until one fails. If none of the
    // 1000 does, failure stays Ok and the check below reports it.
    for (int i = 0; failure.IsOk() && i < 1000; ++i) {
        try {
            // The lengths differ, 100 bytes for f0 and 127 for f27, so no two files have the same
            // content. They lie outside the small file system, so writing them does not run into
            // its limit.
            base.AddPath(dir.File("f" + std::to_string(i), std::string(100 + i, char('a' + i % 26)))
                             .c_str());
        } catch (const CDbException& e) {
            failure = e.GetStatus();
        }
    }
    EXPECT_EQ(failure.GetCode(), Code::NoSpace) << failure.GetMessage();
}

// Each way an open fails has its code, and the words it always had.
TEST(Status, OpenFailuresSayWhatKind) {
    CScratchDir dir;
    std::filesystem::create_directory(dir.Path("folder"));
    {
        sqlite3* pDb = nullptr;
        ASSERT_EQ(sqlite3_open(dir.Path("other.db").c_str(), &pDb), SQLITE_OK);
        // The table makes SQLite write a real database; opening alone would leave an empty file,
        // which is a different case below.
        sqlite3_exec(pDb, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
        sqlite3_close(pDb);
    }
    // With bCreate false, a missing or empty file is NotFound. With it true, Open still refuses a
    // path that holds something else, and does not make missing parent folders.
    const struct {
        std::string strPath;
        bool bCreate;
        Code code;
        const char* pszMessage;
    } cases[] = {
        {dir.Path("missing.mdb"), false, Code::NotFound, "No such file or directory"},
        {dir.File("empty.mdb", ""), false, Code::NotFound,
         "an empty file, no knowledge database yet"},
        {dir.File("text.mdb", "some text"), true, Code::Invalid,
         "not a knowledge database (not an SQLite database)"},
        {dir.Path("other.db"), true, Code::Invalid,
         "not a knowledge database (an SQLite database of another program)"},
        {dir.Path("folder"), true, Code::Invalid, "not a regular file"},
        {dir.Path("no/such/folder/k.mdb"), true, Code::NotFound, "No such file or directory"},
    };
    for (const auto& c : cases) {
        // A new base for each row, so no status or message is left from the row before.
        CKnowledgeBase base;
        EXPECT_FALSE(base.Open(c.strPath.c_str(), c.bCreate)) << c.strPath;
        EXPECT_EQ(base.GetOpenStatus().GetCode(), c.code) << c.strPath;
        EXPECT_EQ(base.GetOpenError(), c.pszMessage) << c.strPath;
    }
}
