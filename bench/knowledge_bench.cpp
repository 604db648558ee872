// knowledge_bench: the knowledge engine's measurements that a shell script
// cannot take from outside.
//
//   knowledge_bench make-base DB N TREE [SEED]  N synthetic records whose
//                                               lengths occur nowhere in TREE
//   knowledge_bench check DB TREE               IsKnown for every file of
//                                               TREE: time, bytes read
//   knowledge_bench count DB N                  grow DB to N records, then
//                                               time GetRecordCount
//   knowledge_bench floor DB N                  N additions of distinct small
//                                               files into a new DB, nothing
//                                               read: the database's own
//                                               cost of one committed addition
//
// Times are wall-clock medians printed as "name value unit" lines.
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/knowledgebase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point tStart) {
    return std::chrono::duration<double>(Clock::now() - tStart).count();
}

std::vector<std::string> FilesOf(const std::string& strTree) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(strTree))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Adds records of random content until the base holds nRecords, with
// lengths from 1 KiB to 8 MiB that no file of the tree has.
void Grow(CKnowledgeBase& base, int32_t nRecords, const std::set<int64_t>& avoid, unsigned nSeed) {
    std::mt19937 rng(nSeed);
    std::uniform_int_distribution<int32_t> length(1024, 8 << 20);
    CFileFingerprint fp;
    uint8_t bySamples[CFileFingerprint::SampleBytes];
    int32_t nChecksums[CFileFingerprint::ChecksumCount];
    for (int32_t n = base.GetRecordCount(); n < nRecords; ++n) {
        int32_t nSize;
        do
            nSize = length(rng);
        while (avoid.count(nSize));
        for (uint8_t& by : bySamples)
            by = uint8_t(rng());
        for (int32_t& nSum : nChecksums)
            nSum = int32_t(rng());
        fp.SetName(("/synthetic/" + std::to_string(n)).c_str());
        fp.SetSize(nSize);
        fp.SetSamples(bySamples);
        fp.SetChecksums(nChecksums);
        base.AddFingerprint(fp);
    }
}

std::set<int64_t> LengthsOf(const std::vector<std::string>& files) {
    std::set<int64_t> lengths;
    for (const std::string& strPath : files)
        lengths.insert(int64_t(std::filesystem::file_size(strPath)));
    return lengths;
}

bool OpenOrSay(CKnowledgeBase& base, const char* pszDb) {
    if (base.Open(pszDb))
        return true;
    std::fprintf(stderr, "knowledge_bench: cannot open %s\n", pszDb);
    return false;
}

int MakeBase(const char* pszDb, int32_t nRecords, const char* pszTree, unsigned nSeed) {
    CKnowledgeBase base;
    if (!OpenOrSay(base, pszDb))
        return 2;
    Clock::time_point tStart = Clock::now();
    Grow(base, nRecords, LengthsOf(FilesOf(pszTree)), nSeed);
    std::printf("make-base %d records %.2f s\n", base.GetRecordCount(), Seconds(tStart));
    return 0;
}

int64_t g_nBytesRead = 0; // bytes the engine read from files

int64_t CountingRead(int hFile, void* pBuf, size_t nCount) {
    int64_t nRead = DefaultFileOps().read(hFile, pBuf, nCount);
    if (nRead > 0)
        g_nBytesRead += nRead;
    return nRead;
}

int Check(const char* pszDb, const char* pszTree) {
    CKnowledgeBase base;
    if (!OpenOrSay(base, pszDb))
        return 2;
    std::vector<std::string> files = FilesOf(pszTree);
    CFileOps ops = DefaultFileOps();
    ops.read = CountingRead;
    SetFileOps(&ops);
    std::vector<double> times;
    int nKnown = 0;
    for (int nRun = 0; nRun < 5; ++nRun) {
        nKnown = 0;
        Clock::time_point tStart = Clock::now();
        for (const std::string& strPath : files)
            nKnown += base.IsKnown(strPath.c_str());
        times.push_back(Seconds(tStart));
    }
    SetFileOps(nullptr);
    std::sort(times.begin(), times.end());
    std::printf("check files %zu\ncheck known %d\ncheck bytes-read %lld\n"
                "check median %.2f ms\ncheck per-file %.2f us\n",
                files.size(), nKnown, static_cast<long long>(g_nBytesRead), times[2] * 1e3,
                times[2] * 1e6 / double(files.size()));
    return 0;
}

