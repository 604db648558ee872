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
// database files the process holds open (CHeldFiles).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memora/knowledge/filefind.h"
#include "memora/knowledge/walkerhost.h"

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

    // Called by Run before and after Walk. Base: nothing.
    virtual void Begin();
    virtual void End();

    // The walk itself. Base: nothing.
    virtual void Walk();

    // Attaches the text control that shows the current file (not owned;
    // null detaches).
    void SetFileLabel(CFileLabel* label) { m_pFileLabel = label; }

    // Files passed to the base OnFile since Run began.
    int32_t GetFileCount() const { return m_nFiles; }

    // How many walks are inside Run at this moment (walks nest when a
    // message handler starts one while another pumps).
    static int RunningWalks() { return s_nRunning; }

protected:
    int32_t m_nStop;          // 1 when stopped, 0 from the start of Run
    int32_t m_nFiles;         // files counted by the base OnFile
    CFileLabel* m_pFileLabel; // shows the current path; not owned

private:
    static inline int s_nRunning = 0; // walks inside Run
};

// Walks a directory tree: the files of a directory that match the pattern's
// last part (the mask), then its subdirectories depth first, in search
// order, with the same mask in each. Subdirectories are always found with
// "*.*".
class CPatternWalker : public CFileWalker {
public:
    explicit CPatternWalker(const std::string& pattern);

    void Walk() override;

    const std::string& GetPattern() const { return m_strPattern; }

protected:
    std::string m_strPattern; // a path whose last part may hold * and ?

private:
    bool WalkFiles(CFileFind& find);
    void WalkSubdirectories(CFileFind& find);
};

// Walks a list of paths, each once, in order. A path that finds nothing, or
// that names a directory, is skipped.
class CListWalker : public CFileWalker {
public:
    CListWalker();

    void Walk() override;

    // The creator fills the list before Run.
    void AddPath(const std::string& path) { m_paths.push_back(path); }
    const std::vector<std::string>& GetPaths() const { return m_paths; }

protected:
    std::vector<std::string> m_paths; // paths to visit, in order
};
