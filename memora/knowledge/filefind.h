// CFileFind: the program's directory search. A search is started on a
// pattern, a directory path followed by a last part that may hold the
// wildcards * and ?, and hands out the matching entries of that one
// directory. It does not descend; the walkers build trees from it.
//
// The listing is read whole when the search starts (a snapshot) and handed
// out in byte-wise ascending order of the names, "." and ".." first. Only
// regular files and directories are listed: symbolic links, devices, FIFOs
// and sockets are left out, so a walk never follows a link and never opens a
// pipe. Dot files are listed like all others. An entry the directory names
// but that cannot be looked at (a directory that may be listed but not
// entered) is left out of the listing and kept with the reason
// (GetUnlisted), so that the walks can tell of it.
//
// Matching: in a last part with wildcards, * matches any run of characters
// and ? exactly one, ignoring the case of ASCII letters; "*.*" matches every
// name. A last part without wildcards names exactly one entry, letter case
// included, so a path never falls through to a case twin.
//
// Entry paths are absolute: a relative pattern is taken from the current
// working directory at the start of the search.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "memora/knowledge/heldfiles.h"
#include "memora/knowledge/status.h"

// What a listing says of one file beyond its name: a file listed twice with
// the same identity is taken as unchanged between the two listings. Any
// write changes the modification time, a rename, chmod or link the change
// time, and a replaced file has another inode or other times.
struct CFileIdentity {
    dev_t device;
    ino_t inode;
    uint64_t length;
    int64_t modifiedNs; // modification time, nanoseconds since the epoch
    int64_t changedNs;  // status change time, likewise

    bool operator==(const CFileIdentity&) const = default;
};

// Whether name matches the last part of a search pattern (see above).
bool MatchFileMask(const std::string& mask, const std::string& name);

class CFileFind {
public:
    CFileFind();
    ~CFileFind();
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Starts a search on pattern, closing a running one first. True when at
    // least one entry matches; the first of them becomes current only with
    // the first FindNextFile.
    bool FindFile(const std::string& pattern);
    // Why the last FindFile could not read the directory (the failure of
    // an errno value: no right to list it, a path longer than the host
    // allows ...); Ok when it was read, also when nothing in it matched or
    // the name was absent.
    CStatus GetStatus() const { return CStatus::FromErrno(m_nError); }

    // An entry of the directory the last FindFile could not look at.
    struct CUnlisted {
        std::string path; // the search's directory followed by the name
        CStatus status;   // the failure of fstatat's errno value
    };
    // Every such entry matching the pattern, in byte-wise order of the
    // names; an entry removed while the listing was read is not one.
    const std::vector<CUnlisted>& GetUnlisted() const { return m_unlisted; }

    // Makes the next entry current. True when a further entry follows it,
    // false when the entry just made current is the last one (or none was
    // left).
    bool FindNextFile();

    // Starts the listing over from its first entry, as a new search on the
    // same pattern would give it while the directory is unchanged, without
    // reading the directory again. False when the search holds no listing.
    bool Rewind();

    // Ends the search and releases its listing. Safe to call at any time.
    void Close();

    // Makes this search hold only the current entry of other, current
    // already, so it can stand for that entry after other has moved on.
    void KeepCurrentOf(const CFileFind& other);

    // The current entry. Empty texts and 0 before the first FindNextFile.
    std::string GetFileName() const;
    std::string GetFilePath() const;   // the search's directory followed by the name
    std::string GetRoot() const;       // the search's directory, ending with '/'
    uint64_t GetLength() const;        // bytes of a regular file, 0 for a directory
    CFileIdentity GetIdentity() const; // as the listing gave it; zeros before the first entry
    bool IsDirectory() const;
    bool IsDots() const; // "." or ".."
    // A database file this process holds open, or one of its side files
    // (CHeldFiles): the walks pass over it. The held files are looked at
    // once per listing, at its first question, after the listing was read.
    bool IsHeldOpen() const;
    // A knowledge database that some process is making, or a side file of
    // one (CNewDatabaseFile::IsCreationName): the walks pass over it too.
    bool IsInTheMaking() const;

private:
    struct Entry {
        std::string name; // the name as the directory stores it
        bool isDirectory; // directory, else regular file
        uint64_t length;  // file length, 0 for a directory
        dev_t device;     // identity of the file
        ino_t inode;
        int64_t modifiedNs; // st_mtim in nanoseconds
        int64_t changedNs;  // st_ctim in nanoseconds
    };

    bool ListDirectory(const std::string& mask);
    bool ListOneEntry(const std::string& name);
    const Entry* Current() const;

    std::string m_strRoot;                  // directory of the search, ending with '/'
    std::vector<Entry> m_entries;           // matching entries in listing order
    std::vector<CUnlisted> m_unlisted;      // matching entries that could not be looked at
    std::size_t m_nNext;                    // index of the entry the next FindNextFile takes
    int m_nError;                           // errno of the last search that could not read, or 0
    mutable CHeldFiles::CIdentities m_held; // the held files, once m_bHeldTaken
    mutable bool m_bHeldTaken;              // m_held was taken for this listing
};
