// CDirectoryDialog: the directory chooser.
#include "memora/shell/directorydialog.h"
#include "memora/framework/pathtext.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStorageInfo>
#include <QUrl>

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

const QString kIllegalNameCharacters = QStringLiteral("\\:/[]?*");
const QString kRecentSection = QStringLiteral("Recent Folders");
constexpr int kRecentFolders = 8; // folders the drive list offers after the roots

// Paths are QString in the dialog but bytes for the finder and mkdir. Encode and Decode are the
// two crossings, so paths meant for the file system go through here and not through the escaped
// display text.
std::string Encode(const QString& path) {
    return PathBytes(path);
}

QString Decode(const std::string& name) {
    return PathText(name);
}

// Whether root is the directory path or one of its ancestors.
bool IsRootOf(const QString& root, const QString& path) {
    // The root needs its own case, since adding a slash to it below would look for paths that
    // start with "//".
    if (root == QLatin1String("/"))
        return path.startsWith('/');
    // The added slash keeps "/mnt/a" from counting as an ancestor of "/mnt/ab".
    return path == root || path.startsWith(root + '/');
}

// The names of the entries of pattern that are (bDirectories) or are not
// directories, "." and ".." left out, sorted.
void CollectNames(const std::string& pattern, bool bDirectories, NameList& names) {
    FileFinder finder;
    int result = bDirectories ? finder.FindFirstDirectory(pattern) : finder.FindFirst(pattern);
    // The finder returns 0 as long as it has an entry. Each entry is tested again with
    // IsDirectory, so the two kinds stay apart whichever search was started.
    for (; result == 0; result = finder.FindNext()) {
        std::string name = finder.GetEntryName();
        if (finder.IsDirectory() == bDirectories && name != "." && name != "..")
            names.Add(name);
    }
    names.Sort();
}

// The entry as the file system names it ("[name]" for a directory), kept
// beside the text shown, in which odd bytes are escaped.
constexpr int kEntryRole = Qt::UserRole;

// "[..]" is added without the role, so its text serves as the entry.
QString EntryOf(const QListWidgetItem* pItem) {
    const QVariant entry = pItem->data(kEntryRole);
    return entry.isValid() ? entry.toString() : pItem->text();
}

// The brackets are more than decoration: TakeHighlighted and OnDblclkDirectoryList tell a
// directory by them and strip them to get the name. They are therefore put round both the shown
// text and the stored entry.
void AddEntry(QListWidget* pList, const QString& strEntry, bool bDirectory) {
    const QString strShown = PathDisplay(strEntry);
    auto* pItem = new QListWidgetItem(bDirectory ? '[' + strShown + ']' : strShown);
    pItem->setData(kEntryRole, bDirectory ? '[' + strEntry + ']' : strEntry);
    pList->addItem(pItem);
}

// The chooser's list: type-ahead goes by the names, past the "[" of a
// directory entry, from the entry after the current one on.
class CChooserList : public QListWidget {
public:
    void keyboardSearch(const QString& strSearch) override {
        // A key continues the search when it follows the last one within the system's keyboard
        // input interval; otherwise it starts a new one. The timer is invalid until the first key,
        // which therefore starts a search.
        const bool bGoesOn =
            m_typed.isValid() && m_typed.elapsed() < QApplication::keyboardInputInterval();
        m_strTyped = bGoesOn ? m_strTyped + strSearch : strSearch;
        m_typed.start();
        // A continued search looks at the current row first, so that "sr" after "s" may stay on
        // "src". A new search starts one row further, so pressing the same letter again after a
        // pause moves on to the next match.
        const int nStart = std::max(currentRow(), 0) + (bGoesOn ? 0 : 1);
        for (int k = 0; k < count(); ++k) {
            // The index wraps round, so rows before the current one are tried last. With 5 rows
            // and row 4 current, a new search starts at 5 % 5 = 0. An empty list never gets here.
            QListWidgetItem* pItem = item((nStart + k) % count());
            QString strName = pItem->text();
            if (strName.startsWith('[') && strName != QLatin1String("[..]"))
                strName = strName.mid(1);
            if (strName.startsWith(m_strTyped, Qt::CaseInsensitive)) {
                setCurrentItem(pItem);
                return;
            }
        }
    }

private:
    QElapsedTimer m_typed; // since the last key of the search
    QString m_strTyped;    // the keys of the search so far
};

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

    m_pList = new CChooserList;
    // The filter sees the list's keys before the list does, so Enter, paste and the shortcuts are
    // handled in eventFilter.
    m_pList->installEventFilter(this);
    m_pList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // FillDirectoryList sets the order itself: "[..]", then directories, then files, each group
    // sorted by CollectNames. Sorting in the widget would mix them.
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
    // The activated signal comes only from a choice by the user, so setCurrentIndex in
    // FillDriveList does not change the directory.
    QObject::connect(m_pDrives, &QComboBox::activated, this, [this] { OnSelchangeDriveCombo(); });
}

