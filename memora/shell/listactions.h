// CListActions: what a user can do with an entry of the view's two lists,
// besides the document's commands. A context menu on an entry (and Shift+F10
// or the menu key on the current one) opens the file with the desktop's
// program for it, shows it in the file manager, or copies the paths of the
// chosen entries to the clipboard; a double-click opens the file. Over an
// entry a tooltip gives its whole path and its size, and the status bar
// shows the current entry's path and size. In a comparison result the two
// lists scroll together, so that the two files of a pair stay side by side.
//
// The desktop is reached through CDesktop, which tests replace.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QListWidget;
class QPoint;

// The desktop's services; the base class calls the real ones.
class CDesktop {
public:
    virtual ~CDesktop() = default;

    // Opens the file with the desktop's program for its type; false when
    // none could be started.
    virtual bool OpenFile(const QString& strPath);
    // Shows the file selected in its folder: the file manager's
    // org.freedesktop.FileManager1.ShowItems over the session bus, else
    // the folder opened with the desktop's program for folders.
    virtual bool ShowInFolder(const QString& strPath);
    virtual void CopyText(const QString& strText);

    // The desktop all lists use; the base class unless a test installed
    // another (null puts the base class back).
    static CDesktop& Current();
    static void Install(CDesktop* pDesktop);
};

class CListActions : public QObject {
public:
    // pathOf gives the bytes of entry nIndex of a box; pairs tells whether
    // the boxes hold pairs (a comparison result) and scroll together.
    CListActions(QListWidget* pLeft, QListWidget* pRight,
                 std::function<std::string(const QListWidget*, int)> pathOf,
                 std::function<bool()> pairs);

    // The context-menu commands on an entry of pBox.
    void OpenEntry(QListWidget* pBox, int nIndex);
    void ShowEntryInFolder(QListWidget* pBox, int nIndex);
    // The selected entries' paths, one a line; entry nIndex when it is not
    // among them.
    void CopyPaths(QListWidget* pBox, int nIndex);

    // "1,234 bytes" for the file at the path, "gone" when it is not there.
    static QString SizeText(const std::string& path);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void Attach(QListWidget* pBox);
    void ShowContextMenu(QListWidget* pBox, const QPoint& where);
    void ShowCurrentInStatusBar(QListWidget* pBox);
    void FollowScroll(QListWidget* pFrom, int nValue);
    QString PathText(const QListWidget* pBox, int nIndex) const;

    QListWidget* m_pLeft;
    QListWidget* m_pRight;
    std::function<std::string(const QListWidget*, int)> m_pathOf;
    std::function<bool()> m_pairs;
    bool m_bScrolling = false; // one box follows the other's scroll
};
