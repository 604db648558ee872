// CFileReading: what the knowledge base remembers of one reading of a file
// on this machine, beside its records: the file as the listing gave it
// before it was read, when that was, and the record the reading matched or
// made. A later listing that gives the same identity, long enough after the
// reading, stands for the same content (see CFileReadings).
#pragma once

#include "memora/knowledge/filefind.h"

#include <cstdint>

struct CFileReading {
    CFileIdentity identity{}; // device, inode, length and both times, as listed
    int64_t readAtNs = 0;     // when the walk that read it began, ns since the epoch; 0: none
    int64_t record = 0;       // the record it matched or made; 0: none
};
