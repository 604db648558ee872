// CTreeFilter: names by fnmatch, lengths and devices as the listing gave them.
#include "memora/knowledge/cli/treefilter.h"

#include "memora/knowledge/fileops.h"

#include <cerrno>
#include <cstdlib>
#include <fnmatch.h>
#include <sys/stat.h>

namespace {

const int kSizeShift = 10; // each suffix is 1024 times the one before

// The last part of a path.
std::string NameOf(const std::string& strPath) {
    // A path that ends in a slash gives an empty name.
    const std::size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

} // namespace

bool CTreeFilter::Excludes(const std::string& strName) const {
    for (const std::string& strGlob : m_excludes)
        if (::fnmatch(strGlob.c_str(), strName.c_str(), 0) == 0)
            return true;
    return false;
}

bool CTreeFilter::Admits(const CFileFind& find) const {
    if (Excludes(find.GetFileName()))
        return false;
    // The size limits are not applied to folders, so a walk can still reach the files inside them.
    // The device is compared with the one SetTree stored, so SetTree must run before a walk
    // limited to one file system.
    if (find.IsDirectory())
        return !m_bOneFileSystem || find.GetIdentity().device == m_treeDevice;
    const uint64_t nLength = find.GetLength();
    return nLength >= m_nMinSize && nLength <= m_nMaxSize;
}

bool CTreeFilter::AdmitsFile(const std::string& strPath) const {
    if (Excludes(NameOf(strPath)))
        return false;
    struct stat st;
    // Names are judged before this, so an excluded name is refused even when stat would fail.
    // Anything that is not a regular file passes whatever the size limits.
    if (GetFileOps().stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    const uint64_t nLength = uint64_t(st.st_size);
    return nLength >= m_nMinSize && nLength <= m_nMaxSize;
}

void CTreeFilter::SetTree(const std::string& strPattern) {
    const std::size_t nSlash = strPattern.rfind('/');
    const std::string strDir = nSlash == std::string::npos ? "."
                               : nSlash == 0               ? "/"
                                                           : strPattern.substr(0, nSlash);
    struct stat st;
    m_treeDevice = GetFileOps().stat(strDir.c_str(), &st) == 0 ? st.st_dev : 0;
}

bool CTreeFilter::ParseSize(const std::string& strText, uint64_t* pnBytes) {
    // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge value, so the
    // first character must be a digit.
    if (strText.empty() || strText[0] < '0' || strText[0] > '9')
        return false;
    char* pszEnd = nullptr;
    // strtoull sets errno on overflow but does not clear it on success.
    errno = 0;
    const unsigned long long nValue = std::strtoull(strText.c_str(), &pszEnd, 10);
    if (errno != 0)
        return false;
    const std::string strSuffix(pszEnd);
    const std::string kSuffixes = "kMGT";
    int nShift = 0;
    // For "10M" the suffix is at index 1, so the shift is 20 and the result 10485760.
    if (strSuffix.size() == 1 && kSuffixes.find(strSuffix[0]) != std::string::npos)
        nShift = kSizeShift * int(kSuffixes.find(strSuffix[0]) + 1);
    else if (!strSuffix.empty())
        return false;
    // Checked before shifting, which would silently drop high bits: 16777215T fits, 16777216T is
    // refused.
    if (nShift > 0 && nValue > (UINT64_MAX >> nShift))
        return false;
    *pnBytes = uint64_t(nValue) << nShift;
    return true;
}
