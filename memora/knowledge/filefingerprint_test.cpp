// Tests of CFileFingerprint and SumBytes: sample positions and widths, the
// checksum blocks, the comparisons, the lazy match and its reads, and what
// failed file operations leave in the record.
#include "memora/knowledge/filefingerprint.h"

#include "memora/knowledge/scratchdir_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

CFileFingerprint FingerprintOf(const std::string& strPath) {
    CFileFingerprint fp;
    fp.ComputeFromPath(strPath.c_str());
    return fp;
}

std::vector<uint8_t> Samples(const CFileFingerprint& fp) {
    return std::vector<uint8_t>(fp.GetSamples(), fp.GetSamples() + CFileFingerprint::SampleBytes);
}

std::vector<int32_t> Checksums(const CFileFingerprint& fp) {
    return std::vector<int32_t>(fp.GetChecksums(),
                                fp.GetChecksums() + CFileFingerprint::ChecksumCount);
}

// The samples a file must give when its twelve samples start at nPositions.
std::vector<uint8_t> SamplesAt(const std::string& strContent,
                               const std::vector<uint32_t>& nPositions) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < nPositions.size(); ++i)
        for (int k = 0; k < CFileFingerprint::SampleWidths[i]; ++k)
            out.push_back(uint8_t(strContent[nPositions[i] + k]));
    return out;
}

// The checksums of blocks of nStep bytes from the start.
std::vector<int32_t> BlockSums(const std::string& strContent, size_t nStep) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < 10; ++i) {
        uint32_t nSum = 0;
        for (size_t k = i * nStep; k < (i + 1) * nStep && k < strContent.size(); ++k)
            nSum += uint8_t(strContent[k]);
        out.push_back(int32_t(nSum));
    }
    return out;
}

TEST(FileFingerprint, EmptyStateAndSetters) {
    CFileFingerprint fp;
    EXPECT_FALSE(fp.IsValid());
    EXPECT_EQ(fp.GetName(), "");
    fp.SetName("keep");
    fp.SetSize(5);
    fp.Reset();
    EXPECT_EQ(fp.GetSize(), 0);
    EXPECT_EQ(fp.GetName(), "keep");
    fp.SetSamples(nullptr);
    fp.SetChecksums(nullptr);
    fp.SetName(nullptr);
    EXPECT_EQ(fp.GetName(), "");
    EXPECT_EQ(Samples(fp), std::vector<uint8_t>(42, 0));
    EXPECT_EQ(Checksums(fp), std::vector<int32_t>(10, 0));
}

TEST(FileFingerprint, EmptyFileIsInvalid) {
    CScratchDir dir;
    CFileFingerprint fp = FingerprintOf(dir.File("empty", ""));
    EXPECT_FALSE(fp.IsValid());
    EXPECT_EQ(fp.GetSize(), 0);
    EXPECT_EQ(Samples(fp), std::vector<uint8_t>(42, 0));
    EXPECT_EQ(Checksums(fp), std::vector<int32_t>(10, 0));
}

