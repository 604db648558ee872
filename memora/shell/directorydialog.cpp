// CDirectoryDialog: the directory chooser.
#include "memora/shell/directorydialog.h"
#include "memora/framework/pathtext.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStorageInfo>

#include <algorithm>
#include <sys/stat.h>

#include "memora/framework/stringtable.h"
#include "memora/framework/winapp.h"
#include "memora/shell/dialogcontrols.h"
#include "memora/shell/filefinder.h"
#include "memora/shell/inputdialog.h"
#include "memora/shell/namelist.h"
#include "memora/shell/resource.h"

namespace {

// Lets the user pick a directory by moving through the file tree. The path label holds the current
// directory: FillDirectoryList writes it, and UpdateData(true) reads it back into m_strPath before
// a handler builds a new path. Double-clicking a directory, choosing a mount point and making a
// directory all end in ShowDirectory, which normalizes the path and refills the list from disk.
// Brackets carry meaning in the entries: "[name]" is a directory and "[-root-]" a mount point, and
// the handlers cut them off again.
const QString kIllegalNameCharacters = QStringLiteral("\\:/[]?*");

std::string Encode(const QString& path) {
    return PathBytes(path);
}

QString Decode(const std::string& name) {
    return PathText(name);
}

// Whether root is the directory path or one of its ancestors.
bool IsRootOf(const QString& root, const QString& path) {
    // "/" needs its own case, because the general test below would look for a path starting with
    // "//".
    if (root == QLatin1String("/"))
        return path.startsWith('/');
    // The added slash keeps "/home" from counting as a root of "/homework".
    return path == root || path.startsWith(root + '/');
}

// The names of the entries of pattern that are (bDirectories) or are not
// directories, "." and ".." left out, sorted.
void CollectNames(const std::string& pattern, bool bDirectories, NameList& names) {
    FileFinder finder;
    int result = bDirectories ? finder.FindFirstDirectory(pattern) : finder.FindFirst(pattern);
    for (; result == 0; result = finder.FindNext()) {
        std::string name = finder.GetEntryName();
        // The type is checked for each entry, whichever search started the loop, so one call
        // collects only directories or only other entries.
        if (finder.IsDirectory() == bDirectories && name != "." && name != "..")
            names.Add(name);
    }
    names.Sort();
}

QLabel* MakeLabel(CDialog* dialog, const QString& text, int x, int y, int cx, int cy) {
    auto* label = new QLabel(text);
    dialog->Place(label, x, y, cx, cy);
    return label;
}

} // namespace

CDirectoryDialog::CDirectoryDialog(const QString& strInitial, const QString& strCaption,
                                   QWidget* pParent)
    : CDialog(IDD_DIRECTORY, 193, 141, QStringLiteral("Directory chooser"), pParent),
      m_strPath(strInitial), m_strCaption(strCaption) {
    QLabel* directoryLabel = MakeLabel(this, QStringLiteral("&Directory:"), 7, 7, 76, 10);

    m_pList = new QListWidget;
    m_pList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The order of insertion must stay: "[..]" first, then the directories, then the files, each
    // group sorted by CollectNames.
    m_pList->setSortingEnabled(false);
    PlaceControl(this, m_pList, 7, 20, 126, 100, IDC_DIRECTORY_LIST);
    directoryLabel->setBuddy(m_pList);

    m_pPath = new QLabel;
    m_pPath->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PlaceControl(this, m_pPath, 7, 122, 179, 12, IDC_PATH);

    QLabel* driveLabel = MakeLabel(this, QStringLiteral("D&rive:"), 137, 49, 49, 10);
    m_pDrives = new QComboBox;
    m_pDrives->setEditable(false);
    m_pDrives->setMaxVisibleItems(8);
    // 50 by 60 units with the list dropped down; closed, the box keeps the
    // toolkit's height.
    PlaceControl(this, m_pDrives, 136, 60, 50, 60, IDC_DRIVE_COMBO);
    m_pDrives->resize(m_pDrives->width(), m_pDrives->sizeHint().height());
    driveLabel->setBuddy(m_pDrives);

    AddButton(this, QStringLiteral("OK"), 136, 7, IDOK, [this] { OnOK(); })->setDefault(true);
    AddButton(this, QStringLiteral("Cancel"), 136, 24, IDCANCEL, [this] { OnCancel(); });
    AddButton(this, QStringLiteral("&New directory"), 136, 106, IDC_NEW_DIRECTORY,
              [this] { OnNewDirectory(); });
    QObject::connect(m_pList, &QListWidget::itemDoubleClicked, this,
                     [this] { OnDblclkDirectoryList(); });
    // Qt emits activated only for a choice by the user, so setCurrentIndex in FillDriveList
    // doesn't start a change of directory.
    QObject::connect(m_pDrives, &QComboBox::activated, this, [this] { OnSelchangeDriveCombo(); });
}

