// CLoadedFiles: what the load walk of a directory comparison learned about
// each file it handled, kept for the compare walk that follows it.
//
// For every file the load walk lists it keeps the file's path, its identity
// as the listing gave it (CFileIdentity) and its answer: stored as the first
// file of its content, matched by the stored file of another entry, not
// stored (empty, too large or unreadable), or not read yet. A compare walk
// over the same files asks Find with its own listing: a file at the same
// path with the same identity takes the load walk's answer and is not read
// again; any other file is looked up as before.
//
// It also keeps, per length, the first file of that length while no other
// file of the length has come: a walk that puts off the fingerprint of such
// a file (TakeFirstOfLength) reads it only once a second file of its length
// needs it.
//
// And it keeps a 64-bit key of every content stored in the database so far,
// or handed to it to store (length, samples and checksums: what every
// fingerprint of one content shares), so that a lookup of a content no
// record can have is left out; with it, the file whose record is kept back
// for that content, if any.
//
// Per file: 48 bytes and the name's bytes; per directory its path; per
// length a hash table's node, per stored content 8 to 16 bytes
// (CContentKeySet). Nothing here reads a file or the database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "memora/knowledge/contentkeyset.h"
#include "memora/knowledge/filefind.h"
#include "memora/knowledge/filefingerprint.h"

class CLoadedFiles {
public:
    // An answer: the index of the entry whose stored file matched this one
    // (0 up), or one of these.
    enum Answer : int32_t {
        Unknown = -1,   // no answer: the compare walk looks the file up
        Unread = -2,    // put off and never needed: the only file of its length so far
        Stored = -3,    // stored as the first file of its content
        NotStored = -4, // empty, 2 GiB or more, or unreadable: in no pair
    };
    enum { NoEntry = -1 };

    // Records the file find stands on, answer Unknown, and returns its
    // index. Files come in walk order: the files of one directory one after
    // another, in ascending byte order of their names.
    int32_t Add(const CFileFind& find);
    void SetAnswer(int32_t nEntry, int32_t nAnswer);
    int32_t GetAnswer(int32_t nEntry) const { return m_entries[std::size_t(nEntry)].nAnswer; }
    std::string GetPath(int32_t nEntry) const;

    // The entry of the path, NoEntry when none was added under that text.
    int32_t IndexOf(const std::string& strPath) const;
    // The entry of the file find stands on when it has the path and the
    // identity of one added; NoEntry otherwise.
    int32_t Find(const CFileFind& find) const;

    // The length of the file just added: when no file of the length came
    // before, it becomes the length's first, put off (true). When the first
    // is still put off, *pnFirst is set to it and the length counts as read
    // from now on; NoEntry otherwise.
    bool PutOffFirstOfLength(uint64_t nLength, int32_t nEntry, int32_t* pnFirst);
    // The put-off first file of the length, or NoEntry; the length counts as
    // read from now on.
    int32_t TakeFirstOfLength(uint64_t nLength);

    // A record with fp's content was stored, or may have been. An invalid
    // fingerprint is ignored.
    void AddContent(const CFileFingerprint& fp);
    // A record was stored whose fingerprint is not known here: from now on
    // every content may be stored.
    void LoseContents() { m_bContentsKnown = false; }
    // False only when no record with fp's content (SameContent) is stored.
    bool MayBeStored(const CFileFingerprint& fp) const;

    // A record kept back: the entry's file, the first of fp's content (a
    // valid fingerprint), is answered as stored but has no record yet. Its
    // content counts as stored (AddContent).
    void KeepBack(const CFileFingerprint& fp, int32_t nEntry);
    // The entry kept back with fp's content key, or NoEntry; from now on it
    // is not kept back.
    int32_t TakeKeptBack(const CFileFingerprint& fp);
    // Every entry kept back, in no order; none is from now on.
    std::vector<int32_t> TakeAllKeptBack() { return m_contents.TakeAllMarks(); }

private:
    struct CEntry {
        uint32_t nName;         // offset of the name in m_names
        int32_t nAnswer;        // an Answer, or the matching entry's index
        CFileIdentity identity; // as the load walk's listing gave it
    };
    struct CDirectory {
        std::string strRoot; // the directory's path, ending with '/'
        int32_t nFirst;      // its first entry
        int32_t nEnd;        // one past its last entry
        bool bSorted;        // its names came in ascending order
    };

    std::string_view NameOf(int32_t nEntry) const;
    int32_t Search(const std::string& strRoot, const std::string& strName) const;

    std::vector<CEntry> m_entries;                    // in walk order
    std::string m_names;                              // the names, one after another
    std::vector<CDirectory> m_directories;            // in walk order
    std::unordered_map<std::string, int32_t> m_roots; // directory path to index
    std::unordered_map<uint64_t, int32_t> m_lengths;  // length to its put-off first, or NoEntry
    CContentKeySet m_contents;    // keys of the stored contents, marked with an entry kept back
    bool m_bContentsKnown = true; // every stored content has its key there
};
