// The walk skeleton behind every long operation: CFileWalker with its fixed
// order of virtual steps, and the two kinds of walk built on it,
// CPatternWalker (a directory tree given by a pattern) and CListWalker (a
// list of paths). Workers derive from these and decide what happens to each
// file.
//
// A walk runs on the user-interface thread. Before each entry it pumps the
// pending window messages (Idle), so a progress window repaints and its
// Cancel button can call Stop; the walk notices the stop flag before its next
// entry. Walkers neither own nor open any file themselves, and pass over the
// database files the process holds open (CHeldFiles) and the databases any
// process is making (CNewDatabaseFile::IsCreationName).
//
// A walk whose OnFile wants each file's fingerprint (UsesFingerprints) has
// them taken ahead on worker threads when more than one thread is set
// (CEngineOptions::nThreads). The walk then lists ahead of its steps by
// a bounded number of files, but every step still runs on the walk's own
// thread and in the order of a walk on one thread: the pumps, OnFile (with
// GetPreparedFingerprint giving the file's fingerprint) and OnDirectory,
// each directory's files before it is entered. A stop, from Cancel or from a
// step, drops every file listed but not handled yet.
//
// A walk may plan, as it lists each file, which fingerprints that file's
// OnFile is to be given (PlanFingerprints): none when it knows the answer
// already, and the fingerprint of an earlier file it put off, to be taken
// first. The plans are made in walk order, each before the file is handled.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memora/knowledge/filefind.h"
#include "memora/knowledge/filefingerprint.h"
#include "memora/knowledge/status.h"
#include "memora/knowledge/walkerhost.h"

class CFingerprintPool;

// What a walk takes in, beside what it always passes over: a file or
// subdirectory the filter refuses is left out as if the tree did not hold
// it (no plan, no OnFile, no OnDirectory, not entered, not counted).
class CWalkFilter {
public:
    virtual ~CWalkFilter() = default;

    // Called on the walk's thread for each file and subdirectory as it is
    // listed, find standing on it. Must not pump messages.
    virtual bool Admits(const CFileFind& find) const = 0;
};

class CFileWalker {
public:
    CFileWalker();

    // Nothing to release: the label is not owned.
    virtual ~CFileWalker();

    // Clears the stop flag and the file count, then Begin, Walk, End. Leaves
    // the stop flag as the walk left it (0 after a complete walk).
    virtual void Run();

    // Sets the stop flag. Callable at any time, also from inside a step or
    // from a message handler while Idle pumps.
    virtual void Stop();

    // Called for each subdirectory before it is entered; false skips it.
    // Base: true.
    virtual bool OnDirectory(const CFileFind& find);

    // Called for each file, find positioned on it; false ends the walk.
    // Base: counts the file, shows its path in the label if one is attached,
    // true. Overrides call it last.
    virtual bool OnFile(const CFileFind& find);

    // The stop flag: nonzero when the walk is to end (also before Run).
    virtual int32_t IsStopped() const;

    // Delivers pending window messages through the installed host; a quit
    // request stops the walk.
    virtual void Idle();

    // Called for each directory of the walk that cannot be listed and each
    // entry that cannot be looked at or read, with the failure of the
    // errno value (no right to list or enter it, a path deeper than the host
    // allows ...), in walk order; the walk goes on without it. Base: tells
    // the installed host (CWalkerHost::ReportUnreadable).
    virtual void OnUnreadable(const std::string& strPath, const CStatus& reason);

    // Called by Run before and after Walk. Base: nothing.
    virtual void Begin();
    virtual void End();

    // The walk itself. Base: nothing.
    virtual void Walk();

    // True for a walk whose OnFile uses the file's fingerprint; Run then
    // has it taken ahead when more than one thread is set. Base: false.
    virtual bool UsesFingerprints() const;
    // True when OnDirectory does more than say "descend": then, with
    // fingerprints taken ahead, every file listed before a directory is
    // handled before OnDirectory is called for it. A walk whose OnDirectory
    // is the base one may say false, and its files are then taken ahead
    // across directories (OnFile and the pumps keep their order). Base: true.
    virtual bool WatchesDirectories() const;

    // What OnFile is given for one file, planned as the walk lists it.
    struct CFingerprintPlan {
        bool bOwn = true;       // the file's own fingerprint
        std::string strEarlier; // a file listed before, fingerprinted first; empty: none
        int64_t nNote = 0;      // the walker's own note, handed back unchanged
    };

    // Called for each file as the walk lists it, in walk order, before its
    // OnFile (with fingerprints taken ahead, files listed before it may not
    // be handled yet). With fingerprints taken ahead, the files the plan
    // names are fingerprinted on the workers. Base: the file's own
    // fingerprint.
    virtual CFingerprintPlan PlanFingerprints(const CFileFind& find);

