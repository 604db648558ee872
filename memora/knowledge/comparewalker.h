// CCompareWalker: the walk behind the two directory comparisons. The
// comparison runs two of them over one temporary knowledge database:
// - in load mode the first tree fills the database, keeping the first file
//   (in walk order) of each content;
// - in compare mode every file of the second tree whose content matches a
//   stored record, and whose bytes equal that record's file, forms a pair
//   (stored file, this file).
// With fingerprints taken ahead, the byte comparisons of the candidates run
// on threads of their own (CConfirmQueue), and their pairs are appended in
// walk order. A file is never paired with itself: a stored record naming the same file
// as the walked path (same device and inode, whatever the spelling of the two paths) is no pair. So
// comparing a tree with itself, through another spelling or a symbolic link, pairs only true
// duplicates.
//
// Linked to a CLoadedFiles (SetLoadedFiles), the load walk records there
// what it found for each file, and may put off reading a file until a
// second file of its length comes; the compare walk takes the load walk's
// answer for a file at the same path that is unchanged since (same
// identity) instead of reading it again, and stores a put-off file before
// it looks up a file of that length. Walkers on their own read every file.
//
// A load walk that puts off files also keeps back the record of a small
// file that is the first of its content: it is answered as stored, and its
// record is written (the file read again) only once a lookup of its content
// comes, in either walk. Most files of a tree have a content of their own,
// and a record nobody looks up costs more than reading a small file twice.
//
// The load walk's lookups and additions go to the walk's writer
// (CWalkWriter), in walk order. While fingerprints are taken ahead on
// enough threads (CEngineOptions' nLoadWriterFrom), the writer stores on a
// thread of its own, in batches, so the database work runs beside the
// listing; that thread is then the only one to use the knowledge base
// between Begin and End. The answers reach CLoadedFiles on the walk's
// thread, all of them by End.
//
// Each file neither walk could read, or that is too large to fingerprint,
// is told to OnUnreadable (and so to the walker host) in walk order; a file
// of the compare walk only when a record of its length made it worth
// reading. Empty files are passed over.
//
// The walker owns its knowledge base, open exactly between Begin and End. It
// shows each subdirectory it enters in the status bar through the walker
// host. It does not create or remove the database file.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "memora/knowledge/confirmqueue.h"
#include "memora/knowledge/engineoptions.h"
#include "memora/knowledge/filewalker.h"
#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/loadedfiles.h"
#include "memora/knowledge/walkwriter.h"

class CCompareWalker : public CPatternWalker {
public:
    enum { LoadMode = 0, CompareMode = 1 };

    CCompareWalker(const std::string& strDatabase, const std::string& pattern);
    ~CCompareWalker() override; // closes the knowledge base

    // Opens the knowledge base on the database path, batched: the database
    // is thrown away after the comparison, so it is filled in large
    // transactions and never synced. A database that can be neither opened
    // nor created throws CDbException with the reason: a walk on no
    // database would find nothing and look like one that found nothing.
    void Begin() override;
    // Commits what the walk added (throws CDbException when that fails) and
    // closes the knowledge base.
    void End() override;
    // Shows the status prefix followed by the subdirectory's path, then
    // descends.
    bool OnDirectory(const CFileFind& find) override;
    // Load mode: adds the file unless its content is stored. Compare mode:
    // records a pair when a stored record of another file has its content and
    // bytes. Then the base OnFile.
    bool OnFile(const CFileFind& find) override;
    // Both modes look files up by their fingerprint.
    bool UsesFingerprints() const override { return true; }
    // Linked: no fingerprint for a file whose answer is known or put off;
    // a put-off file's first when a second file of its length comes.
    CFingerprintPlan PlanFingerprints(const CFileFind& find) override;
    // OnDirectory always descends; its status text is shown in walk order.
    bool WatchesDirectories() const override { return false; }

