// Tests of CTreeTally: the files and bytes a walk of the pattern meets,
// counted beside it; stopping it early.
#include "memora/knowledge/treetally.h"

#include <gtest/gtest.h>

#include "memora/knowledge/filewalker.h"
#include "memora/knowledge/treefixture_test.h"

namespace {

// The files and bytes a pattern walk hands to OnFile.
struct CCounter : CPatternWalker {
    using CPatternWalker::CPatternWalker;
    bool OnFile(const CFileFind& find) override {
        ++files;
        bytes += find.GetLength();
        return CPatternWalker::OnFile(find);
    }
    uint64_t files = 0;
    uint64_t bytes = 0;
};

} // namespace

TEST(TreeTally, CountsWhatTheWalkMeets) {
    CTreeFixture tree;
    tree.File("a", "12345");
    tree.File("b.txt", std::string(1000, 'b'));
    tree.File("sub/c.txt", "");
    tree.File("sub/deep/d.TXT", std::string(77, 'd'));
    tree.Link(tree.Path("a"), "link.txt"); // links are no files of a walk
    for (const char* mask : {"*.*", "*.txt"}) {
        CCounter walk(tree.Path(mask));
        walk.Run();
        CTreeTally tally(tree.Path(mask));
        tally.WaitDone();
        EXPECT_EQ(tally.GetFiles(), walk.files) << mask;
        EXPECT_EQ(tally.GetBytes(), walk.bytes) << mask;
    }
}

TEST(TreeTally, StopsWhenItsOwnerGoes) {
    CTreeFixture tree;
    for (int i = 0; i < 200; ++i)
        tree.File("d" + std::to_string(i % 20) + "/f" + std::to_string(i), "x");
    for (int i = 0; i < 20; ++i) {
        CTreeTally tally(tree.Path("*.*")); // destroyed at once, mid-count or not
    }
    CTreeTally tally(tree.Path("*.*"));
    tally.WaitDone();
    EXPECT_EQ(tally.GetFiles(), 200u);
}
