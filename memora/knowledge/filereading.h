// CFileReading: what the knowledge base remembers of one reading of a file
// on this machine, beside its records: the file as the listing gave it
// before it was read, when that was, and the record the reading matched or
// made. A later listing that gives the same identity, long enough after the
// reading, stands for the same content (see CFileReadings).
#pragma once

#include "memora/knowledge/filefind.h"

#include <cstdint>
#include <string>

struct CFileReading {
    CFileIdentity identity{}; // device, inode, length and both times, as listed
    int64_t readAtNs = 0;     // when the walk that read it began, ns since the epoch; 0: none
    int64_t record = 0;       // the record it matched or made; 0: none
};

// The readings of a folder (an absolute directory ending in '/') are those
// whose path as stored lies from the folder up to, not including, the
// folder with its last byte raised by one: paths compare as bytes, and
// every path under the folder, and no other, starts with it. The last byte
// is '/', so raising it never carries over, even past a byte 0xFF before
// it. Empty for "/", an empty folder or any other text, which stand for
// every reading.
inline std::string FolderReadingsEnd(const std::string& strFolder) {
    if (strFolder.size() <= 1 || strFolder.front() != '/' || strFolder.back() != '/')
        return std::string();
    std::string strEnd = strFolder;
    strEnd.back() = char(strEnd.back() + 1);
    return strEnd;
}
