// CLeftBoxBytes: counting a list's bytes as it grows.
#include "memora/shell/leftboxbytes.h"

#include <sys/stat.h>

// Looks only at entries added since the last call. The counted part is taken as unchanged if the
// list is no shorter and the last counted entry is still the same; otherwise counting starts again
// from zero.
uint64_t CLeftBoxBytes::Total(const CPathList& list) {
    const bool bSameStart =
        m_nCounted <= list.size() && (m_nCounted == 0 || list[m_nCounted - 1] == m_strLast);
    if (!bSameStart) {
        m_files.clear();
        m_nCounted = 0;
        m_nBytes = 0;
    }
    for (; m_nCounted < list.size(); ++m_nCounted) {
        struct stat st;
        // lstat does not follow symbolic links, so a link adds nothing. Files are told apart by
        // device and inode: two hard links to one file of 100 bytes add 100, not 200. Entries that
        // cannot be read are passed over.
        if (::lstat(list[m_nCounted].c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            m_files.emplace(uint64_t(st.st_dev), uint64_t(st.st_ino)).second)
            m_nBytes += uint64_t(st.st_size);
    }
    if (m_nCounted > 0)
        m_strLast = list[m_nCounted - 1];
    return m_nBytes;
}
