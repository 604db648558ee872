// Tests of memora-cli over directory trees: add and check with the workers,
// compare and dups on a temporary database.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include "memora/knowledge/treefixture_test.h"

namespace {

struct CRun {
    std::string out; // standard output
    int exit;        // exit code
};

// Runs memora-cli with the arguments (already quoted for the shell), with
// TMPDIR set to tmpdir and standard error discarded.
CRun RunCli(const std::string& args, const std::string& tmpdir) {
    // The assignment before the program name sets TMPDIR for this one command only. The single
    // quotes keep spaces and shell characters literal, so neither tmpdir nor the program path may
    // contain a single quote.
    std::string command = "TMPDIR='" + tmpdir + "' '" MEMORA_CLI_PATH "' " + args + " 2>/dev/null";
    // The exit code stays -1 when the pipe can't be opened, which matches none of the codes 0, 1
    // and 2 the tests expect.
    CRun run{"", -1};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 4096> buffer;
    std::size_t n;
    // Reads to end of file before pclose, so a long output can't fill the pipe and block the
    // child.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), n);
    int status = pclose(pipe);
    // pclose returns a wait status, not an exit code; a child ended by a signal yields -1.
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Holds only for paths without a single quote.
std::string Quote(const std::string& path) {
    return "'" + path + "'";
}

// Looks at the direct entries of dir only, which must exist: the iterator throws otherwise.
bool HasTemporaryDatabase(const std::string& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind("kn", 0) == 0)
            return true;
    return false;
}

} // namespace

TEST(CliTrees, DupsPairsLaterIdenticalFilesWithTheFirst) {
    CTreeFixture tree;
    std::string tmp = tree.Dir("tmp");
    std::string a = tree.File("d/a", "same"), b = tree.File("d/b", "same");
    std::string c = tree.File("d/sub/c", "same");
    tree.File("d/other", "different");
    CRun run = RunCli("dups " + Quote(tree.Path("d")), tmp);
    EXPECT_EQ(run.exit, 0);
    // Three equal files give two pairs, both led by a; b and c are not paired with each other.
    EXPECT_EQ(run.out, a + "\t" + b + "\n" + a + "\t" + c + "\n");
    EXPECT_FALSE(HasTemporaryDatabase(tmp));
}

TEST(CliTrees, CompareDirectoriesPrintsCrossPairs) {
    CTreeFixture tree;
    std::string tmp = tree.Dir("tmp");
    std::string x = tree.File("one/x", "shared"), y = tree.File("two/y", "shared");
    tree.File("one/only", "left alone");
    CRun run = RunCli("compare " + Quote(tree.Path("one")) + " " + Quote(tree.Path("two/")), tmp);
    EXPECT_EQ(run.exit, 0);
    // The trailing slash given for the second tree must not show up in the printed path.
    EXPECT_EQ(run.out, x + "\t" + y + "\n");
    EXPECT_EQ(
        RunCli("compare " + Quote(tree.Path("one")) + " " + Quote(tree.Path("none")), tmp).exit, 2);
    // Here the tree exists but TMPDIR names a missing directory, so the temporary database has no
    // place to go.
    EXPECT_EQ(RunCli("dups " + Quote(tree.Path("one")), tree.Path("missing")).exit, 2);
}

TEST(CliTrees, AddAndCheckWalkTrees) {
    CTreeFixture tree;
    std::string db = tree.Path("k.mdb");
    std::string known = tree.File("known/a", "content a");
    tree.File("known/deep/b", "content b");
    std::string copy = tree.File("probe/copy", "content b");
    std::string fresh = tree.File("probe/sub/fresh", "never added");
    EXPECT_EQ(RunCli("add " + Quote(db) + " " + Quote(tree.Path("known")), tree.Root()).exit, 0);
    CRun run = RunCli("check " + Quote(db) + " " + Quote(tree.Path("probe")) + " " + Quote(known),
                      tree.Root());
    // One unknown file, fresh, is enough for exit code 1, although the other two are known.
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "known: " + copy + "\nunknown: " + fresh + "\nknown: " + known + "\n");
}

TEST(CliTrees, EveryThreadCountGivesTheOutputOfOneThread) {
    CTreeFixture tree;
    std::string tmp = tree.Dir("tmp");
    // Content repeats every 55 files unless empty: 2 and 57, 3 and 58, 4 and 59 are equal pairs in
    // different folders. Multiples of 7 are empty.
    for (int i = 0; i < 60; ++i) { // copies across folders, empty files, one length often
        std::string content = i % 7 == 0 ? "" : std::string(64 + (i % 5), char('a' + i % 11));
        tree.File("t/d" + std::to_string(i % 4) + "/f" + std::to_string(i), content);
    }
    tree.File("t/d1/deep/er/x", "copy me");
    tree.File("t/y", "copy me");
    std::string probe = tree.File("p/q", "copy me");
    tree.File("p/r", "nowhere else");
    auto outputs = [&](int threads) {
        // The child started by popen inherits this variable.
        setenv("MEMORA_THREADS", std::to_string(threads).c_str(), 1);
        // A database per thread count, so that each add starts from an empty one.
        std::string db = tree.Path("k" + std::to_string(threads) + ".mdb");
        std::vector<std::string> out;
        out.push_back(RunCli("dups " + Quote(tree.Path("t")), tmp).out);
        out.push_back(
            RunCli("compare " + Quote(tree.Path("t")) + " " + Quote(tree.Path("p")), tmp).out);
        RunCli("add " + Quote(db) + " " + Quote(tree.Path("t")), tmp);
        out.push_back(RunCli("dump " + Quote(db), tmp).out);
        out.push_back(
            RunCli("check " + Quote(db) + " " + Quote(tree.Path("p")) + " " + Quote(tree.Path("t")),
                   tmp)
                .out);
        unsetenv("MEMORA_THREADS");
        return out;
    };
    std::vector<std::string> expected = outputs(1);
    // y leads although x lies in a subfolder: a folder's own files are walked before its
    // subfolders.
    EXPECT_NE(expected[0].find(tree.Path("t/y") + "\t" + tree.Path("t/d1/deep/er/x")),
              std::string::npos);
    EXPECT_EQ(expected[1], tree.Path("t/y") + "\t" + probe + "\n");
    // 2 and 5 lie on either side of kStoringThreadFrom, which is 4.
    for (int threads : {2, 5})
        EXPECT_EQ(outputs(threads), expected) << threads << " threads";
}