    void SetMode(int32_t nMode) { m_nMode = nMode; }
    // Whether the database outlives the comparison (default yes). One that
    // does not is created for scratch use (CKnowledgeBase::Durability).
    void SetDatabaseKept(bool bKept) { m_bDatabaseKept = bKept; }
    void SetStatusPrefix(const std::string& prefix) { m_strStatusPrefix = prefix; }
    // Links the walker to what its comparison keeps of the load walk (not
    // owned; null unlinks). bPutOff (load mode): the first file of each
    // length is not read until a second file of the length needs it, so a
    // file of a length no other file has may stay unstored.
    void SetLoadedFiles(CLoadedFiles* pLoaded, bool bPutOff = false) {
        m_pLoaded = pLoaded;
        m_bPutOff = bPutOff;
    }

    // Two entries per pair found in compare mode: the stored file, then the
    // file of this walk. Kept after Run until the walker is destroyed.
    const std::vector<std::string>& GetPairs() const { return m_pairs; }

protected:
    // A candidate pair whose bytes are being compared, on the confirmation
    // workers while fingerprints are taken ahead; its pair is appended once
    // the candidates before it are, so the pairs keep walk order.
    struct CConfirmation {
        std::string strStored; // the stored file
        std::string strPath;   // the file of this walk
        bool bQueued;          // compared by m_pConfirmer, answer not taken yet
        bool bEqual;           // another file with the stored bytes
    };

    // A file of the load walk to look up and store unless its content is;
    // or, with strKeptBack, a file whose record was kept back, to store.
    struct CLoadJob {
        std::string strPath;       // the file
        uint64_t nLength;          // its length as listed
        bool bPrepared;            // prepared holds the fingerprint taken ahead
        CFileFingerprint prepared; // when bPrepared
        int32_t nEntry;            // its entry in m_pLoaded, or NoEntry
        bool bMayBeStored;         // false: no record has the prepared content
        std::string strKeptBack;   // the file kept back; the rest is unused
    };
    // What the load walk learned of one file, for its entry in m_pLoaded.
    struct CLoadAnswer {
        int32_t nEntry;         // the entry, or NoEntry: nothing to keep
        int32_t nAnswer;        // Stored or NotStored, unless matched
        std::string strMatched; // the stored file whose content it has, if any
        std::string strUnread;  // the file, when it could not be read; else empty
        uint64_t nLength;       // its length as listed
    };

    void LoadFile(const std::string& path, uint64_t nLength, const CFileFingerprint* prepared,
                  int32_t nEntry);
    bool KeepsBack(const CFileFingerprint& prepared, int32_t nEntry) const;
    void StoreKeptBack(const CFileFingerprint* prepared);
    void Store(CLoadJob&& job);
    using CLoader = CWalkWriter<CLoadJob, std::vector<CLoadAnswer>>; // stores the load walk's files
    CWriterBounds LoaderBounds(const CEngineOptions& options) const;
    std::vector<CLoadAnswer> StoreFiles(const std::vector<CLoadJob>& jobs);
    CLoadAnswer StoreFile(const CLoadJob& job);
    void KeepAnswers();
    void KeepAnswer(const CLoadAnswer& answer);
    void FinishLoading();
    void CompareFile(const std::string& path, uint64_t nLength, const CFileFingerprint* prepared);
    void Confirm(const std::string& stored, const std::string& path);
    void TakeConfirmed(bool bWait);

    int32_t m_nMode;                                 // LoadMode or CompareMode
    std::vector<std::string> m_pairs;                // stored file, walked file, per pair
    std::deque<CConfirmation> m_confirming;          // candidates not appended yet, oldest first
    std::unique_ptr<CConfirmQueue> m_pConfirmer;     // compare mode, fingerprints ahead
    std::unique_ptr<CLoader> m_pLoader;              // load mode, during Run
    std::vector<std::vector<CLoadAnswer>> m_answers; // handed back by m_pLoader, not kept yet
    std::size_t m_nConfirmsAhead = 0;                // candidates in m_confirming at most
    int64_t m_nKeptBackBytes = 0;                    // largest file kept back (see KeepsBack)
    std::string m_strStatusPrefix;                   // shown before each subdirectory's path
    CKnowledgeBase m_knowledge;                      // the temporary database, open during Run
    std::string m_strDatabase;                       // path of the temporary database file
    CLoadedFiles* m_pLoaded = nullptr;               // what the load walk learned, when linked
    bool m_bPutOff = false;                          // load mode: put off the first of each length
    bool m_bDatabaseKept = true;                     // see SetDatabaseKept
};
