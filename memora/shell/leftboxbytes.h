// CLeftBoxBytes: the bytes that deleting the files of a list would free,
// each file counted once however often it is listed (by device and inode,
// so hard links of one file count once too). A list that grows is counted
// on from where the last count stopped; a list that was emptied, shortened
// or replaced is counted afresh. Files gone since count nothing.
#pragma once

#include "memora/shell/memoradoc.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>

class CLeftBoxBytes {
public:
    uint64_t Total(const CPathList& list);

private:
    std::set<std::pair<uint64_t, uint64_t>> m_files; // device and inode of each file counted
    size_t m_nCounted = 0;                           // entries of the list counted
    std::string m_strLast;                           // the last of them
    uint64_t m_nBytes = 0;                           // their bytes
};
