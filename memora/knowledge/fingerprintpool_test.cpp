// Tests of CFingerprintPool: results in the order the files were queued,
// whatever the number of workers; dropping the queue.
#include "memora/knowledge/fingerprintpool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memora/knowledge/scratchdir_test.h"

namespace {

// What a fingerprint holds, as one comparable text.
std::string Describe(const CFileFingerprint& fp) {
    // Leaves out whether the fingerprint is valid; the ordering test checks that separately.
    std::string text = std::to_string(fp.GetSize());
    for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
        text += ' ' + std::to_string(fp.GetChecksums()[i]);
    return text;
}

// The reference value, computed on the calling thread without a pool.
std::string Alone(const std::string& path) {
    CFileFingerprint fp;
    fp.ComputeFromPath(path.c_str());
    return Describe(fp);
}

} // namespace

TEST(FingerprintPool, HandsBackEveryFileInTheOrderItWasQueued) {
    CScratchDir dir;
    std::vector<std::string> paths;
    // Long files early, so later short ones are done first; a missing file
    // and an empty one among them.
    for (int i = 0; i < 60; ++i) {
        std::string name = "f" + std::to_string(i);
        if (i == 7)
            paths.push_back(dir.Path("missing"));
        else if (i == 9)
            paths.push_back(dir.File(name, ""));
        else
            paths.push_back(dir.File(name, PatternBytes(i < 4 ? 3000000 : 100 + i * 37, i)));
    }
    for (int workers : {1, 2, 7}) {
        CFingerprintPool pool(workers);
        for (const std::string& path : paths)
            pool.Submit(path);
        // Finished files still count as pending until they are taken, so this holds however far
        // the workers have got.
        EXPECT_EQ(pool.Pending(), paths.size());
        for (const std::string& path : paths) {
            CFileFingerprint fp = pool.TakeOldest();
            EXPECT_EQ(Describe(fp), Alone(path)) << workers << " workers, " << path;
            // The missing file and the empty one both give an invalid fingerprint, yet each must
            // come back in its own place.
            EXPECT_EQ(fp.IsValid(), path != paths[7] && path != paths[9]);
        }
        EXPECT_EQ(pool.Pending(), 0u);
    }
}

TEST(FingerprintPool, ClearDropsWhatIsQueuedAndTheNextFilesComeBackRight) {
    CScratchDir dir;
    std::string big = dir.File("big", PatternBytes(2000000, 3));
    std::string small = dir.File("small", "small file");
    CFingerprintPool pool(3);
    // Far more files than the three workers can hold, so Clear meets both files in work and files
    // still waiting. The small file must then come back first, with no late result of a big one in
    // its place.
    for (int i = 0; i < 40; ++i)
        pool.Submit(big);
    pool.Clear();
    EXPECT_EQ(pool.Pending(), 0u);
    pool.Submit(small);
    EXPECT_EQ(Describe(pool.TakeOldest()), Alone(small));
    for (int i = 0; i < 40; ++i)
        pool.Submit(big); // left queued: the destructor must still end
}
