// The recent-file list.

#include "memora/framework/recentfilelist.h"

#include <QFileInfo>
#include <QSettings>

namespace {

// Keeps the paths in memory newest first and copies them to and from numbered profile keys. Add
// relies on SameFile to find an earlier entry under another spelling, so a reopened file moves up
// instead of appearing twice.
bool SameFile(const QString& a, const QString& b) {
    if (a == b)
        return true;
    const QFileInfo fa(a), fb(b);
    // Both files must exist, because canonicalFilePath is empty for a missing one and two
    // different missing files would compare equal.
    return fa.exists() && fb.exists() && fa.canonicalFilePath() == fb.canonicalFilePath();
}

QString Key(int nIndex) {
    return QStringLiteral("File%1").arg(nIndex + 1);
}

} // namespace

CRecentFileList::CRecentFileList(const QString& strSection, int nSize)
    : m_strSection(strSection), m_nSize(nSize) {}

QString CRecentFileList::operator[](int nIndex) const {
    // value() gives an empty string for a negative or too large index, where plain indexing would
    // be invalid.
    return m_files.value(nIndex);
}

void CRecentFileList::Add(const QString& strPathName) {
    const QString& path = strPathName;
    for (int i = 0; i < m_files.size(); ++i) {
        if (SameFile(m_files[i], path)) {
            m_files.removeAt(i);
            break;
        }
    }
    m_files.prepend(path);
    while (m_files.size() > m_nSize)
        m_files.removeLast();
}

void CRecentFileList::Remove(int nIndex) {
    if (nIndex >= 0 && nIndex < m_files.size())
        m_files.removeAt(nIndex);
}

void CRecentFileList::ReadList(QSettings& settings) {
    m_files.clear();
    settings.beginGroup(m_strSection);
    for (int i = 0; i < m_nSize; ++i) {
        const QString path = settings.value(Key(i)).toString();
        // Gaps close up: with File1 empty and File2 set, the File2 path becomes entry 0.
        if (!path.isEmpty())
            m_files.append(path);
    }
    settings.endGroup();
}

void CRecentFileList::WriteList(QSettings& settings) const {
    settings.beginGroup(m_strSection);
    for (int i = 0; i < m_nSize; ++i) {
        // Keys past the end are removed, otherwise a dropped entry would return at the next
        // ReadList.
        if (i < m_files.size())
            settings.setValue(Key(i), m_files[i]);
        else
            settings.remove(Key(i));
    }
    settings.endGroup();
    settings.sync();
}