QString CDirectoryDialog::GetPathName() {
    // The slash is added to m_strPath itself, so callers can append a name directly, and a second
    // call adds nothing.
    if (!m_strPath.endsWith('/'))
        m_strPath += '/';
    return m_strPath;
}

bool CDirectoryDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    if (!m_strCaption.isEmpty())
        setWindowTitle(m_strCaption);
    FillDriveList(m_strPath);
    ShowDirectory(m_strPath);
    return true;
}

void CDirectoryDialog::DoDataExchange(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        m_strPath = m_pPath->text();
        m_strDrive = m_pDrives->currentText();
        QListWidgetItem* item = m_pList->currentItem();
        // A current item that isn't selected counts as no entry, which makes the double-click
        // handler do nothing.
        m_strEntry = item != nullptr && item->isSelected() ? item->text() : QString();
        return;
    }
    m_pPath->setText(m_strPath);
    if (!m_strDrive.isEmpty()) {
        // Matches by prefix, ignoring case; when nothing matches, the present choice stays.
        int index = m_pDrives->findText(m_strDrive, Qt::MatchStartsWith);
        if (index >= 0)
            m_pDrives->setCurrentIndex(index);
    }
    if (!m_strEntry.isEmpty()) {
        QList<QListWidgetItem*> items = m_pList->findItems(m_strEntry, Qt::MatchStartsWith);
        if (!items.isEmpty())
            m_pList->setCurrentItem(items.first());
    }
}

void CDirectoryDialog::ShowDirectory(const QString& strPath) {
    FillDirectoryList(strPath, IDC_DIRECTORY_LIST, IDC_PATH, true);
}

// Resolves a "." or ".." at the end of the path and drops the trailing slash, except for "/". For
// "/home/user/../" the slash goes first, then "/.." and "user" are cut, leaving "/home/"; the loop
// runs again and gives "/home". "/.." becomes empty and is set back to "/", so going up from the
// root stays there.
QString CDirectoryDialog::NormalizePath(QString path) {
    do {
        if (path.endsWith('/') && path.size() > 1)
            path.chop(1);
        if (path.endsWith(QLatin1String("/.."))) {
            path.chop(3);
            int slash = path.lastIndexOf('/');
            if (slash >= 0)
                path.truncate(slash + 1);
            else
                path += '/';
        } else if (path.endsWith(QLatin1String("/."))) {
            path.chop(1);
        }
    } while (path.endsWith('/') && path.size() > 1);
    return path;
}

