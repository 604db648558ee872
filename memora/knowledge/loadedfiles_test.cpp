// CLoadedFiles: a file listed again is found only at the same path with the
// same identity; paths and entries map both ways; the first file of each
// length is put off until a second one comes; a content not stored is told
// apart from one that may be.
#include "memora/knowledge/loadedfiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "memora/knowledge/treefixture_test.h"

namespace {

// Adds the files of the directory's listing, in order; their indexes.
std::vector<int32_t> AddListing(CLoadedFiles& loaded, const std::string& strDir) {
    std::vector<int32_t> entries;
    CFileFind find;
    bool more = find.FindFile(strDir + "/*.*");
    while (more) {
        more = find.FindNextFile();
        if (!find.IsDots() && !find.IsDirectory())
            entries.push_back(loaded.Add(find));
    }
    return entries;
}

// The entry Find gives for the one file at the path, listed afresh.
int32_t FindListed(const CLoadedFiles& loaded, const std::string& strPath) {
    CFileFind find;
    if (!find.FindFile(strPath))
        return CLoadedFiles::NoEntry;
    find.FindNextFile();
    return loaded.Find(find);
}

} // namespace

TEST(LoadedFiles, FindsAFileListedAgainOnlyWhenItIsUnchanged) {
    CTreeFixture tree;
    tree.File("d/a", "alpha");
    tree.File("d/b", "bravo");
    tree.File("d/c", "charlie");
    tree.File("e/a", "alpha");
    CLoadedFiles loaded;
    const std::vector<int32_t> d = AddListing(loaded, tree.Path("d"));
    ASSERT_EQ(d.size(), 3u);
    struct Case {
        const char* pszWhat;
        std::function<void()> change; // made after the listing above
        std::string strPath;          // listed again
        int32_t nExpected;
    } cases[] = {
        {"unchanged", [] {}, tree.Path("d/a"), d[0]},
        {"another spelling of its path", [] {}, tree.Path("d/./a"), CLoadedFiles::NoEntry},
        {"a file of the same name elsewhere", [] {}, tree.Path("e/a"), CLoadedFiles::NoEntry},
        {"rewritten with the same length",
         [&] {
             tree.File("d/b", "BRAVO");
             // a day back, so no clock tick can hide the rewrite
             std::filesystem::last_write_time(tree.Path("d/b"),
                                              std::filesystem::last_write_time(tree.Path("d/b")) -
                                                  std::chrono::hours(24));
         },
         tree.Path("d/b"), CLoadedFiles::NoEntry},
        {"replaced through a rename",
         [&] {
             tree.File("d/new", "charlie");
             std::filesystem::rename(tree.Path("d/new"), tree.Path("d/c"));
         },
         tree.Path("d/c"), CLoadedFiles::NoEntry},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(FindListed(loaded, c.strPath), c.nExpected) << c.pszWhat;
    }
}

TEST(LoadedFiles, PathsAndEntriesMapBothWays) {
    CTreeFixture tree;
    tree.File("x/one");
    tree.File("x/two");
    tree.File("y/one");
    CLoadedFiles loaded;
    std::vector<int32_t> entries = AddListing(loaded, tree.Path("x"));
    const std::vector<int32_t> y = AddListing(loaded, tree.Path("y"));
    entries.insert(entries.end(), y.begin(), y.end());
    const std::string paths[] = {tree.Path("x/one"), tree.Path("x/two"), tree.Path("y/one")};
    ASSERT_EQ(entries.size(), 3u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(loaded.GetPath(entries[i]), paths[i]);
        EXPECT_EQ(loaded.IndexOf(paths[i]), entries[i]);
        EXPECT_EQ(loaded.GetAnswer(entries[i]), CLoadedFiles::Unknown);
    }
    for (const std::string& strOther : {tree.Path("x/on"), tree.Path("x/three"), tree.Path("z/one"),
                                        tree.Path("x"), std::string()})
        EXPECT_EQ(loaded.IndexOf(strOther), CLoadedFiles::NoEntry) << strOther;
    loaded.SetAnswer(entries[2], entries[0]);
    EXPECT_EQ(loaded.GetAnswer(entries[2]), entries[0]);
}

TEST(LoadedFiles, TheFirstOfALengthIsPutOffUntilASecondComes) {
    CLoadedFiles loaded;
    int32_t nFirst = 0;
    struct Step {
        uint64_t nLength;
        int32_t nEntry;
        bool bPutOff;   // PutOffFirstOfLength's answer
        int32_t nFirst; // the put-off first it hands back
    } steps[] = {
        {10, 0, true, CLoadedFiles::NoEntry},
        {20, 1, true, CLoadedFiles::NoEntry},
        {10, 2, false, 0},
        {10, 3, false, CLoadedFiles::NoEntry},
        {30, 4, true, CLoadedFiles::NoEntry},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(loaded.PutOffFirstOfLength(step.nLength, step.nEntry, &nFirst), step.bPutOff)
            << step.nEntry;
        EXPECT_EQ(nFirst, step.nFirst) << step.nEntry;
    }
    // The compare walk takes what is still put off, once.
    EXPECT_EQ(loaded.TakeFirstOfLength(20), 1);
    EXPECT_EQ(loaded.TakeFirstOfLength(20), CLoadedFiles::NoEntry);
    EXPECT_EQ(loaded.TakeFirstOfLength(10), CLoadedFiles::NoEntry);
    EXPECT_EQ(loaded.TakeFirstOfLength(40), CLoadedFiles::NoEntry);
    EXPECT_EQ(loaded.TakeFirstOfLength(30), 4);
}

TEST(LoadedFiles, AContentMayBeStoredOnlyWhenOneLikeItWas) {
    auto make = [](int32_t nSize, int nSample, int nChecksum, const char* pszName) {
        CFileFingerprint fp;
        fp.SetName(pszName);
        fp.SetSize(nSize);
        uint8_t bySamples[CFileFingerprint::SampleBytes] = {};
        bySamples[nSample % CFileFingerprint::SampleBytes] = uint8_t(1 + nSample);
        fp.SetSamples(bySamples);
        int32_t nChecksums[CFileFingerprint::ChecksumCount] = {};
        nChecksums[nChecksum % CFileFingerprint::ChecksumCount] = 7 * nChecksum + 1;
        fp.SetChecksums(nChecksums);
        return fp;
    };
    CLoadedFiles loaded;
    EXPECT_FALSE(loaded.MayBeStored(make(100, 1, 1, "a")));
    loaded.AddContent(make(100, 1, 1, "a"));
    loaded.AddContent(CFileFingerprint()); // invalid: ignored
    struct Case {
        CFileFingerprint fp;
        bool bMay;
    } cases[] = {
        {make(100, 1, 1, "another name"), true},
        {make(101, 1, 1, "a"), false},
        {make(100, 2, 1, "a"), false},
        {make(100, 1, 2, "a"), false},
        {CFileFingerprint(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loaded.MayBeStored(c.fp), c.bMay) << c.fp.GetSize() << " " << c.fp.GetName();
    // Many more than the table's first size, all found again.
    for (int i = 0; i < 5000; ++i)
        loaded.AddContent(make(200 + i, i, i, "x"));
    int nFound = 0;
    for (int i = 0; i < 5000; ++i)
        nFound += loaded.MayBeStored(make(200 + i, i, i, "y")) ? 1 : 0;
    EXPECT_EQ(nFound, 5000);
    loaded.LoseContents();
    EXPECT_TRUE(loaded.MayBeStored(make(101, 1, 1, "a")));
}
