// Tests of the freedesktop Trash: which trash a file goes to, its info
// file, and names taken already.
#include "memora/knowledge/trashcan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "memora/knowledge/datahome_test.h"
#include "memora/knowledge/scratchdir_test.h"
#include "memora/knowledge/testmounts_test.h"

namespace {

// Moves the file at strPath to the Trash through its open folder.
bool Trash(const std::string& strPath) {
    const size_t nSlash = strPath.rfind('/');
    const int hDir = ::open(strPath.substr(0, nSlash).c_str(), O_PATH | O_DIRECTORY);
    const bool bMoved = hDir >= 0 && MoveToTrash(hDir, strPath.substr(nSlash + 1), strPath);
    if (hDir >= 0)
        ::close(hDir);
    return bMoved;
}

std::string InfoPath(const std::string& strInfo) {
    const size_t nStart = strInfo.find("\nPath=");
    if (nStart == std::string::npos)
        return std::string();
    const size_t nEnd = strInfo.find('\n', nStart + 1);
    return strInfo.substr(nStart + 6, nEnd - nStart - 6);
}

} // namespace

TEST(TrashCan, HomeTrashTakesFilesOfItsFileSystemUnderFreeNames) {
    CScratchDir dir;
    CDataHome home(dir.Path("data"));
    const std::string first = dir.File("a/same name", "first");
    ASSERT_TRUE(Trash(first));
    const std::string second = dir.File("b/same name", "second");
    ASSERT_TRUE(Trash(second));
    EXPECT_EQ(CScratchDir::Read(dir.Path("data/Trash/files/same name")), "first");
    EXPECT_EQ(CScratchDir::Read(dir.Path("data/Trash/files/same name.2")), "second");
    const std::string strInfo =
        CScratchDir::Read(dir.Path("data/Trash/info/same name.2.trashinfo"));
    EXPECT_EQ(strInfo.rfind("[Trash Info]\n", 0), 0u);
    EXPECT_EQ(InfoPath(strInfo), dir.Path("b/same%20name"));
    EXPECT_NE(strInfo.find("\nDeletionDate=2"), std::string::npos) << strInfo;
    struct stat st;
    ASSERT_EQ(::stat(dir.Path("data/Trash").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A file on another file system goes to that volume's own trash, with its
// path relative to the volume's top; an administrator's sticky .Trash is
// taken first.
TEST(TrashCan, FileOfAnotherVolumeGoesToThatVolumesTrash) {
    struct Case {
        const char* name;
        bool bSharedTrash; // the volume has a sticky .Trash
        std::string trash; // under the volume
    } cases[] = {
        {"no .Trash on the volume", false, ".Trash-" + std::to_string(::geteuid())},
        {"a sticky .Trash", true, ".Trash/" + std::to_string(::geteuid())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        CDataHome home(dir.Path("data"));
        CTestMounts mounts;
        const std::string strRefused = mounts.Tmpfs(dir.Path("vol"));
        if (!strRefused.empty())
            GTEST_SKIP() << strRefused;
        if (c.bSharedTrash) {
            ASSERT_EQ(::mkdir(dir.Path("vol/.Trash").c_str(), 0777), 0);
            ASSERT_EQ(::chmod(dir.Path("vol/.Trash").c_str(), 01777), 0);
        }
        const std::string path = dir.File("vol/sub/x", "on the volume");
        ASSERT_TRUE(Trash(path));
        EXPECT_EQ(CScratchDir::Read(dir.Path("vol/" + c.trash + "/files/x")), "on the volume");
        EXPECT_EQ(InfoPath(CScratchDir::Read(dir.Path("vol/" + c.trash + "/info/x.trashinfo"))),
                  "sub/x");
    }
}

TEST(TrashCan, FileStaysWhereNoTrashCanTakeIt) {
    CScratchDir dir;
    CDataHome home(dir.Path("data"));
    CTestMounts mounts;
    const std::string strRefused = mounts.Tmpfs(dir.Path("vol"));
    if (!strRefused.empty())
        GTEST_SKIP() << strRefused;
    const std::string path = dir.File("vol/x", "stays");
    // Something that is no trash folder stands where the volume's trash goes.
    dir.File("vol/.Trash-" + std::to_string(::geteuid()), "a file");
    EXPECT_FALSE(Trash(path));
    EXPECT_EQ(CScratchDir::Read(path), "stays");
}
