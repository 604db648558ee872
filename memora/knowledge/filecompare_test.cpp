// Tests of FilesEqual (contents, lengths, the 100-byte fall-back) and of
// IsSameFile (spellings, links, missing files).
#include "memora/knowledge/filecompare.h"

#include <gtest/gtest.h>

#include <vector>

#include "memora/knowledge/fileops.h"
#include "memora/knowledge/treefixture_test.h"

namespace {

// File operations whose buffer allocation can fail; records read sizes.
class CStarvedOps {
public:
    // The lambdas capture nothing, so the switch and the record they use are static members. Each
    // construction sets both anew, so a test reads only the sizes asked for since its latest
    // CStarvedOps.
    explicit CStarvedOps(bool failAllocate) {
        s_failAllocate = failAllocate;
        s_reads.clear();
        m_ops = DefaultFileOps();
        m_ops.allocate = [](size_t n) {
            return s_failAllocate ? nullptr : DefaultFileOps().allocate(n);
        };
        m_ops.read = [](int h, void* buf, size_t n) {
            s_reads.push_back(n);
            return DefaultFileOps().read(h, buf, n);
        };
        SetFileOps(&m_ops);
    }
    ~CStarvedOps() { SetFileOps(nullptr); }

    static inline bool s_failAllocate = false;
    static inline std::vector<size_t> s_reads; // sizes asked of every read

private:
    CFileOps m_ops;
};

// A byte depends only on its position, so Bytes(100) is a prefix of Bytes(200). The pattern
// repeats after 256 positions. A flip below n changes one bit there; the default npos is never
// below n and changes nothing.
std::string Bytes(std::size_t n, std::size_t flip = std::string::npos) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + 3);
    if (flip < n)
        s[flip] ^= 0x01;
    return s;
}

} // namespace

TEST(FilesEqual, ComparesTheFirstFilesWholeLength) {
    CTreeFixture tree;
    // 70000 bytes are two blocks of 32000 and one of 6000, so a flip at 69999 is found only in the
    // last block. With 40000 against 39999 bytes, the second block asks for 8000, gets 7999 from
    // the second file and then nothing, which ends the comparison as unequal.
    struct Case {
        const char* name;
        std::string first, second;
        bool equal;
    } cases[] = {
        {"small equal", "abc", "abc", true},
        {"several blocks equal", Bytes(70000), Bytes(70000), true},
        {"last byte differs", Bytes(70000), Bytes(70000, 69999), false},
        {"first byte differs", Bytes(70000), Bytes(70000, 0), false},
        {"second shorter", Bytes(40000), Bytes(39999), false},
        {"second longer, prefix equal", Bytes(100), Bytes(200), true},
        {"empty first", "", "anything", true},
    };
    for (bool starved : {false, true}) {
        CStarvedOps ops(starved);
        for (const Case& c : cases) {
            std::string a = tree.File("a", c.first), b = tree.File("b", c.second);
            EXPECT_EQ(FilesEqual(a, b), c.equal) << c.name << (starved ? " (100-byte blocks)" : "");
        }
    }
}

TEST(FilesEqual, ReadsInBlocksOfTheBufferSize) {
    CTreeFixture tree;
    // 64050 leaves 50 over for both block sizes: 2 * 32000 + 50 and 640 * 100 + 50.
    std::string a = tree.File("a", Bytes(64050)), b = tree.File("b", Bytes(64050));
    struct Case {
        bool starved;
        std::size_t block;
    } cases[] = {{false, 32000}, {true, 100}};
    for (const Case& c : cases) {
        CStarvedOps ops(c.starved);
        // The comparison stops at the first difference, so only a true result shows that the
        // 50-byte tail was read and is the last size recorded.
        ASSERT_TRUE(FilesEqual(a, b));
        ASSERT_FALSE(CStarvedOps::s_reads.empty());
        EXPECT_EQ(CStarvedOps::s_reads.front(), c.block);
        EXPECT_EQ(CStarvedOps::s_reads.back(), 64050 % c.block);
    }
}

TEST(FilesEqual, FalseWhenEitherFileCannotBeOpened) {
    CTreeFixture tree;
    std::string a = tree.File("a", "same"), dir = tree.Dir("d");
    EXPECT_FALSE(FilesEqual(tree.Path("missing"), a));
    EXPECT_FALSE(FilesEqual(a, tree.Path("missing")));
    // The first file has 4 bytes to compare, so a directory gives false whether its open is
    // refused or its first read fails.
    EXPECT_FALSE(FilesEqual(a, dir));
}

TEST(IsSameFile, FollowsTheFileNotTheSpelling) {
    CTreeFixture tree;
    std::string a = tree.File("d/a", "same"), b = tree.File("d/b", "same");
    tree.Link(tree.Path("d"), "link");
    std::filesystem::create_hard_link(a, tree.Path("hard"));
    // The hard link shares a's inode, while b has equal contents but its own. For missing files
    // only the text decides, so "gone" and "./gone" differ.
    struct Case {
        std::string p1, p2;
        bool same;
    } cases[] = {
        {a, a, true},
        {a, tree.Path("d/./a"), true},
        {a, tree.Root() + "//d//a", true},
        {a, tree.Path("link/a"), true},
        {a, tree.Path("hard"), true},
        {a, b, false},
        {tree.Path("gone"), tree.Path("gone"), true},
        {tree.Path("gone"), tree.Path("./gone"), false},
        {tree.Path("gone"), a, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSameFile(c.p1, c.p2), c.same) << c.p1 << " vs " << c.p2;
}
