// CFileFind: one directory's listing through POSIX opendir/readdir and
// fstatat without following links, sorted once when the search starts.
#include "memora/knowledge/filefind.h"

#include "memora/knowledge/asciicase.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/heldfiles.h"
#include "memora/knowledge/newdatabasefile.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool HasWildcards(const std::string& mask) {
    return mask.find_first_of("*?") != std::string::npos;
}

// Glob match of mask[m..] against name[n..], ASCII case ignored. A star
// remembers where it stood so that a failed try resumes one character on.
bool MatchFrom(const std::string& mask, const std::string& name) {
    std::size_t m = 0, n = 0;
    // npos means no star has been met yet, so a mismatch before the first star fails at once.
    std::size_t starMask = std::string::npos, starName = 0;
    while (n < name.size()) {
        // The star is tested before the literal comparison. Otherwise a '*' in the name would use
        // up the mask's star as a plain character, and mask "*" would refuse the name "*a".
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() &&
                   (mask[m] == '?' || FoldAscii(mask[m]) == FoldAscii(name[n]))) {
            ++m;
            ++n;
        } else if (starMask != std::string::npos) {
            // Only the latest star is retried, letting it swallow one more character each time.
            // Mask "*ab" on "aab": 'b' fails against the second 'a', so n goes back to 1 and "ab"
            // then matches to the end.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // The name is used up, and stars left in the mask match the empty run, so "a*" accepts "a".
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

// "." and ".." first, then byte-wise ascending.
int DotRank(const std::string& name) {
    if (name == ".")
        return 0;
    if (name == "..")
        return 1;
    return 2;
}

std::string CurrentDirectory() {
    std::string buffer(256, '\0');
    // ERANGE says the path did not fit, so the buffer doubles from 256 bytes until it does; other
    // errors fall back to the root directory.
    while (GetFileOps().getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return "/";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

// The directory part of pattern, absolute and ending with '/'.
std::string RootOf(const std::string& pattern) {
    std::size_t slash = pattern.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    if (dir.empty() || dir[0] != '/') {
        std::string cwd = CurrentDirectory();
        if (cwd.back() != '/')
            cwd += '/';
        dir = cwd + dir;
    }
    return dir;
}

int64_t Nanoseconds(const struct timespec& ts) {
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

bool MatchFileMask(const std::string& mask, const std::string& name) {
    if (mask.empty() || name.empty())
        return false;
    if (!HasWildcards(mask))
        return mask == name;
    // Needed apart from MatchFrom, which would demand a dot and refuse a name such as "Makefile".
    if (mask == "*.*")
        return true;
    return MatchFrom(mask, name);
}

CFileFind::CFileFind() : m_nNext(0), m_nError(0), m_bHeldTaken(false) {}

CFileFind::~CFileFind() {
    Close();
}

// Leaves m_nError alone, so that GetStatus still tells the reason after a failed FindFile has
// closed itself.
void CFileFind::Close() {
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_unlisted.clear();
    m_strRoot.clear();
    m_nNext = 0;
    m_held.clear();
    m_bHeldTaken = false;
}

bool CFileFind::FindFile(const std::string& pattern) {
    Close();
    m_nError = 0;
    if (pattern.empty())
        return false;
    m_strRoot = RootOf(pattern);
    std::string mask = pattern.substr(pattern.rfind('/') + 1); // npos + 1 == 0
    // The pattern ended with '/', so it names a directory but no entry in it.
    if (mask.empty())
        return false;
    bool found = HasWildcards(mask) ? ListDirectory(mask) : ListOneEntry(mask);
    if (!found) {
        std::vector<CUnlisted> unlisted = std::move(m_unlisted); // told even when nothing matched
        Close();
        m_unlisted = std::move(unlisted);
    }
    return found;
}

// A wildcard-free last part: look the one name up, without following links.
bool CFileFind::ListOneEntry(const std::string& name) {
    struct stat st;
    if (GetFileOps().fstatat(AT_FDCWD, (m_strRoot + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An absent name is an ordinary empty result, not an error; other errno values reach
        // GetStatus.
        if (errno != ENOENT && errno != ENOTDIR)
            m_nError = errno;
        return false;
    }
    // Because the lookup did not follow links, a symbolic link fails this test even when it points
    // to a regular file.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return false;
    bool dir = S_ISDIR(st.st_mode);
    m_entries.push_back({name, dir, dir ? 0 : static_cast<uint64_t>(st.st_size), st.st_dev,
                         st.st_ino, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)});
    return true;
}

bool CFileFind::ListDirectory(const std::string& mask) {
    DIR* dir = GetFileOps().opendir(m_strRoot.c_str());
    if (dir == nullptr) {
        m_nError = errno;
        return false;
    }
    // The descriptor belongs to dir and ends with closedir. Lookups relative to it stay in the
    // opened directory even if its path is renamed meanwhile.
    int fd = dirfd(dir);
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each round because the calls further down may have set it.
        errno = 0;
        const dirent* entry = GetFileOps().readdir(dir);
        if (entry == nullptr) {
            // Entries read so far are kept, so FindFile can return true while GetStatus reports a
            // failure.
            if (errno != 0) // the listing broke off
                m_nError = errno;
            break;
        }
        std::string name = entry->d_name;
        if (!MatchFileMask(mask, name))
            continue;
        struct stat st;
        if (GetFileOps().fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int nError = errno;
            if (nError != ENOENT && DotRank(name) == 2) // not removed meanwhile: not allowed
                m_unlisted.push_back({m_strRoot + name, CStatus::FromErrno(nError)});
            continue;
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            continue;
        bool isDir = S_ISDIR(st.st_mode);
        m_entries.push_back({std::move(name), isDir, isDir ? 0 : static_cast<uint64_t>(st.st_size),
                             st.st_dev, st.st_ino, Nanoseconds(st.st_mtim),
                             Nanoseconds(st.st_ctim)});
    }
    GetFileOps().closedir(dir);
    // The rank comes first because '-' sorts below '.' as a byte, which would put "-a" ahead of
    // "." and "..".
    std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
        int ra = DotRank(a.name), rb = DotRank(b.name);
        return ra != rb ? ra < rb : a.name < b.name;
    });
    std::sort(m_unlisted.begin(), m_unlisted.end(),
              [](const CUnlisted& a, const CUnlisted& b) { return a.path < b.path; });
    return !m_entries.empty();
}

void CFileFind::KeepCurrentOf(const CFileFind& other) {
    const Entry* e = other.Current();
    // The entry is copied out before m_entries is replaced, so the pointer stays good even when
    // other is this same object.
    std::vector<Entry> entries;
    if (e)
        entries.push_back(*e);
    m_strRoot = other.m_strRoot;
    m_entries = std::move(entries);
    // One entry gives 1, which makes it current without a FindNextFile; no entry gives 0, and
    // nothing is current.
    m_nNext = m_entries.size();
    m_held.clear();
    m_bHeldTaken = false;
}

bool CFileFind::Rewind() {
    m_nNext = 0;
    return !m_entries.empty();
}

// With entries a and b, the first call makes a current and returns true, the second makes b
// current and returns false. A caller must therefore still handle the current entry after false;
// further calls stay on b.
bool CFileFind::FindNextFile() {
    if (m_nNext < m_entries.size())
        ++m_nNext;
    return m_nNext < m_entries.size();
}

// m_nNext stands one past the current entry, so 0 means that none has been taken. The pointer
// holds only until the listing changes.
const CFileFind::Entry* CFileFind::Current() const {
    return m_nNext == 0 || m_nNext > m_entries.size() ? nullptr : &m_entries[m_nNext - 1];
}

std::string CFileFind::GetFileName() const {
    const Entry* e = Current();
    return e ? e->name : std::string();
}

std::string CFileFind::GetFilePath() const {
    const Entry* e = Current();
    return e ? m_strRoot + e->name : std::string();
}

std::string CFileFind::GetRoot() const {
    return m_strRoot;
}

uint64_t CFileFind::GetLength() const {
    const Entry* e = Current();
    return e ? e->length : 0;
}

CFileIdentity CFileFind::GetIdentity() const {
    const Entry* e = Current();
    if (!e)
        return CFileIdentity{};
    return {e->device, e->inode, e->length, e->modifiedNs, e->changedNs};
}

bool CFileFind::IsDirectory() const {
    const Entry* e = Current();
    return e && e->isDirectory;
}

bool CFileFind::IsHeldOpen() const {
    const Entry* e = Current();
    if (!e)
        return false;
    // The snapshot waits for the first question and then serves the whole listing, also after
    // Rewind; FindFile, Close and KeepCurrentOf discard it.
    if (!m_bHeldTaken) {
        m_held = CHeldFiles::Snapshot();
        m_bHeldTaken = true;
    }
    return CHeldFiles::Contains(m_held, e->device, e->inode);
}

bool CFileFind::IsInTheMaking() const {
    const Entry* e = Current();
    return e && CNewDatabaseFile::IsCreationName(e->name);
}

bool CFileFind::IsDots() const {
    const Entry* e = Current();
    return e && (e->name == "." || e->name == "..");
}
