// CNewDatabaseFile: temporary file, sync, rename, sync of the folder.
//
// Publishing where no file is uses renameat2 with RENAME_NOREPLACE, or a
// hard link and an unlink where the file system has no such rename. The
// lock on a 0-byte file is flock, which is apart from the engine's POSIX
// locks; the 0-byte file is never a database this process holds open.
#include "memora/knowledge/newdatabasefile.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/removeonsignal.h"
#include "memora/knowledge/sidefiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const mode_t kNewFileMode = 0666; // before the umask, as the engine makes files
const int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
const int kNameAttempts = 100;          // unique names tried
const char kStemMark[] = ".new-";       // between the database's name and the unique part
const std::size_t kUniqueHexDigits = 8; // the random end of the unique part

// fsync of the file or folder at the path; 0 on success.
int SyncPath(const char* pszPath, int nFlags) {
    const CFileOps& ops = GetFileOps();
    int hFile = ops.openat(AT_FDCWD, pszPath, nFlags | O_CLOEXEC, 0);
    if (hFile < 0)
        return -1;
    int nRc = ops.fsync(hFile);
    ops.close(hFile);
    return nRc;
}

// Renames without replacing anything; -1 and EEXIST when a file is there.
int PublishAt(const char* pszFrom, const char* pszTo) {
    const CFileOps& ops = GetFileOps();
    if (ops.renameat2(AT_FDCWD, pszFrom, AT_FDCWD, pszTo, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (ops.link(pszFrom, pszTo) != 0) // no such rename here: link, then unlink
        return -1;
    ops.unlinkat(AT_FDCWD, pszFrom, 0);
    return 0;
}

std::string FolderOf(const std::string& strPath) {
    size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos)
        return ".";
    return nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

std::string NameOf(const std::string& strPath) {
    size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

} // namespace

CNewDatabaseFile::CNewDatabaseFile(const std::string& strPath, bool bEmpty)
    : m_strPath(strPath), m_bEmpty(bEmpty), m_nDevice(0), m_nInode(0), m_nMode(0),
      m_bRegistered(false) {}

CNewDatabaseFile::~CNewDatabaseFile() {
    RemoveTemporary();
}

// The 0-byte file to be replaced: its real path (a link to it stays a
// link), its identity and its rights.
bool CNewDatabaseFile::TakeEmptyFile() {
    char szReal[PATH_MAX];
    struct stat st;
    if (!GetFileOps().realpath(m_strPath.c_str(), szReal) || GetFileOps().stat(szReal, &st) != 0 ||
        !S_ISREG(st.st_mode) || st.st_size != 0)
        return false;
    m_strPath = szReal;
    m_nDevice = st.st_dev;
    m_nInode = st.st_ino;
    m_nMode = st.st_mode & 07777;
    return true;
}

bool CNewDatabaseFile::Begin() {
    if (m_bEmpty && !TakeEmptyFile())
        return false;
    const std::string strStem = FolderOf(m_strPath) + "/." + NameOf(m_strPath) + kStemMark;
    std::random_device random;
    for (int i = 0; i < kNameAttempts; ++i) {
        char szUnique[32];
        std::snprintf(szUnique, sizeof szUnique, "%d-%08x", int(::getpid()), unsigned(random()));
        std::string strTemporary = strStem + szUnique;
        // Registered before it exists, so that a signal at any moment from
        // its first byte on removes it with whatever the engine made beside.
        const bool bRegistered = CRemoveOnSignal::Register(strTemporary);
        int hFile =
            GetFileOps().openat(AT_FDCWD, strTemporary.c_str(), kNewFileFlags, kNewFileMode);
        if (hFile < 0) {
            const int nError = errno;
            if (bRegistered)
                CRemoveOnSignal::Unregister(strTemporary);
            errno = nError;
            if (nError == EEXIST)
                continue;
            return false;
        }
        m_bRegistered = bRegistered;
        m_strTemporary = strTemporary;
        bool bRights = !m_bEmpty || GetFileOps().fchmod(hFile, m_nMode) == 0;
        GetFileOps().close(hFile);
        return bRights;
    }
    return false;
}

CNewDatabaseFile::Outcome CNewDatabaseFile::Publish() {
    if (m_strTemporary.empty() || SyncPath(m_strTemporary.c_str(), O_RDONLY) != 0)
        return Failed;
    Outcome outcome;
    if (m_bEmpty) {
        outcome = ReplaceEmptyFile();
    } else if (PublishAt(m_strTemporary.c_str(), m_strPath.c_str()) == 0) {
        outcome = Published;
    } else {
        outcome = errno == EEXIST ? Taken : Failed;
    }
    if (outcome != Published)
        return outcome;
    Unregister();
    m_strTemporary.clear();
    // The rename is made durable; a failure here loses nothing already there.
    SyncPath(FolderOf(m_strPath).c_str(), O_RDONLY | O_DIRECTORY);
    return Published;
}

// Under a lock on the empty file: still the same, still empty, then replace.
CNewDatabaseFile::Outcome CNewDatabaseFile::ReplaceEmptyFile() {
    const CFileOps& ops = GetFileOps();
    int hEmpty =
        ops.openat(AT_FDCWD, m_strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0);
    if (hEmpty < 0)
        return errno == ENOENT ? Failed : Taken;
    Outcome outcome = Taken;
    struct stat held, now;
    if (ops.flock(hEmpty, LOCK_EX) == 0 && ops.fstat(hEmpty, &held) == 0 &&
        ops.stat(m_strPath.c_str(), &now) == 0 && held.st_dev == m_nDevice &&
        held.st_ino == m_nInode && now.st_dev == m_nDevice && now.st_ino == m_nInode &&
        now.st_size == 0) {
        outcome =
            ops.renameat2(AT_FDCWD, m_strTemporary.c_str(), AT_FDCWD, m_strPath.c_str(), 0) == 0
                ? Published
                : Failed;
    }
    ops.close(hEmpty); // drops the lock
    return outcome;
}

void CNewDatabaseFile::RemoveTemporary() {
    if (m_strTemporary.empty())
        return;
    GetFileOps().unlinkat(AT_FDCWD, m_strTemporary.c_str(), 0);
    for (const char* pszSuffix : kSideFileSuffixes)
        GetFileOps().unlinkat(AT_FDCWD, (m_strTemporary + pszSuffix).c_str(), 0);
    Unregister();
    m_strTemporary.clear();
}

void CNewDatabaseFile::Unregister() {
    if (m_bRegistered)
        CRemoveOnSignal::Unregister(m_strTemporary);
    m_bRegistered = false;
}

// "." NAME ".new-" PID "-" 8 hex digits, and maybe a side file's suffix.
bool CNewDatabaseFile::IsCreationName(const std::string& strName) {
    std::string_view name(strName);
    for (const char* pszSuffix : kSideFileSuffixes) {
        const std::string_view suffix(pszSuffix);
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
            name.remove_suffix(suffix.size());
            break;
        }
    }
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    if (name.size() < kUniqueHexDigits + 1 ||
        !std::all_of(name.end() - kUniqueHexDigits, name.end(), isHex))
        return false;
    name.remove_suffix(kUniqueHexDigits);
    if (name.back() != '-')
        return false;
    name.remove_suffix(1);
    std::size_t nDigits = 0;
    while (nDigits < name.size() && isDigit(name[name.size() - 1 - nDigits]))
        ++nDigits;
    if (nDigits == 0)
        return false;
    name.remove_suffix(nDigits);
    const std::string_view mark(kStemMark);
    return name.size() > mark.size() + 1 && name.front() == '.' &&
           name.substr(name.size() - mark.size()) == mark;
}