// Adds the closing slash to m_strPath itself, so callers can append a name directly. In the
// handlers, UpdateData(true) comes first to bring m_strPath up to date with the directory shown.
QString CDirectoryDialog::GetPathName() {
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

// When saving, the path is read back from the label, which makes the label the record of the
// directory shown. Handlers save before they use m_strPath, m_strDrive or m_strEntry.
void CDirectoryDialog::DoDataExchange(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        m_strPath = m_pPath->text();
        m_strDrive = m_pDrives->currentText();
        QListWidgetItem* item = m_pList->currentItem();
        // A current item that is not selected counts as no entry.
        m_strEntry = item != nullptr && item->isSelected() ? EntryOf(item) : QString();
        return;
    }
    m_pPath->setText(m_strPath);
    if (!m_strDrive.isEmpty()) {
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

// Resolves "." and ".." at the end of the path only, and drops trailing slashes except that of the
// root. Each round strips one part: "/home/u/../" loses its slash, then "/..", is cut back to
// "/home/", and the next round gives "/home". "/.." gives "/", so going up stops at the root.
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
    // An id of 0 fills the list without touching a label.
    if (nLabelId != 0) {
        if (auto* label = qobject_cast<QLabel*>(GetDlgItem(nLabelId))) {
            // The label takes the path unescaped, because DoDataExchange reads it back as the
            // chosen path; only the tooltip shows the escaped form.
            label->setText(path);
            label->setToolTip(PathDisplay(path)); // the whole of a long one
        }
    }
    auto* list = qobject_cast<QListWidget*>(GetDlgItem(nListId));
    if (list == nullptr)
        return;
    list->clear();
    std::string pattern = Encode(path) + (path.endsWith('/') ? "" : "/") + "*.*";
    NameList names;
    if (bWithSubdirectories) {
        CollectNames(pattern, true, names);
        if (path.size() > 1)
            list->addItem(QStringLiteral("[..]"));
        for (int i = 0; i < names.GetCount(); ++i)
            AddEntry(list, Decode(names[i]), true);
        // The same list is used again for the files; without this the directories would be listed
        // a second time among them.
        names.Empty();
    }
    CollectNames(pattern, false, names);
    for (int i = 0; i < names.GetCount(); ++i)
        AddEntry(list, Decode(names[i]), false);
    list->scrollToTop(); // "[..]" in sight, wherever the last directory was scrolled to
}

QStringList CDirectoryDialog::MountedRoots() {
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        QString root = volume.rootPath();
        // A mount point may be reported more than once, hence the check for duplicates.
        if (volume.isValid() && QFileInfo(root).isDir() && !roots.contains(root))
            roots.append(root);
    }
    std::sort(roots.begin(), roots.end(),
              [](const QString& a, const QString& b) { return Encode(a) < Encode(b); });
    return roots;
}

// Selects the deepest mounted root that contains strSpec: for "/home/u" with roots "/" and
// "/home", the longer "/home" wins. If no root contains it, best stays -1 and the box shows no
// choice.
void CDirectoryDialog::FillDriveList(const QString& strSpec) {
    m_pDrives->clear();
    int best = -1, bestLength = -1;
    const QStringList roots = MountedRoots();
    for (int i = 0; i < roots.size(); ++i) {
        m_pDrives->addItem("[-" + roots[i] + "-]");
        if (IsRootOf(roots[i], strSpec) && roots[i].size() > bestLength) {
            best = i;
            bestLength = int(roots[i].size());
        }
    }
    const QStringList recent = RecentFolders();
    if (!recent.isEmpty())
        m_pDrives->insertSeparator(m_pDrives->count());
    // The real folder is stored as item data beside the display text. Roots carry no data, which
    // is how OnSelchangeDriveCombo tells the two apart.
    for (const QString& strFolder : recent)
        m_pDrives->addItem(PathDisplay(strFolder), strFolder);
    m_pDrives->setCurrentIndex(best);
}

QStringList CDirectoryDialog::RecentFolders() {
    QStringList folders;
    CWinApp* pApp = AfxGetApp();
    // Slots are numbered from 1, and empty ones are skipped, so the result has no gaps. Without an
    // application object the list is empty.
    for (int i = 1; pApp && i <= kRecentFolders; ++i) {
        const QString strFolder =
            pApp->GetProfileString(kRecentSection, QStringLiteral("Folder%1").arg(i), QString());
        if (!strFolder.isEmpty())
            folders << strFolder;
    }
    return folders;
}

void CDirectoryDialog::RememberFolder(const QString& strFolder) {
    CWinApp* pApp = AfxGetApp();
    if (!pApp)
        return;
    QStringList folders = RecentFolders();
    // Removing the folder before putting it in front keeps it from appearing twice: with a, b, c
    // stored, remembering b gives b, a, c.
    folders.removeAll(strFolder);
    folders.prepend(strFolder);
    // Every slot is rewritten. A ninth folder falls off the end, and slots beyond the list get an
    // empty string, which RecentFolders skips.
    for (int i = 1; i <= kRecentFolders; ++i)
        pApp->WriteProfileString(kRecentSection, QStringLiteral("Folder%1").arg(i),
                                 i <= folders.size() ? folders[i - 1] : QString());
}