void CDirectoryDialog::FillDirectoryList(const QString& strPath, unsigned nListId,
                                         unsigned nLabelId, bool bWithSubdirectories) {
    QString path = NormalizePath(strPath);
    if (nLabelId != 0) {
        if (auto* label = qobject_cast<QLabel*>(GetDlgItem(nLabelId)))
            label->setText(path);
    }
    auto* list = qobject_cast<QListWidget*>(GetDlgItem(nListId));
    if (list == nullptr)
        return;
    list->clear();
    std::string pattern = Encode(path) + (path.endsWith('/') ? "" : "/") + "*.*";
    NameList names;
    if (bWithSubdirectories) {
        CollectNames(pattern, true, names);
        // The root has no parent, so it gets no "[..]" entry.
        if (path.size() > 1)
            list->addItem(QStringLiteral("[..]"));
        for (int i = 0; i < names.GetCount(); ++i)
            list->addItem('[' + Decode(names[i]) + ']');
        // CollectNames adds to what names already holds; without this the directories would appear
        // again among the files, without brackets.
        names.Empty();
    }
    CollectNames(pattern, false, names);
    for (int i = 0; i < names.GetCount(); ++i)
        list->addItem(Decode(names[i]));
    list->scrollToTop(); // "[..]" in sight, wherever the last directory was scrolled to
}

QStringList CDirectoryDialog::MountedRoots() {
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        QString root = volume.rootPath();
        if (volume.isValid() && QFileInfo(root).isDir() && !roots.contains(root))
            roots.append(root);
    }
    // Compares the encoded bytes of the paths, not QString's UTF-16 units.
    std::sort(roots.begin(), roots.end(),
              [](const QString& a, const QString& b) { return Encode(a) < Encode(b); });
    return roots;
}

void CDirectoryDialog::FillDriveList(const QString& strSpec) {
    m_pDrives->clear();
    int best = -1, bestLength = -1;
    const QStringList roots = MountedRoots();
    for (int i = 0; i < roots.size(); ++i) {
        m_pDrives->addItem("[-" + roots[i] + "-]");
        // The longest matching root wins: with "/" and "/home" mounted, "/home/user" first matches
        // "/" (length 1), then "/home" (length 5), which is selected. If none matches, best stays
        // -1 and the box shows no choice.
        if (IsRootOf(roots[i], strSpec) && roots[i].size() > bestLength) {
            best = i;
            bestLength = int(roots[i].size());
        }
    }
    m_pDrives->setCurrentIndex(best);
}

void CDirectoryDialog::OnDblclkDirectoryList() {
    UpdateData(true);
    // Entries without brackets are files and are ignored. In "/home/user", "[..]" gives
    // "/home/user/../", which NormalizePath turns into "/home".
    if (m_strEntry.size() >= 2 && m_strEntry.startsWith('[') && m_strEntry.endsWith(']'))
        ShowDirectory(GetPathName() + m_strEntry.mid(1, m_strEntry.size() - 2) + '/');
}

void CDirectoryDialog::OnSelchangeDriveCombo() {
    UpdateData(true);
    // At least four characters are needed so that the two markers can't overlap, as they would in
    // "[-]". "[-/home-]" has nine, and the middle five are "/home".
    if (m_strDrive.size() >= 4 && m_strDrive.startsWith(QLatin1String("[-")) &&
        m_strDrive.endsWith(QLatin1String("-]")))
        ShowDirectory(m_strDrive.mid(2, m_strDrive.size() - 4));
}

void CDirectoryDialog::OnNewDirectory() {
    CInputDialog input;
    input.m_strCaption = AfxLoadString(IDS_NEW_DIRECTORY_CAPTION);
    input.m_strPrompt = AfxLoadString(IDS_NEW_DIRECTORY_PROMPT);
    if (input.DoModal() != IDOK || input.m_strValue.isEmpty())
        return;
    // One illegal character rejects the whole name before anything is created; since '/' is among
    // them, the name can't lead into another directory.
    for (QChar c : input.m_strValue) {
        if (kIllegalNameCharacters.contains(c)) {
            AfxMessageBox(IDS_ILLEGAL_CHARACTERS, MB_OK);
            return;
        }
    }
    // Must run before GetPathName, because ShowDirectory changes only the label and m_strPath may
    // still hold an earlier directory.
    UpdateData(true);
    ::mkdir(Encode(GetPathName() + input.m_strValue).c_str(), 0777);
    ShowDirectory(GetPathName());
}
