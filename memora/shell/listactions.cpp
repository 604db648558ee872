// CListActions and CDesktop: acting on the entries of the view's lists.
#include "memora/shell/listactions.h"

#include "memora/framework/pathtext.h"
#include "memora/shell/memoraapp.h"
#include "memora/shell/resource.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHelpEvent>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QScrollBar>
#include <QToolTip>
#include <QUrl>
#include <sys/stat.h>

namespace {

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
constexpr int kFileManagerTimeoutMs = 3000; // a file manager that does not answer

// Rows appear in the menu in this order. A new row also needs its own branch in ShowContextMenu,
// whose last else treats every other ID as the copy command.
const struct {
    unsigned nID;
    const char* pszText;
} kEntryMenu[] = {
    {ID_ENTRY_OPEN, "&Open"},
    {ID_ENTRY_SHOW_IN_FOLDER, "Show in &Folder"},
    {ID_ENTRY_COPY_PATH, "&Copy Path"},
};

CDesktop* g_pDesktop = nullptr; // installed by a test, else null

} // namespace

bool CDesktop::OpenFile(const QString& strPath) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(strPath));
}

// Asks the file manager first and blocks the caller until it replies, fails or the timeout runs
// out. An error or a timeout is not a ReplyMessage, so both lead to the fallback, which opens the
// parent folder without selecting the file: for /a/b.txt that is /a.
bool CDesktop::ShowInFolder(const QString& strPath) {
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath,
                                                       kFileManagerService, "ShowItems");
    call << QStringList{QUrl::fromLocalFile(strPath).toString()} << QString();
    const QDBusMessage answer =
        QDBusConnection::sessionBus().call(call, QDBus::Block, kFileManagerTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(strPath).path()));
}

void CDesktop::CopyText(const QString& strText) {
    QApplication::clipboard()->setText(strText);
}

// The installed pointer is looked at on each call, so Install takes effect at once, even after the
// static base object has been built.
CDesktop& CDesktop::Current() {
    static CDesktop desktop;
    return g_pDesktop ? *g_pDesktop : desktop;
}

// Only the pointer is kept: the caller still owns the object and must put null back before
// destroying it.
void CDesktop::Install(CDesktop* pDesktop) {
    g_pDesktop = pDesktop;
}

// Becomes a child of the left box's parent, which then deletes it. pLeft is dereferenced here, so
// it must not be null.
CListActions::CListActions(QListWidget* pLeft, QListWidget* pRight,
                           std::function<std::string(const QListWidget*, int)> pathOf,
                           std::function<bool()> pairs)
    : QObject(pLeft->parent()), m_pLeft(pLeft), m_pRight(pRight), m_pathOf(std::move(pathOf)),
      m_pairs(std::move(pairs)) {
    Attach(m_pLeft);
    Attach(m_pRight);
}

void CListActions::Attach(QListWidget* pBox) {
    pBox->setContextMenuPolicy(Qt::DefaultContextMenu);
    // Both objects are needed: eventFilter takes tooltips from the viewport and context menus from
    // the box itself.
    pBox->viewport()->installEventFilter(this);
    pBox->installEventFilter(this);
    QObject::connect(pBox, &QListWidget::itemDoubleClicked, this,
                     [this, pBox](QListWidgetItem* pItem) { OpenEntry(pBox, pBox->row(pItem)); });
    QObject::connect(pBox, &QListWidget::currentRowChanged, this,
                     [this, pBox] { ShowCurrentInStatusBar(pBox); });
    QObject::connect(pBox->verticalScrollBar(), &QScrollBar::valueChanged, this,
                     [this, pBox](int nValue) { FollowScroll(pBox, nValue); });
}

bool CListActions::eventFilter(QObject* pWatched, QEvent* pEvent) {
    QListWidget* pBox = nullptr;
    for (QListWidget* p : {m_pLeft, m_pRight})
        if (pWatched == p || pWatched == p->viewport())
            pBox = p;
    // Events of any other object pass on untouched.
    if (!pBox)
        return false;
    if (pEvent->type() == QEvent::ContextMenu && pWatched == pBox) {
        auto* pMenuEvent = static_cast<QContextMenuEvent*>(pEvent);
        // From the keyboard: at the current entry.
        QPoint where = pBox->viewport()->mapFrom(pBox, pMenuEvent->pos());
        if (pMenuEvent->reason() == QContextMenuEvent::Keyboard && pBox->currentItem())
            where = pBox->visualItemRect(pBox->currentItem()).center();
        ShowContextMenu(pBox, where);
        return true;
    }
    if (pEvent->type() == QEvent::ToolTip && pWatched == pBox->viewport()) {
        auto* pHelp = static_cast<QHelpEvent*>(pEvent);
        // Over empty space itemAt gives null and row gives -1, so an old tooltip is hidden instead
        // of lingering.
        const int nIndex = pBox->row(pBox->itemAt(pHelp->pos()));
        if (nIndex < 0) {
            QToolTip::hideText();
            return true;
        }
        QToolTip::showText(pHelp->globalPos(),
                           PathText(pBox, nIndex) + "\n" + SizeText(m_pathOf(pBox, nIndex)),
                           pBox->viewport());
        return true;
    }
    return false;
}