void CDirectoryDialog::OnOK() {
    CDialog::OnOK();
    // The folder is remembered only if the base class ended the dialog with IDOK.
    if (result() == IDOK)
        RememberFolder(GetPathName());
}

// Enter on a directory enters it and accepts it in one step. The directory must be shown before
// OnOK, because the label holds the path to be returned. On "[..]" the parent is taken:
// "/home/u/../" normalizes to "/home". On a file, or with nothing highlighted, the directory shown
// is accepted as it is.
void CDirectoryDialog::TakeHighlighted() {
    QListWidgetItem* pItem = m_pList->currentItem();
    const QString strEntry = pItem ? EntryOf(pItem) : QString();
    if (strEntry.size() >= 2 && strEntry.startsWith('[') && strEntry.endsWith(']'))
        ShowDirectory(NormalizePath(m_pPath->text()) + '/' + strEntry.mid(1, strEntry.size() - 2) +
                      '/');
    OnOK();
}

void CDirectoryDialog::GoTo(const QString& strTyped) {
    QString strFolder = strTyped.trimmed();
    if (strFolder.startsWith(QLatin1String("file://")))
        strFolder = QUrl(strFolder).toLocalFile();
    if (strFolder.startsWith('~'))
        strFolder = QDir::homePath() + strFolder.mid(1);
    if (strFolder.startsWith('/') && QFileInfo(strFolder).isDir())
        ShowDirectory(strFolder);
}

void CDirectoryDialog::AskForFolder(const QString& strStart) {
    CInputDialog input(this);
    input.m_strCaption = AfxLoadString(IDS_GO_TO_FOLDER_CAPTION);
    input.m_strPrompt = AfxLoadString(IDS_GO_TO_FOLDER_PROMPT);
    input.m_strValue = strStart;
    if (input.DoModal() == IDOK)
        GoTo(input.m_strValue);
}

// The list's keys: Enter takes the highlighted entry, a pasted path or
// Ctrl+L (or "/" or "~" typed) goes to a folder.
bool CDirectoryDialog::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pWatched != m_pList || pEvent->type() != QEvent::KeyPress)
        return CDialog::eventFilter(pWatched, pEvent);
    auto* pKey = static_cast<QKeyEvent*>(pEvent);
    // Both Enter keys are taken here, and returning true stops the event, so neither the list nor
    // the default button acts on it as well.
    if (pKey->key() == Qt::Key_Return || pKey->key() == Qt::Key_Enter) {
        TakeHighlighted();
        return true;
    }
    if (pKey->matches(QKeySequence::Paste)) {
        GoTo(QApplication::clipboard()->text());
        return true;
    }
    // The modifiers must be exactly Ctrl; with Shift or Alt added the key goes on to the base
    // class.
    if (pKey->key() == Qt::Key_L && pKey->modifiers() == Qt::ControlModifier) {
        AskForFolder(m_pPath->text());
        return true;
    }
    // Compares the text the key produces and not its code, so it works wherever the keyboard
    // layout puts these characters. The typed character becomes the start of the input instead of
    // a type-ahead search.
    if (pKey->text() == QLatin1String("/") || pKey->text() == QLatin1String("~")) {
        AskForFolder(pKey->text());
        return true;
    }
    return CDialog::eventFilter(pWatched, pEvent);
}

// Unlike Enter, a double click only enters the directory and leaves the dialog open; on a file it
// does nothing.
void CDirectoryDialog::OnDblclkDirectoryList() {
    UpdateData(true);
    if (m_strEntry.size() >= 2 && m_strEntry.startsWith('[') && m_strEntry.endsWith(']'))
        ShowDirectory(GetPathName() + m_strEntry.mid(1, m_strEntry.size() - 2) + '/');
}

void CDirectoryDialog::OnSelchangeDriveCombo() {
    const QVariant recent = m_pDrives->currentData();
    // Recent folders must be handled before the text is looked at, since theirs is a display form
    // and lacks the "[-" and "-]" of a root.
    if (recent.isValid()) { // a recent folder
        ShowDirectory(recent.toString());
        return;
    }
    UpdateData(true);
    // Two characters go from each end: "[-/home-]" has 9, and the 5 from position 2 on are
    // "/home".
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
    // A single listed character rejects the whole name before anything is created. Among them is
    // the slash, so the input stays one name in the directory shown and cannot be a path.
    for (QChar c : input.m_strValue) {
        if (kIllegalNameCharacters.contains(c)) {
            AfxMessageBox(IDS_ILLEGAL_CHARACTERS, MB_OK);
            return;
        }
    }
    // Brings m_strPath up to date from the label, so the new directory is made in the one now
    // shown and not in the one the dialog opened with.
    UpdateData(true);
    ::mkdir(Encode(GetPathName() + input.m_strValue).c_str(), 0777);
    // Reads the directory again so that the new entry appears; the dialog stays in the parent.
    ShowDirectory(GetPathName());
}
