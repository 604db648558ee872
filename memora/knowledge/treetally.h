// CTreeTally: counts, on a thread of its own, the files and bytes a walk of
// a pattern will meet, so that a progress line can show the walk's totals
// while the walk runs.
//
// It walks the pattern as CPatternWalker does (the same files, the held
// databases passed over), without pumping messages and without opening any
// file. The counts are final once IsDone; stopping it (destructor) leaves
// them unfinished. It never touches the user interface or a database.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class CTreeTally {
public:
    // Starts counting the files below pattern.
    explicit CTreeTally(const std::string& pattern);
    // Stops the count and waits for its thread.
    ~CTreeTally();
    CTreeTally(const CTreeTally&) = delete;
    CTreeTally& operator=(const CTreeTally&) = delete;

    // The whole tree is counted.
    bool IsDone() const { return m_bDone; }
    // For tests: waits until the whole tree is counted (for ever when the
    // count cannot end).
    void WaitDone() const { m_bDone.wait(false); }
    uint64_t GetFiles() const { return m_nFiles; }
    uint64_t GetBytes() const { return m_nBytes; }

private:
    void Count(const std::string& pattern);

    std::atomic<uint64_t> m_nFiles; // files counted so far
    std::atomic<uint64_t> m_nBytes; // their bytes
    std::atomic<bool> m_bDone;      // the count is complete
    std::atomic<bool> m_bStop;      // the owner wants the thread to end
    std::thread m_thread;           // the counting thread
};
