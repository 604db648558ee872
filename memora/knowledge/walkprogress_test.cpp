// Tests of CWalkProgress: the line before and after the totals are known,
// the rates, and at most ten lines a second.
#include "memora/knowledge/walkprogress.h"

#include <gtest/gtest.h>

#include <vector>

TEST(WalkProgress, LineShowsDoneTotalsAndRates) {
    struct Case {
        uint64_t files;     // files done, each of bytesEach
        uint64_t bytesEach; // bytes per file
        bool totals;        // totals known: 200,000 files, 781,300,000 bytes
        double seconds;     // since the start
        const char* line;   // expected
    } cases[] = {
        {0, 0, false, 0.0, "0 files, 0.0 MB"},
        {1234, 1000, false, 0.05, "1,234 files, 1.2 MB"},
        {1234, 1000, false, 2.0, "1,234 files, 1.2 MB, 617 files/s, 0.6 MB/s"},
        {12345, 4000, true, 1.0,
         "12,345 of 200,000 files, 49.4 of 781.3 MB, 12,345 files/s, 49.4 MB/s, 0:15 left"},
        {100, 10000, true, 50.0,
         "100 of 200,000 files, 1.0 of 781.3 MB, 2 files/s, 0.0 MB/s, 10:50:15 left"},
        {100000, 0, true, 5.0, // no byte done yet: by the files
         "100,000 of 200,000 files, 0.0 of 781.3 MB, 20,000 files/s, 0.0 MB/s, 0:05 left"},
        {1000, 1000, true, 0.05, "1,000 of 200,000 files, 1.0 of 781.3 MB"},
        {1000000, 0, true, 4.0,
         "1,000,000 of 200,000 files, 0.0 of 781.3 MB, 250,000 files/s, 0.0 MB/s"},
    };
    for (const Case& c : cases) {
        CWalkProgress progress(100.0);
        for (uint64_t i = 0; i < c.files; ++i)
            progress.Done(c.bytesEach);
        if (c.totals)
            progress.SetTotals(200000, 781300000);
        EXPECT_EQ(progress.Line(100.0 + c.seconds), c.line);
        EXPECT_EQ(progress.GetFiles(), c.files);
        EXPECT_EQ(progress.GetBytes(), c.files * c.bytesEach);
    }
}

TEST(WalkProgress, AtMostTenLinesASecond) {
    CWalkProgress progress(0.0);
    std::vector<double> shown;
    for (int i = 0; i <= 2000; ++i) { // every millisecond for two seconds
        const double now = i / 1000.0;
        if (progress.Due(now))
            shown.push_back(now);
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0.0); // the first line at once
    EXPECT_LE(shown.size(), 21u);  // never more than ten a second
    EXPECT_GE(shown.size(), 19u);  // and about that many while files keep coming
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i] - shown[i - 1], 0.1 - 1e-9);
    EXPECT_FALSE(progress.Due(2.0)); // asked again at the same moment
    EXPECT_TRUE(progress.Due(5.0));  // after a pause, at once
}

// A walk that starts later than its figures were made: the rate and the
// time left count from the restart, and the totals stay.
TEST(WalkProgress, RestartKeepsTheTotalsAndCountsTheTimeAfresh) {
    CWalkProgress progress(0.0);
    progress.SetTotals(10, 10000);
    progress.Done(500);
    progress.Restart(100.0);
    EXPECT_TRUE(progress.Due(100.0));
    for (int i = 0; i < 5; ++i)
        progress.Done(1000);
    EXPECT_EQ(progress.Line(101.0), "5 of 10 files, 0.0 of 0.0 MB, 5 files/s, 0.0 MB/s, 0:01 left");
}