int Count(const char* pszDb, int32_t nRecords) {
    CKnowledgeBase base;
    if (!OpenOrSay(base, pszDb))
        return 2;
    Clock::time_point tGrow = Clock::now();
    Grow(base, nRecords, {}, 7);
    std::printf("count grow %.1f s\n", Seconds(tGrow));
    const int nCalls = 100000;
    std::vector<double> times;
    int64_t nSum = 0;
    for (int nRun = 0; nRun < 5; ++nRun) {
        Clock::time_point tStart = Clock::now();
        for (int i = 0; i < nCalls; ++i)
            nSum += base.GetRecordCount();
        times.push_back(Seconds(tStart) / nCalls);
    }
    std::sort(times.begin(), times.end());
    std::printf("count records %d\ncount per-call %.2f us\n", base.GetRecordCount(),
                times[2] * 1e6);
    return nSum > 0 ? 0 : 1;
}

// What a tree walk's additions cost the database alone: N fingerprints
// with digests, of lengths 1 to 8 KiB and names like those of a tree of
// 2,000 folders, each added as the walk adds it (its own committed
// transaction, the test "stored already" first). No file is read.
int Floor(const char* pszDb, int32_t nRecords) {
    std::filesystem::remove(pszDb);
    CKnowledgeBase base;
    if (!OpenOrSay(base, pszDb))
        return 2;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> length(1024, 8192);
    std::vector<CFileFingerprint> fps(static_cast<std::size_t>(nRecords));
    uint8_t bySamples[CFileFingerprint::SampleBytes];
    int32_t nChecksums[CFileFingerprint::ChecksumCount];
    uint8_t byDigest[CFileFingerprint::DigestBytes];
    char szName[96];
    for (int32_t n = 0; n < nRecords; ++n) {
        for (uint8_t& by : bySamples)
            by = uint8_t(rng());
        for (int32_t& nSum : nChecksums)
            nSum = int32_t(rng());
        for (uint8_t& by : byDigest)
            by = uint8_t(rng());
        std::snprintf(szName, sizeof szName,
                      "/tmp/memora-bench/many-small/g%02d/h%02d/file%05d.bin", n / 10000,
                      (n / 100) % 100, n);
        fps[std::size_t(n)].SetName(szName);
        fps[std::size_t(n)].SetSize(length(rng));
        fps[std::size_t(n)].SetSamples(bySamples);
        fps[std::size_t(n)].SetChecksums(nChecksums);
        fps[std::size_t(n)].SetDigest(byDigest);
    }
    Clock::time_point tStart = Clock::now();
    for (const CFileFingerprint& fp : fps)
        if (!base.AddFingerprint(fp))
            return 1;
    const double dSeconds = Seconds(tStart);
    std::printf("floor records %d\nfloor total %.2f s\nfloor per-addition %.2f us\n",
                base.GetRecordCount(), dSeconds, dSeconds * 1e6 / nRecords);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string strCommand = argc > 1 ? argv[1] : "";
    if (strCommand == "make-base" && (argc == 5 || argc == 6))
        return MakeBase(argv[2], std::atoi(argv[3]), argv[4],
                        argc == 6 ? unsigned(std::atoi(argv[5])) : 1u);
    if (strCommand == "check" && argc == 4)
        return Check(argv[2], argv[3]);
    if (strCommand == "count" && argc == 4)
        return Count(argv[2], std::atoi(argv[3]));
    if (strCommand == "floor" && argc == 4)
        return Floor(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: knowledge_bench make-base DB N TREE [SEED]\n"
                         "       knowledge_bench check DB TREE\n"
                         "       knowledge_bench count DB N\n"
                         "       knowledge_bench floor DB N\n");
    return 2;
}
