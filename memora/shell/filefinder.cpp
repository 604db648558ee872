// FileFinder on CFileFind.
#include "memora/shell/filefinder.h"

FileFinder::FileFinder() : m_nNameAt(0), m_bSearching(false), m_bMore(false), m_bDirectory(false) {}

int FileFinder::FindFirst(const std::string& pattern) {
    Close();
    // The buffer size counts a terminator, so 259 characters pass and 260 are refused.
    if (pattern.empty() || pattern.size() >= kPathBuffer)
        return 1;
    std::size_t slash = pattern.rfind('/');
    m_nNameAt = slash == std::string::npos ? 0 : slash + 1;
    m_strPath = pattern;
    if (!m_find.FindFile(pattern))
        return 1;
    m_bSearching = true;
    // Lets FindNext pass its guard and load the first entry.
    m_bMore = true;
    return FindNext();
}

int FileFinder::FindNext() {
    if (!m_bSearching || !m_bMore) {
        Close();
        return 1;
    }
    // The result tells whether entries follow this one. On false the last entry is still current
    // and 0 is returned; the next call ends the search.
    m_bMore = m_find.FindNextFile();
    m_strPath.replace(m_nNameAt, std::string::npos, m_find.GetFileName());
    m_bDirectory = m_find.IsDirectory();
    return 0;
}

int FileFinder::FindFirstDirectory(const std::string& pattern) {
    for (int result = FindFirst(pattern); result == 0; result = FindNext()) {
        std::string name = GetEntryName();
        if (m_bDirectory && name != "." && name != "..")
            return 0;
    }
    return 1;
}

std::string FileFinder::GetEntryName() const {
    return m_strPath.substr(m_nNameAt);
}

void FileFinder::Close() {
    m_find.Close();
    m_bSearching = false;
    m_bMore = false;
}
