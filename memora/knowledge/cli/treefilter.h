// CTreeFilter: memora-cli's scope options as a walk filter. --min-size and
// --max-size bound the length of the files taken in, each --exclude glob
// leaves out the files and folders whose names it matches (fnmatch, no
// flags), and --one-file-system keeps a walk from entering a folder on
// another file system than the tree it started at. The same rules judge a
// file named on the command line or read from --files-from.
#pragma once

#include "memora/knowledge/filewalker.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class CTreeFilter : public CWalkFilter {
public:
    bool Admits(const CFileFind& find) const override;

    // A file named on its own: false when its length or name is left out
    // (a file that cannot be looked at is taken in, to be named by the run).
    bool AdmitsFile(const std::string& strPath) const;

    // The tree the next walk starts at (a walk pattern "DIR/*.*"): the
    // file system that --one-file-system keeps to.
    void SetTree(const std::string& strPattern);

    // A size in bytes, with an optional suffix k, M, G or T (powers of
    // 1024); false for anything else.
    static bool ParseSize(const std::string& strText, uint64_t* pnBytes);

    uint64_t m_nMinSize = 0;             // smallest length taken in
    uint64_t m_nMaxSize = UINT64_MAX;    // largest length taken in
    std::vector<std::string> m_excludes; // globs on names
    bool m_bOneFileSystem = false;       // folders of the tree's file system only

private:
    bool Excludes(const std::string& strName) const;

    dev_t m_treeDevice = 0; // the file system of the tree walked now
};
