// CFileReadings: the remembered readings a walk may trust instead of
// reading a file.
#include "memora/knowledge/filereadings.h"

#include "memora/knowledge/fileviews.h"
#include "memora/knowledge/knowledgebase.h"

#include <ctime>
#include <fstream>
#include <sys/vfs.h>

namespace {

const char kMachineIdFile[] = "/etc/machine-id";

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

CFileReadings::CFileReadings(CKnowledgeBase& base, const std::string& strFolder, bool bReread)
    : m_nStartNs(NowNs()) {
    if (bReread || MachineId().empty())
        return;
    if (FolderReadingsEnd(strFolder).empty())
        m_readings.reserve(size_t(base.GetRecordCount())); // about one reading per record
    base.ForEachReading(MachineId(), strFolder,
                        [this](const std::string& strPath, const CFileReading& r) {
                            m_readings.emplace(strPath, r);
                        });
}

int64_t CFileReadings::Remembered(const std::string& strPath, const CFileIdentity& identity) {
    auto it = m_readings.find(strPath);
    if (it == m_readings.end())
        return 0;
    const CFileReading& reading = it->second;
    const int64_t nTrustedBefore = reading.readAtNs - kRacyNs;
    if (!(reading.identity == identity) || identity.modifiedNs >= nTrustedBefore ||
        identity.changedNs >= nTrustedBefore || !IsStable(strPath, identity.device))
        return 0;
    return reading.record;
}

CFileReading CFileReadings::Fresh(const std::string& strPath, const CFileIdentity& identity) {
    CFileReading reading;
    if (MachineId().empty() || identity.inode == 0 || !IsStable(strPath, identity.device))
        return reading;
    reading.identity = identity;
    reading.readAtNs = m_nStartNs;
    return reading;
}

const std::string& CFileReadings::MachineId() {
    static const std::string strId = [] {
        std::string strLine;
        std::ifstream file(kMachineIdFile);
        std::getline(file, strLine);
        return strLine;
    }();
    return strId;
}

// Asked once per device, of the first file met on it.
bool CFileReadings::IsStable(const std::string& strPath, dev_t device) {
    auto it = m_stableDevices.find(device);
    if (it != m_stableDevices.end())
        return it->second;
    struct statfs fs {};
    // Network, FUSE and overlay file systems may not keep an inode number
    // with one file.
    const bool bStable =
        ::statfs(strPath.c_str(), &fs) == 0 && !IsUntrustedFileSystem((unsigned long)(fs.f_type));
    m_stableDevices.emplace(device, bStable);
    return bStable;
}
