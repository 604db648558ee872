// The recent-file list: the most recently opened documents, newest first,
// with a fixed number of places, kept in one section of the profile.
//
// It does not check that the files still exist; the application drops an
// entry when reopening it fails.
#pragma once

#include <QString>
#include <QStringList>

class QSettings;

class CRecentFileList {
public:
    // nSize places, stored as keys "File1".."File<nSize>" of strSection.
    CRecentFileList(const QString& strSection, int nSize);

    int GetCount() const { return static_cast<int>(m_files.size()); }
    // Entry nIndex (0 = newest); empty when out of range.
    QString operator[](int nIndex) const;

    // Puts strPathName first, as given; an entry naming the same file moves
    // up, and when the list is full the oldest entry drops out.
    void Add(const QString& strPathName);
    void Remove(int nIndex);

    void ReadList(QSettings& settings);
    void WriteList(QSettings& settings) const;

private:
    QString m_strSection;
    int m_nSize;
    QStringList m_files; // newest first, at most m_nSize entries
};