TEST(FileFingerprint, Abc) {
    CScratchDir dir;
    CFileFingerprint fp = FingerprintOf(dir.File("abc", "abc"));
    std::vector<uint8_t> samples(42, 0);
    samples[0] = 97, samples[1] = 98, samples[2] = 99;
    EXPECT_EQ(fp.GetSize(), 3);
    EXPECT_EQ(Samples(fp), samples);
    EXPECT_EQ(Checksums(fp), (std::vector<int32_t>{97, 98, 99, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fp.GetName(), dir.Path("abc"));
}

TEST(FileFingerprint, FortyTwoBytesAreReadWhole) {
    CScratchDir dir;
    std::string strContent = PatternBytes(42);
    CFileFingerprint fp = FingerprintOf(dir.File("f42", strContent));
    EXPECT_EQ(Samples(fp), std::vector<uint8_t>(strContent.begin(), strContent.end()));
    EXPECT_EQ(Checksums(fp), BlockSums(strContent.substr(0, 40), 4));
}

struct CPositionCase {
    uint32_t nSize;                   // file length
    std::vector<uint32_t> nPositions; // where the twelve samples start
    size_t nStep;                     // checksum block length
};

class FingerprintPositions : public ::testing::TestWithParam<CPositionCase> {};

TEST_P(FingerprintPositions, SamplesAndBlocks) {
    const CPositionCase& c = GetParam();
    CScratchDir dir;
    std::string strContent = PatternBytes(c.nSize, c.nSize);
    CFileFingerprint fp = FingerprintOf(dir.File("f", strContent));
    EXPECT_EQ(fp.GetSize(), int32_t(c.nSize));
    EXPECT_EQ(Samples(fp), SamplesAt(strContent, c.nPositions));
    EXPECT_EQ(Checksums(fp), BlockSums(strContent.substr(0, 10 * c.nStep), c.nStep));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FingerprintPositions,
    ::testing::Values(
        CPositionCase{43, {0, 3, 7, 10, 14, 17, 21, 25, 28, 32, 35, 39}, 4},
        CPositionCase{1000, {0, 83, 166, 250, 333, 416, 500, 583, 666, 750, 833, 916}, 100},
        CPositionCase{1005, {0, 83, 167, 251, 335, 418, 502, 586, 670, 753, 837, 921}, 100}),
    [](const ::testing::TestParamInfo<CPositionCase>& info) {
        return "Bytes" + std::to_string(info.param.nSize);
    });

// Bytes in no sample and no checksum do not show in the samples and
// checksums; only the digest tells such files apart.
TEST(FileFingerprint, UncoveredBytes) {
    struct {
        size_t nSize; // file length
        size_t nFlip; // the byte changed in the second file
        bool bSame;   // samples and checksums still equal
    } cases[] = {{43, 40, true},     {43, 42, true},     {43, 39, false},
                 {42, 41, false},    {1005, 1000, true}, {1005, 1004, true},
                 {1005, 999, false}, {1000, 999, false}, {1000, 50, false}};
    CScratchDir dir;
    for (const auto& c : cases) {
        std::string strContent = PatternBytes(c.nSize);
        std::string strOther = strContent;
        strOther[c.nFlip] = char(strOther[c.nFlip] ^ 0x5A);
        CFileFingerprint a = FingerprintOf(dir.File("a", strContent));
        CFileFingerprint b = FingerprintOf(dir.File("b", strOther));
        EXPECT_EQ(Samples(a) == Samples(b) && Checksums(a) == Checksums(b), c.bSame)
            << c.nSize << " flip " << c.nFlip;
        EXPECT_FALSE(a.SameContent(b)) << c.nSize << " flip " << c.nFlip; // the digests differ
        CFileFingerprint undigested = b;
        undigested.SetDigest(nullptr);
        EXPECT_EQ(a.SameContent(undigested), c.bSame) << c.nSize << " flip " << c.nFlip;
    }
}

// The digest as sha256sum gives it, in hexadecimal.
std::string Sha256Sum(const std::string& strPath) {
    std::string strCommand = "sha256sum '" + strPath + "'";
    std::FILE* pPipe = ::popen(strCommand.c_str(), "r");
    char szHex[65] = {};
    if (pPipe) {
        if (std::fscanf(pPipe, "%64s", szHex) != 1)
            szHex[0] = '\0';
        ::pclose(pPipe);
    }
    return szHex;
}

std::string Hex(const uint8_t* p, size_t n) {
    std::string str;
    char szByte[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(szByte, sizeof szByte, "%02x", p[i]);
        str += szByte;
    }
    return str;
}

// The digest covers every byte, the few after block 9 included, whatever
// the length; blocks longer than the read buffer are summed and digested
// piece by piece.
TEST(FileFingerprint, DigestOfTheWholeContent) {
    CScratchDir dir;
    for (size_t nSize : {1, 9, 10, 11, 42, 43, 1005, 1009, 700007}) {
        std::string strPath = dir.File("f", PatternBytes(nSize, unsigned(nSize)));
        CFileFingerprint fp = FingerprintOf(strPath);
        ASSERT_TRUE(fp.HasDigest()) << nSize;
        EXPECT_EQ(Hex(fp.GetDigest(), CFileFingerprint::DigestBytes), Sha256Sum(strPath)) << nSize;
    }
    CFileFingerprint empty = FingerprintOf(dir.File("empty", ""));
    EXPECT_FALSE(empty.HasDigest());
    {
        CFileFingerprint fp = FingerprintOf(dir.File("g", "abc"));
        fp.Reset();
        EXPECT_FALSE(fp.HasDigest());
    }
}

// One byte one higher and its neighbour one lower leave every sample and
// every block sum as they were; the digest differs, and a file that read
// short has none.
TEST(FileFingerprint, DigestSeesWhatTheSumsCancel) {
    CScratchDir dir;
    const std::string strContent = PatternBytes(1005, 3);
    std::string strCancelled = strContent;
    const size_t nAt = 500; // inside block 5, in no sample
    strCancelled[nAt] = char(uint8_t(strCancelled[nAt]) + 1);
    strCancelled[nAt + 1] = char(uint8_t(strCancelled[nAt + 1]) - 1);
    ASSERT_NE(uint8_t(strContent[nAt]), 0xFF);
    ASSERT_NE(uint8_t(strContent[nAt + 1]), 0x00);
    CFileFingerprint a = FingerprintOf(dir.File("a", strContent));
    CFileFingerprint b = FingerprintOf(dir.File("b", strCancelled));
    EXPECT_EQ(Samples(a), Samples(b));
    EXPECT_EQ(Checksums(a), Checksums(b));
    EXPECT_FALSE(a.SameContent(b));
    EXPECT_FALSE(a.MatchesFile(dir.Path("b").c_str()));
    EXPECT_TRUE(a.MatchesFile(dir.Path("a").c_str()));
    CFileFingerprint undigested = a;
    undigested.SetDigest(nullptr);
    EXPECT_TRUE(undigested.MatchesFile(dir.Path("b").c_str())); // the fingerprint alone decides
    {
        CRecordingOps ops;
        ops.m_nFailReadAt = 1003; // after block 9
        EXPECT_FALSE(FingerprintOf(dir.Path("a")).HasDigest());
        EXPECT_FALSE(a.MatchesFile(dir.Path("a").c_str()));
    }
}

// The product i * size is taken modulo 2^32: from 390,451,573 bytes on, the
// twelfth sample wraps to the start of the file.
TEST(FileFingerprint, SamplePositionWraps) {
    struct {
        int64_t nSize;    // file length
        int64_t nTwelfth; // where the last sample is taken
    } cases[] = {{390451572, 357913941}, {390451573, 0}};
    CScratchDir dir;
    for (const auto& c : cases) {
        std::string strPath = dir.Sparse("big", c.nSize, {{0, 0xAB}, {357913941, 0xCD}});
        int hFile = DefaultFileOps().open(strPath.c_str());
        ASSERT_GE(hFile, 0);
        CFileFingerprint fp;
        fp.ReadSize(hFile);
        fp.ComputeSamples(hFile);
        DefaultFileOps().close(hFile);
        EXPECT_EQ(fp.GetSize(), c.nSize);
        EXPECT_EQ(fp.GetSamples()[41], c.nTwelfth == 0 ? 0xAB : 0xCD) << c.nSize;
    }
}

TEST(FileFingerprint, FilesOfTwoGigabytesAreInvalid) {
    CScratchDir dir;
    std::string strMax = dir.Sparse("max", 0x7FFFFFFF);
    std::string strOver = dir.Sparse("over", 0x80000000LL);
    CFileFingerprint fp;
    EXPECT_EQ(fp.ReadSizeOfPath(strMax.c_str()), 0x7FFFFFFF);
    EXPECT_EQ(fp.ReadSizeOfPath(strOver.c_str()), 0);
    CRecordingOps ops;
    fp.ComputeFromPath(strOver.c_str());
    EXPECT_FALSE(fp.IsValid());
    EXPECT_EQ(ops.BytesRead(), 0);
    EXPECT_FALSE(fp.MatchesFile(strOver.c_str()));
}

TEST(FileFingerprint, PathIsKeptWhole) {
    CScratchDir dir;
    std::string strRel = std::string(60, 'd') + "/" + std::string(60, 'e') + "/" +
                         std::string(200 - dir.Root().size() - 123, 'f');
    std::string strPath = dir.File(strRel, "content");
    ASSERT_EQ(strPath.size(), 200u);
    CFileFingerprint fp = FingerprintOf(strPath);
    EXPECT_EQ(fp.GetName(), strPath);
    EXPECT_TRUE(fp.MatchesFile(fp.GetName().c_str()));
}

TEST(FileFingerprint, SameContentAgainstSameFile) {
    struct {
        const char* pszA; // name of the first record
        const char* pszB; // name of the second
        bool bSameFile;   // equal ignoring ASCII case
    } cases[] = {{"/k/File.TXT", "/k/file.txt", true},
                 {"/k/file.txt", "/k/file.txt", true},
                 {"/k/file.txt", "/j/file.txt", false},
                 {"/k/file.txt", "/k/file.txt2", false},
                 {"/k/\xC3\xA9", "/k/\xC3\x89", false}}; // é and É: not ASCII
    CScratchDir dir;
    CFileFingerprint base = FingerprintOf(dir.File("x", "the same bytes"));
    for (const auto& c : cases) {
        CFileFingerprint a = base, b = base;
        a.SetName(c.pszA);
        b.SetName(c.pszB);
        EXPECT_TRUE(a.SameContent(b));
        EXPECT_EQ(a.SameFile(b), c.bSameFile) << c.pszA << " " << c.pszB;
    }
    CFileFingerprint other = FingerprintOf(dir.File("y", "other bytes!!!"));
    other.SetName(base.GetName().c_str());
    EXPECT_FALSE(base.SameContent(other));
    EXPECT_FALSE(base.SameFile(other));
    CFileFingerprint empty, alsoEmpty;
    EXPECT_FALSE(empty.SameContent(alsoEmpty));
}

// The lazy match reads the length, then 42 bytes, then block by block,
// and stops at the first difference.
TEST(FileFingerprint, MatchesOpenFileReadsLazily) {
    struct {
        int nFlip;        // byte changed on disk, -1 for none
        bool bMatches;    // expected answer
        int64_t nBytes;   // bytes read
        int64_t nHighest; // last offset read
    } cases[] = {{-1, true, 42 + 1000, 999},
                 {83, false, 42, 916},       // a sample byte: no block is read
                 {50, false, 42 + 100, 916}, // first block only
                 {950, false, 42 + 1000, 999}};
    CScratchDir dir;
    std::string strContent = PatternBytes(1000);
    CFileFingerprint stored = FingerprintOf(dir.File("stored", strContent));
    for (const auto& c : cases) {
        std::string strDisk = strContent;
        if (c.nFlip >= 0)
            strDisk[c.nFlip] = char(strDisk[c.nFlip] ^ 0x01);
        std::string strPath = dir.File("disk", strDisk);
        CRecordingOps ops;
        EXPECT_EQ(stored.MatchesFile(strPath.c_str()), c.bMatches) << c.nFlip;
        EXPECT_EQ(ops.BytesRead(), c.nBytes) << c.nFlip;
        EXPECT_EQ(ops.HighestOffsetRead(), c.nHighest) << c.nFlip;
    }
}

TEST(FileFingerprint, MatchesFileRejects) {
    CScratchDir dir;
    CFileFingerprint stored =
        FingerprintOf(dir.File("a", "some content here, fifty bytes long, roughly..."));
    EXPECT_FALSE(stored.MatchesFile(nullptr));
    EXPECT_FALSE(stored.MatchesFile(dir.Path("missing").c_str()));
    EXPECT_FALSE(stored.MatchesFile(dir.Root().c_str())); // a directory
    EXPECT_FALSE(stored.MatchesFile(
        dir.File("longer", "some content here, fifty bytes long, roughly...!").c_str()));
    CFileFingerprint empty;
    EXPECT_FALSE(empty.MatchesFile(dir.File("e", "").c_str()));
}

TEST(FileFingerprint, ReadSizeOfPath) {
    CScratchDir dir;
    CFileFingerprint fp;
    fp.SetSize(7);
    EXPECT_EQ(fp.ReadSizeOfPath(dir.Path("missing").c_str()), -1);
    EXPECT_EQ(fp.GetSize(), 7); // unchanged
    EXPECT_EQ(fp.ReadSizeOfPath(nullptr), -1);
    EXPECT_EQ(fp.ReadSizeOfPath(dir.File("five", "12345").c_str()), 5);
    EXPECT_EQ(fp.GetSize(), 5);
    fp.ReadSize(-1);
    EXPECT_EQ(fp.GetSize(), -1);
}

// What failed file operations leave in the record.
TEST(FileFingerprint, FailuresShowInTheRecord) {
    CScratchDir dir;
    std::string strContent = PatternBytes(1000);
    std::string strPath = dir.File("f", strContent);
    const CFileFingerprint good = FingerprintOf(strPath);
    std::vector<int32_t> sansBlock4 = Checksums(good);
    sansBlock4[4] = 0;
    struct {
        const char* pszWhat; // the fault
        void (*arm)(CRecordingOps&);
        bool bValid;                    // record valid afterwards
        std::vector<int32_t> checksums; // expected when valid
    } cases[] = {
        {"open fails", [](CRecordingOps& o) { o.m_bFailOpen = true; }, false, {}},
        {"sample seek misses", [](CRecordingOps& o) { o.m_nSeekToMiss = 416; }, false, {}},
        {"short sample read", [](CRecordingOps& o) { o.m_nFailReadAt = 583; }, false, {}},
        {"block seek misses", [](CRecordingOps& o) { o.m_nSeekToMiss = 300; }, false, {}},
        {"block read fails", [](CRecordingOps& o) { o.m_nFailReadAt = 450; }, true, sansBlock4},
        {"no buffer", [](CRecordingOps& o) { o.m_bFailAllocate = true; }, true, Checksums(good)},
    };
    for (const auto& c : cases) {
        CRecordingOps ops;
        c.arm(ops);
        CFileFingerprint fp;
        fp.SetName("before");
        fp.ComputeFromPath(strPath.c_str());
        EXPECT_EQ(fp.IsValid(), c.bValid) << c.pszWhat;
        if (c.bValid) {
            EXPECT_EQ(Samples(fp), Samples(good)) << c.pszWhat;
            EXPECT_EQ(Checksums(fp), c.checksums) << c.pszWhat;
        } else {
            EXPECT_EQ(Samples(fp), std::vector<uint8_t>(42, 0)) << c.pszWhat;
            EXPECT_EQ(Checksums(fp), std::vector<int32_t>(10, 0)) << c.pszWhat;
        }
        ops.m_bFailOpen = false;
        ops.m_nFailReadAt = ops.m_nSeekToMiss = -2;
        EXPECT_EQ(good.MatchesFile(strPath.c_str()), true) << c.pszWhat;
    }
}

// A file that cannot be read to the end matches nothing, not even a stored
// record whose bytes are all zero, which is what an emptied record reads as.
TEST(FileFingerprint, UnreadableFileMatchesNothing) {
    CScratchDir dir;
    std::string strPath = dir.File("zeros", std::string(1000, '\0'));
    const CFileFingerprint stored = FingerprintOf(strPath);
    ASSERT_TRUE(stored.IsValid());
    struct {
        const char* pszWhat; // the fault
        int64_t nSeekToMiss; // a seek that lands elsewhere
        int64_t nFailReadAt; // a read that fails
    } cases[] = {{"sample read fails", -2, 0}, {"block seek misses", 500, -2}};
    for (const auto& c : cases) {
        CRecordingOps ops;
        ops.m_nSeekToMiss = c.nSeekToMiss;
        ops.m_nFailReadAt = c.nFailReadAt;
        EXPECT_FALSE(stored.MatchesFile(strPath.c_str())) << c.pszWhat;
    }
}

// Without memory the checksum buffer shrinks by halves, then falls back to
// 256 bytes of its own; the sums stay the same.
TEST(FileFingerprint, BufferFallBack) {
    CScratchDir dir;
    std::string strPath = dir.File("f", PatternBytes(5000));
    const CFileFingerprint good = FingerprintOf(strPath);
    CRecordingOps ops;
    ops.m_bFailAllocate = true;
    CFileFingerprint fp;
    fp.ComputeChecksum(-1, 0);
    fp = FingerprintOf(strPath);
    EXPECT_EQ(Checksums(fp), Checksums(good));
    std::vector<size_t> chain = {32000, 16000, 8000, 4000, 2000, 1000, 500};
    ASSERT_EQ(ops.m_requests.size(), 10 * chain.size());
    EXPECT_EQ(std::vector<size_t>(ops.m_requests.begin(), ops.m_requests.begin() + 7), chain);
    for (const CRecordingOps::CRead& r : ops.m_reads)
        EXPECT_LE(r.nCount, 256);
}

TEST(SumBytes, SumsModulo2To32) {
    std::vector<uint8_t> ones(16843010, 0xFF); // 255 * 16843010 = 2^32 + 254
    EXPECT_EQ(SumBytes(ones.data(), int64_t(ones.size())), 254u);
    EXPECT_EQ(SumBytes(ones.data(), 0), 0u);
    EXPECT_EQ(SumBytes(ones.data(), -5), 0u);
    std::string strBytes = PatternBytes(300);
    for (int nStart : {0, 1, 7}) {
        for (int nLength : {1, 15, 63, 64, 65, 129, 250}) {
            uint32_t nExpected = 0;
            for (int i = 0; i < nLength; ++i)
                nExpected += uint8_t(strBytes[nStart + i]);
            EXPECT_EQ(SumBytes(strBytes.data() + nStart, nLength), nExpected)
                << nStart << "+" << nLength;
        }
    }
}

} // namespace

// Through the host's file operations a fingerprint is taken in one pass;
// through any other table (here one that only records) step by step. Both
// give the same record, for small files, files read in several pieces, and
// a file whose last sample wraps to its start.
TEST(FileFingerprint, OnePassGivesTheRecordOfTheSteps) {
    CScratchDir dir;
    std::vector<std::string> paths;
    for (size_t nSize :
         {1, 9, 10, 11, 41, 42, 43, 1000, 1005, 4096, 32001, 1048575, 1048576, 1048577, 3145739})
        paths.push_back(
            dir.File("f" + std::to_string(nSize), PatternBytes(nSize, unsigned(nSize))));
    paths.push_back(dir.Sparse("wraps", 390451573, {{0, 0xAB}, {200000000, 0x17}, {390451572, 9}}));
    for (const std::string& strPath : paths) {
        const CFileFingerprint onePass = FingerprintOf(strPath);
        CFileFingerprint steps;
        int64_t nBytesRead = 0;
        {
            CRecordingOps ops;
            steps = FingerprintOf(strPath);
            nBytesRead = ops.BytesRead();
        }
        ASSERT_TRUE(onePass.IsValid()) << strPath;
        EXPECT_GT(nBytesRead, 0) << strPath; // the steps read through the other table
        EXPECT_EQ(onePass.GetSize(), steps.GetSize()) << strPath;
        EXPECT_EQ(Samples(onePass), Samples(steps)) << strPath;
        EXPECT_EQ(Checksums(onePass), Checksums(steps)) << strPath;
        ASSERT_TRUE(onePass.HasDigest() && steps.HasDigest()) << strPath;
        EXPECT_EQ(Hex(onePass.GetDigest(), CFileFingerprint::DigestBytes),
                  Hex(steps.GetDigest(), CFileFingerprint::DigestBytes))
            << strPath;
    }
}
