// CFileDeletion: the checks before a deletion, the last look, the act.
#include "memora/knowledge/filedeletion.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "memora/knowledge/fileops.h"
#include "memora/knowledge/heldfiles.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/lazyfingerprint.h"
#include "memora/knowledge/trashcan.h"

namespace {

// Bounds the memory of one comparison to two blocks, whatever the length of the files.
constexpr size_t kCompareBlock = 64 * 1024; // bytes read from each file at a time
// The last part of a path is not followed when it is a symbolic link: the open then fails with
// ELOOP. O_NONBLOCK keeps the open of a FIFO from waiting for a writer; what was opened is tested
// with S_ISREG afterwards.
constexpr int kOpenRead = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The length as a fingerprint holds it; 0 (never matched) from 2 GiB on.
int32_t FingerprintSize(off_t nLength) {
    // Compared as off_t before the cast: 2147483647 passes unchanged, 2147483648 gives 0 instead
    // of wrapping to a negative size.
    return nLength > std::numeric_limits<int32_t>::max() ? 0 : int32_t(nLength);
}

bool SameTime(const timespec& a, const timespec& b) {
    // Nanoseconds count as well, so two writes within one second can still be told apart.
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Still the file looked at before, unchanged: the same device, inode,
// type, length, and modification and change times (a new link, a rename
// over it or a write changes one of them).
bool SameState(const struct stat& a, const struct stat& b) {
    // Only the type bits of the mode are compared; a chmod still shows, because it moves the
    // change time.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_size == b.st_size &&
           SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

// Reads by position, so the handle's own offset is neither used nor moved, and goes on after a
// short read until all nCount bytes are there.
bool ReadAt(int hFile, char* pBuf, size_t nCount, off_t nPos) {
    while (nCount > 0) {
        const int64_t nRead = GetFileOps().pread(hFile, pBuf, nCount, nPos);
        // A signal that interrupts the read is no failure: the same position is tried again.
        if (nRead < 0 && errno == EINTR)
            continue;
        // Zero means the file ends before nCount bytes, for example because it was cut after its
        // length was taken; that counts as a failed read.
        if (nRead <= 0)
            return false;
        pBuf += nRead;
        nCount -= size_t(nRead);
        nPos += nRead;
    }
    return true;
}

// Whether the first nLength bytes read the same from both open files.
bool SameBytes(int h1, int h2, off_t nLength) {
    // With nLength 0 the loop below does not run, so two empty files are the same.
    std::vector<char> b1(kCompareBlock), b2(kCompareBlock);
    for (off_t nPos = 0; nPos < nLength;) {
        // The last block is cut to what is left: 150,000 bytes are read as 65,536, 65,536 and
        // 18,928.
        const size_t n = size_t(std::min<off_t>(off_t(kCompareBlock), nLength - nPos));
        if (!ReadAt(h1, b1.data(), n, nPos) || !ReadAt(h2, b2.data(), n, nPos) ||
            std::memcmp(b1.data(), b2.data(), n) != 0)
            return false;
        // Both files advance together, so a difference or failed read ends the comparison at the
        // block where it occurs.
        nPos += off_t(n);
    }
    return true;
}

std::string FolderOf(const std::string& strPath) {
    // A bare name such as "a.txt" has an empty parent and belongs to the current folder, hence the
    // "." below.
    const std::string strFolder = std::filesystem::path(strPath).parent_path().string();
    return strFolder.empty() ? "." : strFolder;
}

std::string NameOf(const std::string& strPath) {
    // A path ending in a slash gives an empty name, which Open refuses.
    return std::filesystem::path(strPath).filename().string();
}

void CloseIfOpen(int hFile) {
    if (hFile >= 0)
        GetFileOps().close(hFile);
}

} // namespace

// Owns both descriptors and closes them when it goes out of scope, so Open can return at any step
// without cleaning up. It cannot be copied, as two owners would close the same descriptors twice.
struct CFileDeletion::CCandidate {
    CCandidate() = default;
    ~CCandidate() {
        CloseIfOpen(hFile);
        CloseIfOpen(hDir);
    }
    CCandidate(const CCandidate&) = delete;
    CCandidate& operator=(const CCandidate&) = delete;

    std::string strPath;     // as listed
    std::string strName;     // its name in its folder
    std::string strResolved; // its folder's real path and its name
    // The last look and the unlink go through this handle, so they reach the folder that was
    // opened even if its path leads elsewhere by then.
    int hDir = -1;           // its folder, open
    int hFile = -1;          // the file, open for reading
    CFileLook folder;        // what the folder was when opened
    // The state Finish compares with; it must be taken before any byte of the file is compared.
    CFileLook look;          // what the file was when opened
};

CFileDeletion::CFileDeletion() : CFileDeletion(Options()) {}

CFileDeletion::CFileDeletion(Options options) : m_options(std::move(options)) {
    // Filled in here so that Finish can call it without testing for an empty function.
    if (!m_options.moveToTrash)
        m_options.moveToTrash = MoveToTrash;
}

EDeleteCheck CFileDeletion::DeleteCopy(const std::string& strPath,
                                       const std::vector<std::string>& partners) {
    // Opened once and kept open across all partners, so each of them is compared with the same
    // file.
    CCandidate file;
    const EDeleteCheck opened = Open(strPath, file);
    if (opened != EDeleteCheck::Deletable)
        return opened;
    // The answer when the list of partners is empty.
    EDeleteCheck verdict = EDeleteCheck::PartnerGone;
    for (const std::string& strPartner : partners) {
        int hPartner = -1;
        CFileLook partner;
        verdict = ComparePartner(file, strPartner, hPartner, partner);
        if (verdict == EDeleteCheck::Deletable)
            verdict = Finish(file, hPartner, &partner, strPartner);
        // ComparePartner can leave a handle open with any verdict it reaches after its open, so it
        // is closed here and not there.
        CloseIfOpen(hPartner);
        // These verdicts speak only of the partner, so the next one is tried; HeldDatabase can
        // only mean the partner here, since Open has passed the file itself. If no partner holds,
        // the verdict on the last one is returned: a missing partner followed by a differing one
        // gives PartnerDiffers.
        if (verdict != EDeleteCheck::PartnerGone && verdict != EDeleteCheck::PartnerDiffers &&
            verdict != EDeleteCheck::PartnerSameFile && verdict != EDeleteCheck::PartnerMaybeSame &&
            verdict != EDeleteCheck::HeldDatabase)
            break; // deleted, or a verdict on the file itself
    }
    return verdict;
}

EDeleteCheck CFileDeletion::DeleteKnown(CKnowledgeBase& base, const std::string& strPath) {
    CCandidate file;
    EDeleteCheck verdict = Open(strPath, file);
    if (verdict == EDeleteCheck::Deletable)
        verdict = KnownVerdict(base, file);
    // Without a partner, Finish looks only at the file itself again.
    if (verdict == EDeleteCheck::Deletable)
        verdict = Finish(file, -1, nullptr, std::string());
    return verdict;
}

bool CFileDeletion::WasDeleted(const std::string& strPath) {
    if (m_deleted.empty())
        return false;
    CFileLook folder;
    // The folder may be gone by now; then only the resolved path can tell.
    const bool bFolder = LookAtPath(FolderOf(strPath).c_str(), folder);
    return IsDeleted(Resolved(strPath), NameOf(strPath), bFolder ? &folder : nullptr);
}

EDeleteCheck CFileDeletion::Open(const std::string& strPath, CCandidate& file) {
    // Once an announcement was refused, every later deletion ends here, before anything is opened.
    if (m_bStopped)
        return EDeleteCheck::Stopped;
    file.strPath = strPath;
    file.strName = NameOf(strPath);
    if (file.strName.empty() || file.strName == "." || file.strName == "..")
        return EDeleteCheck::Gone;
    // Must come before the openat below: a process loses its POSIX record locks on a file when it
    // closes any descriptor of it.
    if (CHeldFiles::Contains(strPath.c_str()))
        return EDeleteCheck::HeldDatabase; // a second descriptor would drop its locks
    // O_PATH needs no read permission on the folder and is enough as the base of the calls by
    // name. A link to a folder is followed here, unlike a link in the file's place.
    file.hDir = GetFileOps().openat(AT_FDCWD, FolderOf(strPath).c_str(),
                                    O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (file.hDir < 0 || !LookAt(file.hDir, file.folder))
        return EDeleteCheck::Gone;
    file.hFile = GetFileOps().openat(file.hDir, file.strName.c_str(), kOpenRead, 0);
    if (file.hFile < 0) {
        // ENOENT means no such name, ELOOP a symbolic link in its place. Other errors, such as
        // EACCES, say nothing about the file being gone and are reported as Failed.
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
            return EDeleteCheck::Gone;
        m_nError = errno;
        return EDeleteCheck::Failed;
    }
    // A folder opens for reading without an error, so the type has to be tested on the open
    // handle.
    if (!LookAt(file.hFile, file.look) || !S_ISREG(file.look.st.st_mode))
        return EDeleteCheck::Gone;
    // Unlinking needs write permission on the folder only, so without this test a file of mode
    // 0444 would go.
    if ((file.look.st.st_mode & S_IWUSR) == 0)
        return EDeleteCheck::ReadOnly;
    file.strResolved = Resolved(strPath);
    return EDeleteCheck::Deletable;
}

EDeleteCheck CFileDeletion::ComparePartner(const CCandidate& file, const std::string& strPartner,
                                           int& hPartner, CFileLook& partner) {
    // In a dry run the partner still stands on disk, so only the memory of this command can rule
    // it out.
    if (WasDeleted(strPartner))
        return EDeleteCheck::PartnerGone;
    if (CHeldFiles::Contains(strPartner.c_str()))
        return EDeleteCheck::HeldDatabase;
    hPartner = GetFileOps().openat(AT_FDCWD, strPartner.c_str(), kOpenRead, 0);
    if (hPartner < 0 || !LookAt(hPartner, partner) || !S_ISREG(partner.st.st_mode))
        return EDeleteCheck::PartnerGone;
    // Identity comes before content: the file seen through another name would compare equal to
    // itself byte for byte.
    switch (CompareViews(file.look, partner)) {
    case EFileView::Same:
        return EDeleteCheck::PartnerSameFile;
    case EFileView::Maybe:
        return EDeleteCheck::PartnerMaybeSame;
    case EFileView::Two:
        break;
    }
    // SameBytes reads only the given length, so without the size test a partner that starts with
    // the file's bytes and goes on would pass.
    if (partner.st.st_size != file.look.st.st_size ||
        !SameBytes(file.hFile, hPartner, file.look.st.st_size))
        return EDeleteCheck::PartnerDiffers;
    m_strWitness = strPartner;
    return EDeleteCheck::Deletable;
}

CFileDeletion::ERecord CFileDeletion::JudgeRecord(const CFileFingerprint& record,
                                                  const CCandidate& file) {
    const std::string& strRecord = record.GetName();
    const std::string strResolved = Resolved(strRecord);
    // The cheapest test comes first and needs no look at the record's file.
    if (strResolved == file.strResolved)
        return ERecord::Itself;
    // A name this command deleted (or, in a dry run, would delete) holds
    // no copy, whatever stands there now.
    if (!m_deleted.empty()) {
        CFileLook folder;
        const bool bFolder = LookAtPath(FolderOf(strRecord).c_str(), folder);
        if (IsDeleted(strResolved, NameOf(strRecord), bFolder ? &folder : nullptr))
            return ERecord::Deleted;
    }
    // A file gone before the command counts: the knowledge lists archived
    // files.
    CFileLook look;
    // A possible alias counts as the file itself, which errs on the side of keeping it. A record
    // whose file cannot be reached falls through to Other.
    if (LookAtPath(strRecord.c_str(), look) && S_ISREG(look.st.st_mode) &&
        CompareViews(look, file.look) != EFileView::Two)
        return ERecord::Itself;
    return ERecord::Other;
}

// The lookup reads the open file itself (through /proc/self/fd), so what
// is compared is what the last look checks. The records of the file's
// content are gathered once; where there are many (thousands of copies of
// one content), they are kept for the next file of that content, and
// records of files deleted meanwhile leave them as they are met, so each
// file looks at few of them.
EDeleteCheck CFileDeletion::KnownVerdict(CKnowledgeBase& base, const CCandidate& file) {
    const std::string strSelf = "/proc/self/fd/" + std::to_string(file.hFile);
    const int32_t nSize = FingerprintSize(file.look.st.st_size);
    // A second handle on the same file, for the fingerprint; file.hFile stays open for the last
    // look.
    const int hRead = GetFileOps().open(strSelf.c_str());
    if (hRead < 0)
        return EDeleteCheck::NotKnown;
    CLazyFingerprint fresh(hRead);
    std::list<CFileFingerprint> gathered;
    std::list<CFileFingerprint>* pRecords = nullptr;
    std::vector<std::list<CFileFingerprint>>& kept = m_contents[nSize];
    for (std::list<CFileFingerprint>& records : kept)
        if (!records.empty() && fresh.Matches(records.front())) {
            pRecords = &records;
            break;
        }
    if (!pRecords) {
        base.FindContent(strSelf.c_str(), nSize, [&](const CFileFingerprint& record) {
            gathered.push_back(record);
            return false;
        });
        pRecords = &gathered;
        // 16 records stay local to this call, 17 are kept. The list is moved, so pRecords has to
        // point at its new place.
        if (gathered.size() > kKeptContentRecords) {
            kept.push_back(std::move(gathered));
            pRecords = &kept.back();
        }
    }
    // The verdict if no other file's record matches; meeting a deleted one turns it into
    // KnownOnlyThroughRemoved, in whatever order the records come.
    EDeleteCheck verdict =
        pRecords->empty() ? EDeleteCheck::NotKnown : EDeleteCheck::KnownOnlyAsItself;
    for (auto it = pRecords->begin(); it != pRecords->end();) {
        switch (JudgeRecord(*it, file)) {
        case ERecord::Deleted:
            verdict = EDeleteCheck::KnownOnlyThroughRemoved;
            // erase returns the next record, so the step at the end of the loop is skipped.
            it = pRecords->erase(it);
            continue;
        case ERecord::Other:
            // Being another file is not enough: the record must also match the fingerprint of the
            // open file.
            if (fresh.Matches(*it)) {
                m_strWitness = it->GetName();
                GetFileOps().close(hRead);
                return EDeleteCheck::Deletable;
            }
            break;
        case ERecord::Itself:
            break;
        }
        ++it;
    }
    GetFileOps().close(hRead);
    return verdict;
}

// Both kinds of deletion end here. The order matters: announce, look again, remove, and only then
// remember the file as deleted.
EDeleteCheck CFileDeletion::Finish(CCandidate& file, int hPartner, const CFileLook* pPartner,
                                   const std::string& strPartner) {
    if (m_options.compared)
        m_options.compared(file.strPath);
    // Asked before the last look, so a change made during the call is still noticed; an announced
    // file can therefore stay, with the verdict Changed.
    if (m_options.announce && !m_options.announce(file.strPath)) {
        m_bStopped = true;
        return EDeleteCheck::Stopped;
    }
    // Both the name and the open handle must show the old state: the name may lead to another file
    // by now, and the file behind the handle may have been written to.
    struct stat named, open;
    if (GetFileOps().fstatat(file.hDir, file.strName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        GetFileOps().fstat(file.hFile, &open) != 0 || !SameState(named, file.look.st) ||
        !SameState(open, file.look.st))
        return EDeleteCheck::Changed;
    if (pPartner) {
        struct stat partnerNamed, partnerOpen;
        if (GetFileOps().lstat(strPartner.c_str(), &partnerNamed) != 0 ||
            GetFileOps().fstat(hPartner, &partnerOpen) != 0 ||
            !SameState(partnerNamed, pPartner->st) || !SameState(partnerOpen, pPartner->st))
            return EDeleteCheck::Changed;
    }
    // A dry run skips only the removal; the file is remembered below all the same, so later
    // verdicts come out as in a real run.
    if (!m_options.bDryRun) {
        const bool bGone = m_options.disposal == EDisposal::Trash
                               ? m_options.moveToTrash(file.hDir, file.strName, file.strPath)
                               : GetFileOps().unlinkat(file.hDir, file.strName.c_str(), 0) == 0;
        if (!bGone) {
            // Read at once, before another call can overwrite it.
            m_nError = errno;
            return EDeleteCheck::Failed;
        }
    }
    // Must come before the push_back below: the size is then the index the new entry gets, 0 for
    // the first.
    m_deletedNames[file.strName].push_back(m_deleted.size());
    m_deleted.push_back({file.folder, file.strName, file.strResolved});
    m_deletedPaths.insert(file.strResolved);
    return EDeleteCheck::Deletable;
}

// Resolves the folder but not the name, so a link in the file's place keeps its own path. Each
// spelling of a folder is resolved once and kept, also after the folder is gone.
std::string CFileDeletion::Resolved(const std::string& strPath) {
    const std::string strFolder = FolderOf(strPath);
    auto it = m_realFolders.find(strFolder);
    if (it == m_realFolders.end()) {
        char szReal[PATH_MAX];
        std::string strReal;
        if (GetFileOps().realpath(strFolder.c_str(), szReal)) {
            strReal = szReal;
        } else {
            std::string strBase;
            char szCurrent[PATH_MAX];
            // Without a real path, a relative folder is put behind the current one and tidied as
            // text: "q/../p" under "/w" becomes "/w/p".
            if (strFolder[0] != '/' && GetFileOps().getcwd(szCurrent, sizeof szCurrent))
                strBase = std::string(szCurrent) + "/";
            strReal = std::filesystem::path(strBase + strFolder).lexically_normal().string();
            // A trailing slash would make two texts of one folder; the root keeps its only one.
            while (strReal.size() > 1 && strReal.back() == '/')
                strReal.pop_back();
        }
        it = m_realFolders.emplace(strFolder, strReal).first;
    }
    // For the root the folder part is dropped, giving "/a" and not "//a".
    return (it->second == "/" ? "" : it->second) + "/" + NameOf(strPath);
}

// Two ways to recognise a deleted file: its resolved path, or its name in a folder that is the
// same by identity, which also finds it through a bind mount where the paths differ.
bool CFileDeletion::IsDeleted(const std::string& strResolved, const std::string& strName,
                              const CFileLook* pFolder) const {
    if (m_deletedPaths.count(strResolved) > 0)
        return true;
    if (!pFolder)
        return false;
    auto it = m_deletedNames.find(strName);
    if (it == m_deletedNames.end())
        return false;
    // Only deleted files of the same name are compared. A folder that is only maybe the same
    // counts as a match, so a doubtful copy is not relied on.
    for (size_t nIndex : it->second)
        if (CompareViews(*pFolder, m_deleted[nIndex].folder) != EFileView::Two)
            return true;
    return false;
}
