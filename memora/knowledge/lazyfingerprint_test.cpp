// Tests of CLazyFingerprint: one file compared with a run of stored records
// reads each of its pieces once, in the lazy order, and a file that proves
// unreadable matches none of the records after it.
#include "memora/knowledge/lazyfingerprint.h"

#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

CFileFingerprint FingerprintOf(const std::string& strPath) {
    CFileFingerprint fp;
    fp.ComputeFromPath(strPath.c_str());
    return fp;
}

CFileFingerprint WithSample(CFileFingerprint fp, int nByte) {
    uint8_t bySamples[CFileFingerprint::SampleBytes];
    std::copy(fp.GetSamples(), fp.GetSamples() + CFileFingerprint::SampleBytes, bySamples);
    bySamples[nByte] ^= 0x01;
    fp.SetSamples(bySamples);
    return fp;
}

CFileFingerprint WithChecksum(CFileFingerprint fp, int nBlock) {
    int32_t nChecksums[CFileFingerprint::ChecksumCount];
    std::copy(fp.GetChecksums(), fp.GetChecksums() + CFileFingerprint::ChecksumCount, nChecksums);
    nChecksums[nBlock] += 1;
    fp.SetChecksums(nChecksums);
    return fp;
}

CFileFingerprint WithSize(CFileFingerprint fp, int32_t nSize) {
    fp.SetSize(nSize);
    return fp;
}

class LazyFingerprintTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_strPath = m_dir.File("f", PatternBytes(1000));
        m_stored = FingerprintOf(m_strPath);
        ASSERT_TRUE(m_stored.IsValid());
    }

    CScratchDir m_dir;
    std::string m_strPath;
    CFileFingerprint m_stored; // the file's own fingerprint
};

// Every comparison reads only what no comparison before it has read, and
// nothing beyond the first piece that differs.
TEST_F(LazyFingerprintTest, EachPieceIsReadOnce) {
    struct {
        const char* pszWhat;     // the record compared
        CFileFingerprint record; // its fingerprint
        bool bMatches;           // expected answer
        int64_t nBytesSoFar;     // bytes of the file read up to now
    } steps[] = {
        {"other length", WithSize(m_stored, 999), false, 0},
        {"sample 7 differs", WithSample(m_stored, 7), false, 42},
        {"block 3 differs", WithChecksum(m_stored, 3), false, 42 + 400},
        {"block 0 differs", WithChecksum(m_stored, 0), false, 42 + 400},
        {"the same", m_stored, true, 42 + 1000},
        {"block 9 differs", WithChecksum(m_stored, 9), false, 42 + 1000},
        {"the same again", m_stored, true, 42 + 1000},
    };
    CRecordingOps ops;
    int hFile = GetFileOps().open(m_strPath.c_str());
    ASSERT_GE(hFile, 0);
    CLazyFingerprint fresh(hFile);
    for (const auto& s : steps) {
        EXPECT_EQ(fresh.Matches(s.record), s.bMatches) << s.pszWhat;
        EXPECT_EQ(ops.BytesRead(), s.nBytesSoFar) << s.pszWhat;
    }
    GetFileOps().close(hFile);
}

// A failure met while comparing one record leaves the file unreadable for
// every later record, the file's own fingerprint among them.
TEST_F(LazyFingerprintTest, UnreadableFileMatchesNoLaterRecord) {
    struct {
        const char* pszWhat; // the fault
        int64_t nSeekToMiss; // a seek that lands elsewhere
        int64_t nFailReadAt; // a read that fails
    } cases[] = {{"sample read fails", -2, 583}, {"block seek misses", 300, -2}};
    for (const auto& c : cases) {
        CRecordingOps ops;
        ops.m_nSeekToMiss = c.nSeekToMiss;
        ops.m_nFailReadAt = c.nFailReadAt;
        int hFile = GetFileOps().open(m_strPath.c_str());
        ASSERT_GE(hFile, 0);
        CLazyFingerprint fresh(hFile);
        EXPECT_FALSE(fresh.Matches(WithChecksum(m_stored, 5))) << c.pszWhat;
        EXPECT_FALSE(fresh.Matches(m_stored)) << c.pszWhat;
        EXPECT_FALSE(fresh.Matches(WithChecksum(m_stored, 1))) << c.pszWhat;
        EXPECT_EQ(fresh.GetSamples(), nullptr) << c.pszWhat;
        GetFileOps().close(hFile);
    }
}

} // namespace
