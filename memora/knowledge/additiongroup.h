// CAdditionGroup: a walk's additions gathered to be committed together
// (CKnowledgeBase::AddGroup), each with the path it is reported under.
//
// A walk commits its additions in groups: a group is due once it holds
// kMostAdditions additions or its first addition has waited kLongest. The
// walk also closes the open group at its end, on Cancel, on an error and on
// a signal that ends the run; nothing is reported as added before its group
// is committed, and a run killed outright loses at most the open group.
#pragma once

#include "memora/knowledge/filefingerprint.h"
#include "memora/knowledge/filereading.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class CAdditionGroup {
public:
    static constexpr std::size_t kMostAdditions = 1000;
    static constexpr std::chrono::milliseconds kLongest{100};

    // Adds fp (invalid for a file that could not be read) under strPath,
    // with the reading of the file (CKnowledgeBase::AddGroup): none, or
    // one naming its record for a file taken as stored without reading it.
    void Add(const std::string& strPath, const CFileFingerprint& fp,
             const CFileReading& reading = {});
    // Full, or its first addition waited kLongest.
    bool IsDue() const;
    bool IsEmpty() const { return m_paths.empty(); }

    const std::vector<std::string>& GetPaths() const { return m_paths; }
    const std::vector<CFileFingerprint>& GetFingerprints() const { return m_fingerprints; }
    // The readings of the files, one for each.
    const std::vector<CFileReading>& GetReadings() const { return m_readings; }
    // Hands the group over and starts an empty one.
    CAdditionGroup Take();

private:
    std::vector<std::string> m_paths;              // as reported, in walk order
    std::vector<CFileFingerprint> m_fingerprints;  // m_paths' fingerprints
    std::vector<CFileReading> m_readings;          // their readings (empty ones included)
    std::chrono::steady_clock::time_point m_first; // when the first was added
};
