// CRecordLayout: the 54 fields of a knowledge record as both stores keep
// them: their names and positions, and the sample bytes the lookup index
// holds. A store reads and writes the fields by these positions.
#pragma once

#include "memora/knowledge/filefingerprint.h"

#include <string>

struct CRecordLayout {
    static constexpr int ColumnCount = 54; // Filename, Filesize, 42 samples, 10 checksums
    static constexpr int FirstSample = 2;  // column of Sample00
    static constexpr int FirstChecksum = FirstSample + CFileFingerprint::SampleBytes;
    // The byte of each sample that the fingerprint index holds: the first
    // byte of each of the twelve samples, so the index sees the whole file.
    static constexpr int IndexedSamples[CFileFingerprint::SampleCount] = {0,  1,  3,  6,  10, 15,
                                                                          21, 27, 32, 36, 39, 41};

    // "Filename", "Filesize", "Sample00" to "Sample41", "Checksum00" to
    // "Checksum09", by position.
    static std::string ColumnName(int nColumn);
};
