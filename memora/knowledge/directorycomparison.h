// CDirectoryComparison: the comparison of two directory trees by content,
// the one that memora's two comparison commands and memora-cli's compare
// and dups run. A load walk fills a temporary knowledge database with the
// first tree, keeping the first file of each content; a compare walk over
// the second tree then pairs every file whose bytes equal a stored file's
// (comparewalker.h). Comparing a tree with itself finds its duplicates.
//
// Comparing a tree with itself (the same pattern twice), the compare walk
// takes the load walk's answer for every file unchanged since, instead of
// reading it again. When the database is not kept after the comparison,
// the load walk also leaves a file unread while no other file has its
// length, and writes no record for a small file until another file may have
// its content (see CCompareWalker); the memory this takes lasts for Run
// only.
//
// The front ends choose the trees and the database, run each walk in their
// own way (progress, status texts) through the runner they pass, and show
// the pairs. This class does not create or remove the database file;
// engine failures leave Run as CDbException.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "memora/knowledge/comparewalker.h"

class CDirectoryComparison {
public:
    enum Phase { Loading, Comparing };

    // The database file, and the two trees as walk patterns ("DIR/*.*").
    CDirectoryComparison(const std::string& strDatabase, const std::string& strFirst,
                         const std::string& strSecond);

    // Shown before each directory that the walk of the phase enters; by
    // default "Loading files, please wait ..." and "Comparing files, please
    // wait ...".
    void SetStatusText(Phase phase, const std::string& strText);

    // Whether the database is kept after the comparison (default yes: the
    // desktop program opens it as the result document). A kept database
    // holds a record of the first file of each content of the first tree;
    // one thrown away afterwards may lack those of lengths no other file of
    // the first tree has, when the second tree has no file of that length,
    // and those of small files whose content no other file has.
    void SetDatabaseKept(bool bKept);

    // How a front end runs the walk of one phase over its pattern; it calls
    // walker.Run() once.
    using WalkRunner =
        std::function<void(Phase phase, CFileWalker& walker, const std::string& strPattern)>;

    // The load walk, then the compare walk unless Stop came first. Each
    // walk goes through run, or runs plainly when run is empty.
    void Run(const WalkRunner& run = WalkRunner());

    // Stops the walk running now and skips the rest; no pairs follow.
    void Stop();
    bool IsStopped() const { return m_bStopped; }

    // Calls fn(stored file, file of the second tree) for every pair found,
    // in the order of the compare walk.
    void ForEachPair(const std::function<void(const std::string&, const std::string&)>& fn) const;

private:
    CCompareWalker m_load;    // over the first tree
    CCompareWalker m_compare; // over the second
    std::string m_strFirst;   // the first tree's pattern
    std::string m_strSecond;  // the second tree's pattern
    bool m_bStopped;          // Stop was called
    bool m_bDatabaseKept;     // see SetDatabaseKept
};
