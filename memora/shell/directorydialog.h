// CDirectoryDialog, dialog 157: the modal directory chooser. A list shows
// the shown directory's parent as "[..]" (except at the root "/"), its
// subdirectories in brackets and then its files, each group in byte order;
// a label shows the directory itself; a drop-down list offers the roots of
// the mounted file systems as "[-root-]". Double-clicking a bracketed entry
// enters it, choosing a root shows that root, and "&New directory" creates a
// subdirectory through CInputDialog. GetPathName gives the chosen directory
// with a trailing '/'.
//
// The shown directory is the text of label 1061; m_strPath follows it only
// when OK or a handler reads the controls, so after Cancel GetPathName gives
// the directory shown at the last double-click, drive choice or accepted new
// name, or the initial directory. Failures to list or to create a directory
// are not reported: the list shows what the search found.
//
// Names are bytes: every text of the chooser holds them through PathText,
// so a directory whose name is not UTF-8 is listed, entered and returned
// as it is; callers turn GetPathName back into bytes with PathBytes. The
// list shows each name on one line with its odd bytes escaped (PathDisplay)
// and keeps the name itself beside.
//
// Keys of the list: type-ahead finds a name past the "[" of a directory;
// Enter takes the highlighted directory (the shown one when none is);
// a pasted path, Ctrl+L, or "/" or "~" typed goes to a folder. The folders
// chosen with OK are remembered, the last eight offered in the drive list
// after the roots.
#pragma once

#include "memora/framework/dialog.h"

#include <QStringList>

class QComboBox;
class QLabel;
class QListWidget;

class CDirectoryDialog : public CDialog {
public:
    CDirectoryDialog(const QString& strInitial, const QString& strCaption,
                     QWidget* pParent = nullptr);

    // m_strPath with a '/' appended to it when it lacks one; a copy.
    QString GetPathName();

    // FillDirectoryList with the path, list 1060, label 1061, subdirectories
    // included.
    void ShowDirectory(const QString& strPath);
    // Normalises the path, shows it in label nLabelId (0: none) and lists its
    // entries in list nListId.
    void FillDirectoryList(const QString& strPath, unsigned nListId, unsigned nLabelId,
                           bool bWithSubdirectories);
    // Fills the drive list with the mounted roots and selects the one that
    // is the longest prefix of strSpec; no selection change when none is.
    void FillDriveList(const QString& strSpec);

    // Handlers: double-click in list 1060, choice in combo 1063, button 3.
    void OnDblclkDirectoryList();
    void OnSelchangeDriveCombo();
    void OnNewDirectory();

    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;
    // Also remembers the chosen folder among the recent ones.
    void OnOK() override;
    // Enter in the list: the highlighted directory, when one is, then OK.
    void TakeHighlighted();
    // Shows the folder a typed or pasted text names ("/...", "~/...",
    // "file://..."); nothing when it names no directory.
    void GoTo(const QString& strTyped);

    // The recent folders, newest first.
    static QStringList RecentFolders();
    static void RememberFolder(const QString& strFolder);

    // Strips trailing '/' and resolves trailing "/." and "/.." lexically:
    // "/a/b/../" gives "/a", "/../" and "/" give "/".
    static QString NormalizePath(QString strPath);
    // The roots of the mounted file systems, in byte order.
    static QStringList MountedRoots();

    QString m_strPath;    // exchanged with label 1061
    QString m_strDrive;   // selected text of combo 1063
    QString m_strEntry;   // selected text of list 1060
    QString m_strCaption; // window caption; empty keeps "Directory chooser"

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void AskForFolder(const QString& strStart);

    QListWidget* m_pList; // 1060: "[..]", "[name]" and file names
    QLabel* m_pPath;      // 1061: the shown directory
    QComboBox* m_pDrives; // 1063: "[-root-]" per mounted root
};