    // Attaches the text control that shows the current file (not owned;
    // null detaches).
    void SetFileLabel(CFileLabel* label) { m_pFileLabel = label; }

    // Attaches the filter of the walks to come (not owned; null: every
    // entry is taken in).
    void SetFilter(const CWalkFilter* pFilter) { m_pFilter = pFilter; }

    // Files passed to the base OnFile since Run began.
    int32_t GetFileCount() const { return m_nFiles; }

    // How many walks are inside Run at this moment (walks nest when a
    // message handler starts one while another pumps).
    static int RunningWalks() { return s_nRunning; }

protected:
    // The walks step through these rather than through Idle and OnFile.
    // Pace: Idle now, or, while files wait for their fingerprints, just
    // before the next of them is handled.
    void Pace();
    // Hands the file find stands on to OnFile, now or (queued) once the
    // files before it are handled. False when OnFile returned false: the
    // caller stops the walk.
    bool VisitFile(const CFileFind& find);
    // Handles every queued file and the pumps owed after them. False when
    // the walk is stopped (an OnFile that returned false stopped it).
    bool CatchUp();
    // Inside OnFile: the fingerprint taken ahead for this file, or null when
    // none was (one thread, or a walk that uses none).
    const CFileFingerprint* GetPreparedFingerprint() const { return m_pPrepared; }
    // Inside OnFile: the fingerprint taken ahead for the plan's earlier file,
    // or null when none was (one thread, or no earlier file planned).
    const CFileFingerprint* GetPreparedEarlier() const { return m_pPreparedEarlier; }
    // Inside OnFile: the plan made for this file.
    const CFingerprintPlan& GetPlan() const { return m_plan; }
    // True while the walk fingerprints ahead on workers.
    bool TakesFingerprintsAhead() const { return m_pPool != nullptr; }
    // Whether the attached filter, if any, takes the entry find stands on.
    bool Admits(const CFileFind& find) const { return !m_pFilter || m_pFilter->Admits(find); }
    // Takes step now or, while files wait for their fingerprints, once the
    // files before it are handled: for what a step shows, in walk order,
    // without holding up the walk (an OnDirectory of a walk that does not
    // watch directories).
    void InWalkOrder(std::function<void()> step);

    int32_t m_nStop;                        // 1 when stopped, 0 from the start of Run
    int32_t m_nFiles;                       // files counted by the base OnFile
    CFileLabel* m_pFileLabel;               // shows the current path; not owned
    const CWalkFilter* m_pFilter = nullptr; // what the walk takes in; not owned

private:
    enum class Handled { Done, Refused, Stopped };

    // A file listed ahead, or a step to take in walk order, with the pumps
    // that came before it.
    struct CQueuedFile {
        std::unique_ptr<CFileFind> pEntry; // stands on the file; null for a step
        std::function<void()> step;        // the step, when there is no file
        int nPumpsBefore;                  // Idle calls owed before it
        CFingerprintPlan plan;             // what its OnFile is given
    };

    void StartAhead();
    void EndAhead();
    Handled HandleOldest();
    bool PayPumps(int nPumps);
    void DropQueue();

    std::unique_ptr<CFingerprintPool> m_pPool;  // the workers during Run, or null
    std::deque<CQueuedFile> m_queue;            // files listed, not handled yet
    std::size_t m_nAhead;                       // the most files queued at once
    int m_nPumpsOwed;                           // Idle calls since the last queued file
    const CFileFingerprint* m_pPrepared;        // the fingerprint of the file in OnFile
    const CFileFingerprint* m_pPreparedEarlier; // that of the plan's earlier file
    CFingerprintPlan m_plan;                    // the plan of the file in OnFile

    static inline int s_nRunning = 0; // walks inside Run
};

// Walks a directory tree: the files of a directory that match the pattern's
// last part (the mask), then its subdirectories depth first, in search
// order, with the same mask in each. Subdirectories are always found with
// "*.*"; when that is the mask, the one listing of a directory serves both
// its files and its subdirectories.
class CPatternWalker : public CFileWalker {
public:
    explicit CPatternWalker(const std::string& pattern);

    void Walk() override;

protected:
    std::string m_strPattern; // a path whose last part may hold * and ?

private:
    bool WalkFiles(CFileFind& find);
    void WalkSubdirectories(CFileFind& find);
    void TellUnlisted(const CFileFind& find, const std::string& strSkipMask);
};

// Walks a list of paths, each once, in order. A path that names a directory
// is skipped, and so is one that finds nothing; one that cannot be looked
// at, or that is not there, is told to OnUnreadable.
class CListWalker : public CFileWalker {
public:
    CListWalker();

    void Walk() override;

    // The creator fills the list before Run.
    void AddPath(const std::string& path) { m_paths.push_back(path); }

protected:
    std::vector<std::string> m_paths; // paths to visit, in order
};