void CListActions::ShowContextMenu(QListWidget* pBox, const QPoint& where) {
    const int nIndex = pBox->row(pBox->itemAt(where));
    if (nIndex < 0)
        return;
    QMenu menu(pBox);
    for (const auto& item : kEntryMenu) {
        QAction* pAction = menu.addAction(QString::fromUtf8(item.pszText));
        pAction->setObjectName(QString::number(item.nID));
        const unsigned nID = item.nID;
        // The entry is carried by its index, and the commands compare that index with the list
        // again before they use it.
        QObject::connect(pAction, &QAction::triggered, this, [this, pBox, nIndex, nID] {
            if (nID == ID_ENTRY_OPEN)
                OpenEntry(pBox, nIndex);
            else if (nID == ID_ENTRY_SHOW_IN_FOLDER)
                ShowEntryInFolder(pBox, nIndex);
            else
                CopyPaths(pBox, nIndex);
        });
    }
    menu.exec(pBox->viewport()->mapToGlobal(where));
}

void CListActions::OpenEntry(QListWidget* pBox, int nIndex) {
    // The path goes out in full, not in the shortened or altered look PathDisplay may give it; the
    // :: is needed because the member PathText hides the free function.
    if (nIndex >= 0 && nIndex < pBox->count())
        CDesktop::Current().OpenFile(::PathText(m_pathOf(pBox, nIndex)));
}

void CListActions::ShowEntryInFolder(QListWidget* pBox, int nIndex) {
    if (nIndex >= 0 && nIndex < pBox->count())
        CDesktop::Current().ShowInFolder(::PathText(m_pathOf(pBox, nIndex)));
}

void CListActions::CopyPaths(QListWidget* pBox, int nIndex) {
    QStringList paths;
    // With entries 0 and 2 selected, a menu on entry 2 copies both paths, while a menu on entry 1
    // copies only that one. An index out of range matches nothing, and the clipboard keeps its
    // content.
    const bool bInSelection =
        nIndex >= 0 && nIndex < pBox->count() && pBox->item(nIndex)->isSelected();
    for (int i = 0; i < pBox->count(); ++i)
        if (bInSelection ? pBox->item(i)->isSelected() : i == nIndex)
            paths << ::PathText(m_pathOf(pBox, i));
    if (!paths.isEmpty())
        CDesktop::Current().CopyText(paths.join('\n'));
}

QString CListActions::SizeText(const std::string& path) {
    struct stat st;
    // lstat does not follow symbolic links, so a link shows its own size, and one whose target is
    // missing still has a size.
    if (::lstat(path.c_str(), &st) != 0)
        return QStringLiteral("gone");
    // The fixed English locale keeps the comma grouping whatever the user's language: 1234567
    // gives "1,234,567 bytes".
    return QLocale(QLocale::English).toString(qulonglong(st.st_size)) + " bytes";
}

void CListActions::ShowCurrentInStatusBar(QListWidget* pBox) {
    const int nIndex = pBox->currentRow();
    CMemoraApp* pApp = GetMemoraApp();
    // With no current entry the row is -1, and the status bar keeps its text.
    if (!pApp || nIndex < 0)
        return;
    pApp->ShowStatusText(PathText(pBox, nIndex) + "  " + SizeText(m_pathOf(pBox, nIndex)));
}

void CListActions::FollowScroll(QListWidget* pFrom, int nValue) {
    if (m_bScrolling || !m_pairs())
        return;
    // setValue emits valueChanged before it returns, which calls this method again for the other
    // box. Without the flag, a shorter list would pull the first one back: scrolled to 40 against
    // a maximum of 30, the other stops at 30 and would send 30 back.
    m_bScrolling = true;
    QListWidget* pOther = pFrom == m_pLeft ? m_pRight : m_pLeft;
    pOther->verticalScrollBar()->setValue(nValue);
    m_bScrolling = false;
}

// For showing only, in the tooltip and the status bar; the commands that open, show or copy use
// the path without PathDisplay.
QString CListActions::PathText(const QListWidget* pBox, int nIndex) const {
    return PathDisplay(::PathText(m_pathOf(pBox, nIndex)));
}
