// CFileDeletion: deleting listed files without ever losing the last copy.
//
// A list shown to a person, or printed by a script, may be minutes old when
// it is acted on: the partner of an identical pair may be gone or changed,
// or be the listed file itself seen through another name or mount, and a
// file may be "known" only through the record made from it. One deletion
// command is one CFileDeletion; it remembers what it has deleted so far, so
// that a file and its copy, both listed, are never both deleted.
//
// Each deletion opens the file and rests on what it then compares:
// - DeleteCopy: a comparison said the file equals a partner. It goes only
//   while some partner is still a regular file, surely another file (device
//   and inode, and across devices the alias rule of fileviews.h), not one
//   deleted in this command, and equal byte for byte.
// - DeleteKnown: a check said the knowledge holds the file's content. It
//   goes only while the content still matches a record of another file:
//   not the file itself under any name (the record's folder is resolved,
//   the record's file, where it still exists, compared by identity and the
//   alias rule), nor a file deleted in this command. A record whose file no
//   longer exists otherwise still counts: the knowledge lists archived files.
// Just before the file goes, its path is looked at again (lstat through its
// open folder) and must still name the file compared, with the same length
// and times, and the partner must still be the file compared; the file is
// then unlinked (or moved to the Trash) by its name in that folder.
//
// Neither call throws for a file; an engine failure of the lookup throws
// CDbException.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "memora/knowledge/filefingerprint.h"
#include "memora/knowledge/fileviews.h"
#include "memora/knowledge/status.h"

class CKnowledgeBase;

enum class EDeleteCheck {
    Deletable,               // deleted (in a dry run: would be)
    PartnerGone,             // the identical file no longer exists as a regular file
    PartnerSameFile,         // the identical file is this very file
    PartnerDiffers,          // the identical file no longer has the same bytes
    NotKnown,                // the content matches no record any more
    KnownOnlyAsItself,       // the only records of the content name this very file
    KnownOnlyThroughRemoved, // the other records name files deleted just now
    PartnerMaybeSame,        // the identical file may be this file seen through another mount
    Gone,                    // the file itself is no longer there as a regular file
    ReadOnly,                // its owner may not write it
    HeldDatabase,            // it, or its partner, is a knowledge database open here
    Changed,                 // it or its partner changed between the comparison and the deletion
    Failed,                  // the removal or the move to the Trash failed (see GetError)
    Stopped,                 // the record of a deletion could not be written: nothing more goes
};

class CFileDeletion {
public:
    enum class EDisposal { Remove, Trash };

    struct Options {
        EDisposal disposal = EDisposal::Remove;
        bool bDryRun = false; // check only; what would go counts as deleted
        // Moves a checked file to the Trash: its open folder, its name there
        // and its path. False (errno set) when it stays. Default: MoveToTrash.
        std::function<bool(int hDir, const std::string& strName, const std::string& strPath)>
            moveToTrash;
        // Called with the path once every check has passed, before the file
        // goes: the place to write the record of the deletion. False stops
        // the command: this file and every later one stay (Stopped).
        std::function<bool(const std::string& strPath)> announce;
        // Called between the comparison and the last look at the file, for
        // tests that change a file in that moment.
        std::function<void(const std::string& strPath)> compared;
    };

    CFileDeletion();
    explicit CFileDeletion(Options options);
    CFileDeletion(const CFileDeletion&) = delete;
    CFileDeletion& operator=(const CFileDeletion&) = delete;

    // Deletes strPath when it still equals one of partners (tried in order).
    EDeleteCheck DeleteCopy(const std::string& strPath, const std::vector<std::string>& partners);
    // Deletes strPath when base knows its content through a record of another file.
    EDeleteCheck DeleteKnown(CKnowledgeBase& base, const std::string& strPath);

    // Whether this command has deleted (in a dry run: would have deleted)
    // the file strPath named, under whatever spelling of its folder.
    bool WasDeleted(const std::string& strPath);
    // Why the last Failed failed: the status of the removal's, or the
    // move's, errno.
    CStatus GetStatus() const { return CStatus::FromErrno(m_nError); }
    // What the last deletion rested on: the partner found equal, or the
    // name of the record of another file.
    const std::string& GetWitness() const { return m_strWitness; }

private:
    // A file deleted in this command: its folder, its name there, the
    // resolved path.
    struct CDeleted {
        CFileLook folder;
        std::string strName;
        std::string strResolved;
    };
    // The file to delete, open, with its folder.
    struct CCandidate;

    EDeleteCheck Open(const std::string& strPath, CCandidate& file);
    EDeleteCheck ComparePartner(const CCandidate& file, const std::string& strPartner,
                                int& hPartner, CFileLook& partner);
    // What a record of the candidate's content is to it.
    enum class ERecord { Other, Itself, Deleted };
    ERecord JudgeRecord(const CFileFingerprint& record, const CCandidate& file);
    EDeleteCheck KnownVerdict(CKnowledgeBase& base, const CCandidate& file);
    EDeleteCheck Finish(CCandidate& file, int hPartner, const CFileLook* pPartner,
                        const std::string& strPartner);
    // The folder's real path and the name; the path made plain when the
    // folder cannot be resolved.
    std::string Resolved(const std::string& strPath);
    bool IsDeleted(const std::string& strResolved, const std::string& strName,
                   const CFileLook* pFolder) const;

    // Contents with more records than this keep them for the next file.
    static constexpr size_t kKeptContentRecords = 16;

    Options m_options;
    bool m_bStopped = false;
    int m_nError = 0;
    std::string m_strWitness;
    std::vector<CDeleted> m_deleted;
    std::unordered_set<std::string> m_deletedPaths;                      // their resolved paths
    std::unordered_map<std::string, std::vector<size_t>> m_deletedNames; // name -> m_deleted
    std::unordered_map<std::string, std::string> m_realFolders;          // folder -> real path
    // By length: the records of contents with many, those of files deleted
    // since taken out.
    std::unordered_map<int32_t, std::vector<std::list<CFileFingerprint>>> m_contents;
};
