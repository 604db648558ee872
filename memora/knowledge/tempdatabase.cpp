// CTempDatabaseFile: exclusive creation with mkstemps, removal by unlink,
// registered with CRemoveOnSignal in between.
#include "memora/knowledge/tempdatabase.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/removeonsignal.h"
#include "memora/knowledge/sidefiles.h"

#include <cstdlib>
#include <unistd.h>

namespace {

std::string TemporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    // Trailing slashes go, so that adding "/kn" gives one separator: "/var/tmp//" becomes
    // "/var/tmp". A lone "/" is kept here and becomes empty below, which gives "/kn..." and not
    // "//kn...".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder == "/" ? std::string() : folder;
}

} // namespace

CTempDatabaseFile::CTempDatabaseFile() {
    std::string name = TemporaryFolder() + "/knXXXXXX.mdb";
    // The 4 is the length of ".mdb", the suffix left alone; the six X before it are replaced in
    // place, so name then holds the real path.
    int fd = GetFileOps().mkstemps(name.data(), 4); // O_CREAT | O_EXCL, mode 0600
    if (fd < 0)
        return;
    GetFileOps().close(fd);
    m_strPath = name;
    CRemoveOnSignal::Register(m_strPath);
}

CTempDatabaseFile::~CTempDatabaseFile() {
    if (!m_strPath.empty())
        Remove(m_strPath);
}

std::string CTempDatabaseFile::Release() {
    std::string path = m_strPath;
    m_strPath.clear();
    return path;
}

void CTempDatabaseFile::Remove(const std::string& path) {
    GetFileOps().unlinkat(AT_FDCWD, path.c_str(), 0);
    for (const char* pszSuffix : kSideFileSuffixes)
        GetFileOps().unlinkat(AT_FDCWD, (path + pszSuffix).c_str(), 0);
    // Last, so a signal during the removals still finds the path registered.
    CRemoveOnSignal::Unregister(path);
}
