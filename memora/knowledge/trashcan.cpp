// MoveToTrash: finding the trash folder, the info file, the rename.
#include "memora/knowledge/trashcan.h"
#include "memora/knowledge/fileops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const mode_t kTrashMode = 0700;  // trash folders made here are the user's alone
const int kMaxNameTries = 10000; // NAME, NAME.2, ... tried in one trash

// Makes the folder (not its parents) unless it is there; false when it is
// not a folder of this user afterwards (a link or another's folder is no trash).
bool OwnFolder(const std::string& strPath) {
    if (GetFileOps().mkdir(strPath.c_str(), kTrashMode) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (GetFileOps().lstat(strPath.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EPERM;
        return false;
    }
    return true;
}

// Makes strPath and its missing parents.
bool MakeFolders(const std::string& strPath) {
    for (std::size_t nSlash = strPath.find('/', 1); nSlash != std::string::npos;
         nSlash = strPath.find('/', nSlash + 1)) {
        const std::string strParent = strPath.substr(0, nSlash);
        if (GetFileOps().mkdir(strParent.c_str(), kTrashMode) != 0 && errno != EEXIST)
            return false;
    }
    return OwnFolder(strPath);
}

std::string HomeTrash() {
    const char* pszData = std::getenv("XDG_DATA_HOME");
    if (pszData && *pszData == '/')
        return std::string(pszData) + "/Trash";
    const char* pszHome = std::getenv("HOME");
    return pszHome && *pszHome ? std::string(pszHome) + "/.local/share/Trash" : std::string();
}

// The folder that the mount of device nDevice begins at, going up from strPath.
std::string TopDirectory(const std::string& strPath, dev_t nDevice) {
    std::string strTop = strPath;
    while (strTop.size() > 1) {
        const std::size_t nSlash = strTop.rfind('/');
        const std::string strParent = nSlash == 0 ? "/" : strTop.substr(0, nSlash);
        struct stat st;
        if (GetFileOps().stat(strParent.c_str(), &st) != 0 || st.st_dev != nDevice)
            break;
        strTop = strParent;
    }
    return strTop;
}

// A trash folder and what an info file records: the path, absolute in the
// home trash, relative to the top folder in a volume's own trash.
struct CTrash {
    std::string strFolder;
    std::string strRecordedPath;
};

bool ReadyTrash(const std::string& strFolder) {
    return OwnFolder(strFolder) && OwnFolder(strFolder + "/files") &&
           OwnFolder(strFolder + "/info");
}

bool FindTrash(const std::string& strPath, dev_t nDevice, CTrash& trash) {
    const std::string strHome = HomeTrash();
    struct stat st;
    if (!strHome.empty() && MakeFolders(strHome) && GetFileOps().stat(strHome.c_str(), &st) == 0 &&
        st.st_dev == nDevice) {
        trash = {strHome, strPath};
        return ReadyTrash(strHome);
    }
    const std::string strTop = TopDirectory(strPath, nDevice);
    const std::string strRelative =
        strPath.substr(strTop.size() == 1 ? 1 : strTop.size() + 1); // after "TOP/"
    const std::string strUid = std::to_string(::geteuid());
    const std::string strShared = (strTop == "/" ? "" : strTop) + "/.Trash";
    if (GetFileOps().lstat(strShared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX) && ReadyTrash(strShared + "/" + strUid)) {
        trash = {strShared + "/" + strUid, strRelative};
        return true;
    }
    trash = {strShared + "-" + strUid, strRelative};
    return ReadyTrash(trash.strFolder);
}

// The path as the info file holds it: URI escapes for all but the
// unreserved characters and '/'.
std::string Escaped(const std::string& strPath) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string strOut;
    for (unsigned char c : strPath) {
        const bool bPlain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                            c == '~' || c == '/';
        if (bPlain) {
            strOut += char(c);
        } else {
            strOut += '%';
            strOut += kHex[c >> 4];
            strOut += kHex[c & 0xF];
        }
    }
    return strOut;
}

std::string DeletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char szDate[32];
    std::strftime(szDate, sizeof szDate, "%Y-%m-%dT%H:%M:%S", &local);
    return szDate;
}

// Writes info/NAME.trashinfo under a name no other trashed file has taken
// (made with O_EXCL, so two runs never share one); strName is then the
// name the file takes in files/.
bool WriteInfo(const CTrash& trash, std::string& strName) {
    const std::string strText = "[Trash Info]\nPath=" + Escaped(trash.strRecordedPath) +
                                "\nDeletionDate=" + DeletionDate() + "\n";
    const std::string strBase = strName;
    for (int nTry = 1; nTry <= kMaxNameTries; ++nTry) {
        strName = nTry == 1 ? strBase : strBase + "." + std::to_string(nTry);
        struct stat st;
        if (GetFileOps().lstat((trash.strFolder + "/files/" + strName).c_str(), &st) == 0)
            continue;
        const std::string strInfo = trash.strFolder + "/info/" + strName + ".trashinfo";
        const int hInfo = GetFileOps().openat(
            AT_FDCWD, strInfo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (hInfo < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool bWritten =
            GetFileOps().write(hInfo, strText.data(), strText.size()) == int64_t(strText.size());
        if (GetFileOps().close(hInfo) != 0 || !bWritten) {
            GetFileOps().unlinkat(AT_FDCWD, strInfo.c_str(), 0);
            errno = errno != 0 ? errno : EIO;
            return false;
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

} // namespace

bool MoveToTrash(int hDir, const std::string& strName, const std::string& strPath) {
    struct stat st;
    if (GetFileOps().fstatat(hDir, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    CTrash trash;
    if (!FindTrash(strPath, st.st_dev, trash))
        return false;
    std::string strTrashed = strName;
    if (!WriteInfo(trash, strTrashed))
        return false;
    const std::string strTarget = trash.strFolder + "/files/" + strTrashed;
    if (GetFileOps().renameat2(hDir, strName.c_str(), AT_FDCWD, strTarget.c_str(), 0) == 0)
        return true;
    const int nError = errno;
    GetFileOps().unlinkat(AT_FDCWD,
                          (trash.strFolder + "/info/" + strTrashed + ".trashinfo").c_str(), 0);
    errno = nError;
    return false;
}
