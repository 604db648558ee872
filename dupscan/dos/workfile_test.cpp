// Tests of the work files: where they lie, that listings leave them out
// under any name, and that their removal deletes only the file they hold.
#include "dupscan/dos/treefixture_test.h"

#include <set>

namespace {

using namespace dos;

const char IDENT[] = "TEST";

class workfile : public dostree {
protected:
    // Names a listing of the DOS pattern gives.
    std::set<std::string> listing(const char* pattern) {
        std::set<std::string> names;
        ffblk f;
        for (int r = findfirst(pattern, &f, FA_DIREC | FA_HIDDEN); r == 0; r = findnext(&f))
            names.insert(f.ff_name);
        return names;
    }
};

// A bare name lies in the current directory, or in the host working
// directory when no drive holds it; other names are DOS paths.
TEST_F(workfile, WhereTheFileLies) {
    mkdir("d");
    mkdir("out");
    struct {
        const char* drives;
        const char* cwd;  // below root
        const char* name; // work file name
        const char* file; // where it lands, below root
    } cases[] = {
        {"C=$R", "d", "W.$$$", "d/W.$$$"},
        {"C=$R/d", "out", "W.$$$", "out/W.$$$"},
        {"C=$R/d", "out", "C:\\W.$$$", "d/W.$$$"},
        {"C=$R/d", "out", "C:W.$$$", "d/W.$$$"},
    };
    for (auto& c : cases) {
        std::string drives = c.drives;
        drives.replace(drives.find("$R"), 2, root);
        map(drives, at(c.cwd));
        std::string hp;
        ASSERT_EQ(workpath(c.name, hp), 0) << c.name;
        EXPECT_EQ(hp, at(c.file)) << c.name;
        int fd = workopen(c.name, IDENT, sizeof IDENT);
        ASSERT_GE(fd, 0) << c.name;
        EXPECT_TRUE(exists(c.file)) << c.name;
        EXPECT_GT(workfree(c.name), 0u) << c.name;
        EXPECT_EQ(workclose(fd), 0);
        EXPECT_FALSE(exists(c.file)) << c.name;
    }
}

// A working directory that the host cannot name (deleted, or deeper than
// a path can be), which no drive holds then: the work file is
// named relative to it and lies there, never at the host's root.
TEST_F(workfile, WorkingDirectoryWithoutAPath) {
    mkdir("d");
    mkdir("out");
    for (const std::string& drives : {"C=" + at("d"), std::string("C=/")}) {
        map(drives, at("out"));
        host().getcwd = [](char*, size_t) -> char* {
            errno = ERANGE;
            return nullptr;
        };
        dos::reset();
        std::string hp;
        ASSERT_EQ(workpath("W.$$$", hp), 0) << drives;
        EXPECT_EQ(hp, "W.$$$") << drives;
        int fd = workopen("W.$$$", IDENT, sizeof IDENT);
        ASSERT_GE(fd, 0) << drives;
        EXPECT_TRUE(exists("out/W.$$$")) << drives;
        EXPECT_GT(workfree("W.$$$"), 0u) << drives;
        EXPECT_EQ(workclose(fd), 0);
        EXPECT_FALSE(exists("out/W.$$$")) << drives;
        EXPECT_EQ(getdisk(), 2) << drives; // drive C is current, at its root
    }
}

// While it is open, no listing shows the work file, neither by its own name
// nor through a hard link; afterwards the link is an ordinary file again.
TEST_F(workfile, ListingsLeaveItOut) {
    mkfile("other", "x");
    int fd = workopen("W.$$$", IDENT, sizeof IDENT);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(link(at("W.$$$").c_str(), at("alias").c_str()), 0);
    EXPECT_EQ(listing("C:\\*.*"), std::set<std::string>{"other"});
    EXPECT_TRUE(listing("C:\\W.$$$").empty());
    EXPECT_TRUE(listing("C:\\ALIAS").empty());
    EXPECT_EQ(workclose(fd), 0);
    EXPECT_EQ(listing("C:\\*.*"), (std::set<std::string>{"alias", "other"}));
}

// A name that leads to another file by the time the work file goes is not
// deleted; the registry forgets the file all the same.
TEST_F(workfile, RemovalDeletesOnlyTheFileItHolds) {
    int fd = workopen("W.$$$", IDENT, sizeof IDENT);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(rename(at("W.$$$").c_str(), at("moved").c_str()), 0);
    mkfile("W.$$$", "someone else's");
    EXPECT_EQ(workclose(fd), 0);
    EXPECT_TRUE(exists("W.$$$"));
    EXPECT_TRUE(exists("moved"));
    cleanup_run();
    EXPECT_TRUE(exists("W.$$$"));
}

// The registry's removal at an abrupt end (a signal, an abort) deletes
// the name of an open work file only while it leads to that file.
TEST_F(workfile, AbruptEndDeletesOnlyTheFileItHolds) {
    for (bool swapped : {false, true}) {
        int fd = workopen("W.$$$", IDENT, sizeof IDENT);
        ASSERT_GE(fd, 0);
        if (swapped) {
            ASSERT_EQ(::unlink(at("W.$$$").c_str()), 0);
            mkfile("W.$$$", "someone else's");
        }
        cleanup_run();
        EXPECT_EQ(exists("W.$$$"), swapped) << swapped;
        workclose(fd);
        std::remove(at("W.$$$").c_str());
    }
}

// What an existing name holds decides whether it is taken over.
TEST_F(workfile, ExistingNames) {
    struct {
        const char* what;
        int failure; // 0: taken over
    } cases[] = {
        {"directory", EEXIST},
        {"symbolic link", EEXIST},
        {"foreign file", EEXIST},
        {"own kind", 0},
        {"empty file with a second name", EEXIST},
        {"own kind with a second name", EEXIST},
    };
    mkfile("target", "keep");
    for (auto& c : cases) {
        std::string w = c.what;
        if (w == "directory") {
            mkdir("W.$$$");
        } else if (w == "symbolic link") {
            ASSERT_EQ(symlink(at("target").c_str(), at("W.$$$").c_str()), 0);
        } else if (w == "empty file with a second name") {
            mkfile("W.$$$", "");
        } else {
            mkfile("W.$$$",
                   w.rfind("own kind", 0) == 0 ? std::string(IDENT, sizeof IDENT) + "old" : "data");
        }
        const bool linked = w.find("second name") != std::string::npos;
        if (linked) {
            ASSERT_EQ(link(at("W.$$$").c_str(), at("second").c_str()), 0);
        }
        const std::string before = linked ? content("second") : "";
        int fd = workopen("W.$$$", IDENT, sizeof IDENT);
        if (c.failure == 0) {
            EXPECT_GE(fd, 0) << c.what;
            EXPECT_EQ(filelength(fd), 0) << c.what;
            workclose(fd);
        } else {
            EXPECT_EQ(fd, -1) << c.what;
            EXPECT_EQ(lasterror(), c.failure) << c.what;
            EXPECT_TRUE(exists("W.$$$")) << c.what;
        }
        if (linked) {
            EXPECT_EQ(content("second"), before) << c.what;
            ::unlink(at("second").c_str());
        }
        if (w == "directory")
            rmdir(at("W.$$$").c_str());
        else
            ::unlink(at("W.$$$").c_str());
    }
}

} // namespace
