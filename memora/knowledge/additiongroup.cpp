// CAdditionGroup: the additions of one group and when it is due.
#include "memora/knowledge/additiongroup.h"

#include <utility>

// Gathers additions in three vectors matched by index and times the group from its first one; Take
// hands everything over and leaves the object ready for reuse.
void CAdditionGroup::Add(const std::string& strPath, const CFileFingerprint& fp,
                         const CFileReading& reading) {
    if (m_paths.empty())
        m_first = std::chrono::steady_clock::now();
    m_paths.push_back(strPath);
    m_fingerprints.push_back(fp);
    m_readings.push_back(reading);
}

bool CAdditionGroup::IsDue() const {
    // Without the emptiness test, a stale m_first could make an empty group due.
    return m_paths.size() >= kMostAdditions ||
           (!m_paths.empty() && std::chrono::steady_clock::now() - m_first >= kLongest);
}

CAdditionGroup CAdditionGroup::Take() {
    CAdditionGroup group = std::move(*this);
    // An empty m_paths makes the next Add restart the clock; m_first itself isn't reset here.
    m_paths.clear();
    m_fingerprints.clear();
    m_readings.clear();
    return group;
}
