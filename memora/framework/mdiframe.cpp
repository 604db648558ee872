// The MDI main frame base: routing, enabled states, menu switching, the
// window list, the recent-file items, the message pane and dropped files.

#include "memora/framework/mdiframe.h"

#include "memora/framework/doctemplate.h"
#include "memora/framework/document.h"
#include "memora/framework/mdichild.h"
#include "memora/framework/recentfilelist.h"
#include "memora/framework/standardids.h"
#include "memora/framework/stringtable.h"
#include "memora/framework/view.h"
#include "memora/framework/winapp.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QProxyStyle>
#include <QShortcut>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <exception>

namespace {

// The document-window ids form one inclusive block of 256. MapFrameCommands handles the block and
// FillWindowMenu stops numbering at its end, so both must keep using this same bound.
constexpr unsigned kLastMdiChild = AFX_IDM_FIRST_MDICHILD + 0xFF;
constexpr int kIdleMilliseconds = 200; // enabled states are refreshed this often

// Menus highlight disabled items too, so that every item under the pointer
// shows its prompt in the message pane.
class CMenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* pOption, const QWidget* pWidget,
                  QStyleHintReturn* pReturn) const override {
        if (hint == SH_Menu_AllowActiveAndDisabled)
            return 1;
        return QProxyStyle::styleHint(hint, pOption, pWidget, pReturn);
    }
};

// One menu style for the process; it lives as long as the application.
QStyle* MenuStyle() {
    static QPointer<QStyle> pStyle;
    // The QPointer turns null when the application object deletes its child, so a call under a
    // later application object makes a new style instead of returning a dangling pointer.
    if (!pStyle) {
        pStyle = new CMenuStyle;
        // QWidget::setStyle does not take ownership, so the style needs this parent to be deleted
        // at all.
        pStyle->setParent(QCoreApplication::instance());
    }
    return pStyle;
}

// Returns the paths of the local files in the dragged data. Null data and URLs that are not local
// files add nothing, so a drag of web links alone gives an empty list, which both drop handlers
// treat as nothing to open.
QStringList LocalFiles(const QMimeData* pData) {
    QStringList files;
    if (pData)
        for (const QUrl& url : pData->urls())
            if (url.isLocalFile())
                files << url.toLocalFile();
    return files;
}

} // namespace

CMDIFrameWnd::CMDIFrameWnd() : m_pMdiArea(new QMdiArea), m_pIdleTimer(new QTimer(this)) {
    setCentralWidget(m_pMdiArea);
    // The signal also comes with a null window when activation is lost. The handler therefore
    // ignores the argument and recomputes from MDIGetActive, menus first and then the command
    // states, without waiting for the timer.
    QObject::connect(m_pMdiArea, &QMdiArea::subWindowActivated, this, [this] {
        OnUpdateFrameMenu();
        UpdateCommandStates();
    });
    // Polling picks up changes that reach the frame by no signal, such as a document's modified
    // flag. An action's state can thus be one interval old, which is why DispatchCommand asks the
    // route again.
    QObject::connect(m_pIdleTimer, &QTimer::timeout, this, [this] { UpdateCommandStates(); });
    m_pIdleTimer->start(kIdleMilliseconds);
    MapFrameCommands();
    AddWindowKeys();
}

// The keys of every MDI program: Ctrl+F4 closes the active document window,
// Ctrl+F6 and Ctrl+Tab go to the next one, with Shift to the one before.
void CMDIFrameWnd::AddWindowKeys() {
    // Qt reports Shift+Tab as Key_Backtab, so the backward Tab key is listed under that name.
    const std::pair<QKeyCombination, void (CMDIFrameWnd::*)()> keys[] = {
        {Qt::CTRL | Qt::Key_F4, &CMDIFrameWnd::MDICloseActive},
        {Qt::CTRL | Qt::Key_F6, &CMDIFrameWnd::MDINext},
        {Qt::CTRL | Qt::Key_Tab, &CMDIFrameWnd::MDINext},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_F6, &CMDIFrameWnd::MDIPrevious},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, &CMDIFrameWnd::MDIPrevious},
    };
    for (const auto& [key, pfn] : keys) {
        auto* pShortcut = new QShortcut(QKeySequence(key), this);
        pShortcut->setContext(Qt::WindowShortcut);
        // The init-capture copies the member pointer into the lambda, since the structured binding
        // itself ends with each turn of the loop. These keys call the methods directly and do not
        // pass through DispatchCommand.
        QObject::connect(pShortcut, &QShortcut::activated, this,
                         [this, pfn = pfn] { (this->*pfn)(); });
    }
}

void CMDIFrameWnd::MDICloseActive() {
    // close() sends the window a close event, which its closeEvent override answers.
    if (CMDIChildWnd* pActive = MDIGetActive())
        pActive->close();
}

void CMDIFrameWnd::MDINext() {
    m_pMdiArea->activateNextSubWindow();
}

void CMDIFrameWnd::MDIPrevious() {
    m_pMdiArea->activatePreviousSubWindow();
}

CMDIFrameWnd::~CMDIFrameWnd() {
    // The windows go after this body has run; their last signals must not
    // reach the members destroyed by then.
    QObject::disconnect(m_pMdiArea, nullptr, this, nullptr);
    m_pIdleTimer->stop();
    // Deleting the area here destroys the document windows while this frame's maps and pointers
    // still exist. Left to the base class destructor, it would happen after those members were
    // gone.
    delete m_pMdiArea;
}

// Registers the handlers this frame adds to the command route. The lambdas read the bar pointers
// when they run, not now, so the constructor can call this before a derived frame has created its
// bars.
void CMDIFrameWnd::MapFrameCommands() {
    MapCommand(ID_VIEW_TOOLBAR, [this] { ToggleBar(m_pToolBar); });
    MapUpdate(ID_VIEW_TOOLBAR, [this](CCmdUI& cmdUI) {
        cmdUI.Enable(m_pToolBar != nullptr);
        // isVisibleTo tells whether the bar would show if the frame did, so the check mark is
        // right even while the frame itself is hidden.
        cmdUI.SetCheck(m_pToolBar && m_pToolBar->isVisibleTo(this));
    });
    MapCommand(ID_VIEW_STATUS_BAR, [this] { ToggleBar(m_pStatusBar); });
    MapUpdate(ID_VIEW_STATUS_BAR, [this](CCmdUI& cmdUI) {
        cmdUI.Enable(m_pStatusBar != nullptr);
        cmdUI.SetCheck(m_pStatusBar && m_pStatusBar->isVisibleTo(this));
    });
    MapCommand(ID_WINDOW_NEW, [this] { OnWindowNew(); });
    MapCommand(ID_WINDOW_CASCADE, [this] { MDICascade(); });
    MapCommand(ID_WINDOW_TILE_HORZ, [this] { MDITile(); });
    MapCommand(ID_WINDOW_ARRANGE, [this] { MDIIconArrange(); });
    const auto needsChild = [this](CCmdUI& cmdUI) { cmdUI.Enable(MDIGetActive() != nullptr); };
    for (unsigned nID : {ID_WINDOW_NEW, ID_WINDOW_CASCADE, ID_WINDOW_TILE_HORZ, ID_WINDOW_ARRANGE})
        MapUpdate(nID, needsChild);
    // The offset from the first id is an index into GetChildFrames, the same list FillWindowMenu
    // numbers: the first id plus 2 activates the third window. An index past the end, as after a
    // window has closed, does nothing.
    MapCommandRange(AFX_IDM_FIRST_MDICHILD, kLastMdiChild, [this](unsigned nID) {
        const auto frames = GetChildFrames();
        const size_t nIndex = nID - AFX_IDM_FIRST_MDICHILD;
        if (nIndex < frames.size())
            m_pMdiArea->setActiveSubWindow(frames[nIndex]);
    });
}

// Uses currentSubWindow because activeSubWindow is null while the MDI area is not in the active
// window, for instance during a dialog. If the current window is hidden or is no CMDIChildWnd, the
// most recently created visible one stands in: of windows 1, 2 and 3 with 3 current but hidden,
// the result is 2.
CMDIChildWnd* CMDIFrameWnd::MDIGetActive() const {
    auto* pCurrent = dynamic_cast<CMDIChildWnd*>(m_pMdiArea->currentSubWindow());
    if (pCurrent && !pCurrent->isHidden())
        return pCurrent;
    const auto frames = GetChildFrames();
    return frames.empty() ? nullptr : frames.back();
}

CView* CMDIFrameWnd::GetActiveView() const {
    CMDIChildWnd* pFrame = MDIGetActive();
    return pFrame ? pFrame->GetActiveView() : nullptr;
}

CDocument* CMDIFrameWnd::GetActiveDocument() const {
    CMDIChildWnd* pFrame = MDIGetActive();
    return pFrame ? pFrame->GetActiveDocument() : nullptr;
}

std::vector<CMDIChildWnd*> CMDIFrameWnd::GetChildFrames() const {
    std::vector<CMDIChildWnd*> frames;
    // Creation order keeps each window's place, and so its command id, unchanged when the
    // activation moves. Hidden windows are left out, which shifts the later ones forward.
    for (QMdiSubWindow* pSub : m_pMdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto* pFrame = dynamic_cast<CMDIChildWnd*>(pSub); pFrame && !pFrame->isHidden())
            frames.push_back(pFrame);
    return frames;
}

// Builds the route afresh on each call, because the active window can change between two commands.
// A missing view or document is left out, so the list holds no null pointers.
std::vector<CCmdTarget*> CMDIFrameWnd::CommandRoute() const {
    std::vector<CCmdTarget*> route;
    if (CMDIChildWnd* pFrame = MDIGetActive()) {
        if (CView* pView = pFrame->GetActiveView()) {
            route.push_back(pView);
            if (CDocument* pDoc = pView->GetDocument())
                route.push_back(pDoc);
        }
        route.push_back(pFrame);
    }
    // The route holds non-const targets, since DispatchCommand runs handlers on them, while this
    // method must be const for QueryCommand.
    route.push_back(const_cast<CMDIFrameWnd*>(this));
    if (AfxGetApp())
        route.push_back(AfxGetApp());
    return route;
}

CCmdUI CMDIFrameWnd::QueryCommand(unsigned nID) const {
    CCmdUI cmdUI(nID);
    // The first target that answers true decides the state, so a view's answer for an id takes
    // precedence over the frame's.
    for (CCmdTarget* pTarget : CommandRoute())
        if (pTarget->OnUpdateCmdMsg(cmdUI))
            break;
    return cmdUI;
}

bool CMDIFrameWnd::DispatchCommand(unsigned nID) {
    if (!QueryCommand(nID).m_bEnabled)
        return false;
    bool bHandled = false;
    const bool bCompleted = RunGuarded([this, nID, &bHandled] {
        // The loop ends as soon as a handler has run. That matters because the handler may have
        // closed the document and deleted targets still in this list.
        for (CCmdTarget* pTarget : CommandRoute())
            if ((bHandled = pTarget->OnCmdMsg(nID)))
                return;
    });
    bHandled = bHandled || !bCompleted; // only a handler that ran can throw
    UpdateCommandStates();
    return bHandled;
}

// Catches exceptions derived from std::exception and reads their text as UTF-8. The false result
// lets DispatchCommand tell a handler that threw from a command nobody handled.
bool CMDIFrameWnd::RunGuarded(const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        AfxMessageBox(QString::fromUtf8(e.what()), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
}

void CMDIFrameWnd::UpdateCommandStates() {
    for (auto& [nID, pAction] : m_actions) {
        const CCmdUI cmdUI = QueryCommand(nID);
        pAction->setEnabled(cmdUI.m_bEnabled);
        // An action becomes checkable the first time a handler checks it and stays so; commands
        // that are never checked remain plain items. Qt flips a checkable action when it is
        // clicked, and the setChecked below puts back the state the route reports. setChecked does
        // not emit triggered, so no command runs from here.
        if (cmdUI.m_bChecked && !pAction->isCheckable())
            pAction->setCheckable(true);
        if (pAction->isCheckable())
            pAction->setChecked(cmdUI.m_bChecked);
    }
}

QAction* CMDIFrameWnd::CommandAction(unsigned nID) {
    if (QAction* pAction = FindCommandAction(nID))
        return pAction;
    // The action starts disabled until UpdateCommandStates has asked the route. Menus and tool
    // bars share this one object, so a state set once shows everywhere.
    auto* pAction = new QAction(this);
    pAction->setData(nID);
    pAction->setStatusTip(CStringTable::Prompt(nID));
    pAction->setToolTip(CStringTable::ToolTip(nID));
    pAction->setEnabled(false);
    QObject::connect(pAction, &QAction::triggered, this, [this, nID] { DispatchCommand(nID); });
    m_actions[nID] = pAction;
    return pAction;
}

QAction* CMDIFrameWnd::FindCommandAction(unsigned nID) const {
    auto it = m_actions.find(nID);
    return it == m_actions.end() ? nullptr : it->second;
}

// The menus must already hold their actions, because the Window menu and the recent-file menu are
// recognised by the commands found in them.
void CMDIFrameWnd::SetMenuResource(unsigned nIDResource, std::vector<QMenu*> menus) {
    for (QMenu* pMenu : menus) {
        pMenu->setStyle(MenuStyle());
        const QList<QAction*> actions = pMenu->actions();
        if (actions.contains(FindCommandAction(ID_WINDOW_NEW)))
            QObject::connect(pMenu, &QMenu::aboutToShow, this,
                             [this, pMenu] { FillWindowMenu(pMenu); });
        if (QAction* pFirst = FindCommandAction(ID_FILE_MRU_FILE1); actions.contains(pFirst)) {
            // The action is shared between menu resources, and its text may already be a file path
            // when a second resource is registered. The original text is therefore kept only the
            // first time.
            if (!pFirst->property("placeholder").isValid())
                pFirst->setProperty("placeholder", pFirst->text());
            const int nAt = actions.indexOf(pFirst);
            // Inserting each item before the same action keeps them in order: with the first item
            // at index 5, the other eight land at 6 to 13. When the first item is the last in the
            // menu, value() gives nullptr and insertAction appends.
            QAction* pBefore = actions.value(nAt + 1);
            for (unsigned nID = ID_FILE_MRU_FILE1 + 1; nID <= ID_FILE_MRU_FILE9; ++nID)
                pMenu->insertAction(pBefore, CommandAction(nID));
            QObject::connect(pMenu, &QMenu::aboutToShow, this, [this] { UpdateRecentFileMenu(); });
        }
        QObject::connect(pMenu, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
    }
    m_menuResources[nIDResource] = std::move(menus);
    UpdateRecentFileMenu();
}

void CMDIFrameWnd::UpdateRecentFileMenu() {
    CRecentFileList* pList = AfxGetApp() ? AfxGetApp()->GetRecentFileList() : nullptr;
    const int nCount = pList ? pList->GetCount() : 0;
    for (unsigned nID = ID_FILE_MRU_FILE1; nID <= ID_FILE_MRU_FILE9; ++nID) {
        QAction* pAction = FindCommandAction(nID);
        if (!pAction)
            continue;
        const int nIndex = int(nID - ID_FILE_MRU_FILE1);
        if (nIndex < nCount) {
            QString path = (*pList)[nIndex];
            path.replace(QLatin1Char('&'), QStringLiteral("&&"));
            // The path goes in with the last arg call, so a percent sign in it is not taken for a
            // place marker. The doubled ampersands keep it from setting a mnemonic: a second file
            // "/tmp/a&b" becomes "&2 /tmp/a&&b".
            pAction->setText(QStringLiteral("&%1 %2").arg(nIndex + 1).arg(path));
            pAction->setVisible(true);
        } else {
            // With no recent files the first item stays visible with its stored placeholder text,
            // while the others are hidden.
            if (nIndex == 0)
                pAction->setText(pAction->property("placeholder").toString());
            pAction->setVisible(nIndex == 0);
        }
    }
}

void CMDIFrameWnd::ShowMenus(unsigned nIDResource) {
    auto it = m_menuResources.find(nIDResource);
    if (it == m_menuResources.end() || nIDResource == m_nShownMenu)
        return;
    // Clearing the bar removes the entries but does not delete the QMenu objects, which
    // m_menuResources still points to and which can be added again later.
    menuBar()->clear();
    for (QMenu* pMenu : it->second)
        menuBar()->addMenu(pMenu);
    m_nShownMenu = nIDResource;
}

void CMDIFrameWnd::OnUpdateFrameMenu() {
    CMDIChildWnd* pActive = MDIGetActive();
    unsigned nMenu = m_nIDResource;
    // A template whose resource has no registered menus leaves the frame's own menus showing.
    if (pActive && pActive->GetDocTemplate() &&
        m_menuResources.count(pActive->GetDocTemplate()->GetResourceId()))
        nMenu = pActive->GetDocTemplate()->GetResourceId();
    ShowMenus(nMenu);
    OnUpdateFrameTitle();
}

// Uses the child window's title rather than the document's, because it carries the window number.
// With the frame title "App", a maximised second window gives "App - [notes.txt:2]". MDIGetActive
// cannot be null in the later branches, since the document was reached through it.
void CMDIFrameWnd::OnUpdateFrameTitle() {
    CDocument* pDoc = GetActiveDocument();
    if (!pDoc || pDoc->GetTitle().isEmpty())
        setWindowTitle(m_strTitle);
    else if (MDIGetActive()->isMaximized()) // the MDI convention: "Title - [file]"
        setWindowTitle(m_strTitle + QStringLiteral(" - [") + MDIGetActive()->windowTitle() + ']');
    else
        setWindowTitle(m_strTitle + QStringLiteral(" - ") + MDIGetActive()->windowTitle());
}

void CMDIFrameWnd::FillWindowMenu(QMenu* pMenu) {
    // Deleting an action also takes it out of the menu. The list must be cleared right after, or
    // the next opening would delete the same pointers again.
    for (QAction* pAction : m_windowListActions)
        delete pAction;
    m_windowListActions.clear();
    const auto frames = GetChildFrames();
    if (frames.empty())
        return;
    m_windowListActions.push_back(pMenu->addSeparator());
    CMDIChildWnd* pActive = MDIGetActive();
    for (size_t i = 0; i < frames.size() && i <= kLastMdiChild - AFX_IDM_FIRST_MDICHILD; ++i) {
        QString title = frames[i]->windowTitle();
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* pAction = pMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(title));
        const unsigned nID = AFX_IDM_FIRST_MDICHILD + unsigned(i);
        pAction->setStatusTip(AfxLoadString(AFX_IDS_MDICHILD));
        pAction->setCheckable(true);
        pAction->setChecked(frames[i] == pActive);
        // The entry dispatches an id instead of holding the window pointer, so a window that has
        // gone is caught by the index check in the range handler.
        QObject::connect(pAction, &QAction::triggered, this, [this, nID] { DispatchCommand(nID); });
        m_windowListActions.push_back(pAction);
    }
}

void CMDIFrameWnd::SetMessagePaneString(unsigned nID) {
    SetMessagePaneText(AfxLoadString(nID));
}

void CMDIFrameWnd::SetMessagePaneText(const QString& strText) {
    // The pane is null until a derived frame creates it; texts sent before that are dropped.
    if (!m_pMessagePane)
        return;
    m_pMessagePane->setText(strText);
    m_pMessagePane->update();
}

QString CMDIFrameWnd::GetMessagePaneText() const {
    return m_pMessagePane ? m_pMessagePane->text() : QString();
}

void CMDIFrameWnd::DragAcceptFiles(bool bAccept) {
    setAcceptDrops(bAccept);
}

void CMDIFrameWnd::OnWindowNew() {
    CMDIChildWnd* pActive = MDIGetActive();
    CDocument* pDoc = pActive ? pActive->GetActiveDocument() : nullptr;
    if (!pDoc || !pDoc->GetDocTemplate())
        return;
    if (CMDIChildWnd* pFrame = pDoc->GetDocTemplate()->CreateNewFrame(pDoc))
        pDoc->GetDocTemplate()->InitialUpdateFrame(pFrame);
}

void CMDIFrameWnd::MDICascade() {
    m_pMdiArea->cascadeSubWindows();
}

// Stacks the windows that are not minimised as full-width strips in creation order. Three windows
// in an 800 by 600 area get a height of 200 and tops at 0, 200 and 400; the integer division can
// leave a few pixels free at the bottom.
void CMDIFrameWnd::MDITile() {
    std::vector<CMDIChildWnd*> frames;
    for (CMDIChildWnd* pFrame : GetChildFrames())
        if (!pFrame->isMinimized())
            frames.push_back(pFrame);
    if (frames.empty())
        return;
    const QSize area = m_pMdiArea->viewport()->size();
    const int nHeight = area.height() / int(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        // A maximised window has to be restored before it can take the strip's geometry.
        frames[i]->showNormal();
        frames[i]->setGeometry(0, int(i) * nHeight, area.width(), nHeight);
    }
}

// Lines the minimised windows up in one row along the bottom edge, each starting where the
// previous one ends.
void CMDIFrameWnd::MDIIconArrange() {
    const int nBottom = m_pMdiArea->viewport()->height();
    int x = 0;
    for (CMDIChildWnd* pFrame : GetChildFrames()) {
        if (!pFrame->isMinimized())
            continue;
        pFrame->move(x, nBottom - pFrame->height());
        x += pFrame->width();
    }
}

void CMDIFrameWnd::AddChildFrame(CMDIChildWnd* pFrame) {
    // New windows step down and right from the last one, as the system's
    // default placement of overlapped windows does.
    const int nStep = pFrame->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 4;
    // Counted before the window joins the area, so the first one gets index 0. The ninth gets 8 %
    // 8 = 0 and starts at the corner again. With a title bar of 24 pixels the step is 28, and the
    // third window opens at (56, 56).
    const int nIndex = int(GetChildFrames().size()) % 8;
    // The lower bound matters while the area is still small, as before the frame is laid out: a
    // new window is then at least 300 by 225.
    const QSize area = m_pMdiArea->viewport()->size().expandedTo(QSize(400, 300));
    m_pMdiArea->addSubWindow(pFrame);
    pFrame->setGeometry(nIndex * nStep, nIndex * nStep, area.width() * 3 / 4,
                        area.height() * 3 / 4);
}

void CMDIFrameWnd::ToggleBar(QWidget* pBar) {
    if (pBar)
        pBar->setVisible(!pBar->isVisibleTo(this));
}

bool CMDIFrameWnd::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        // An empty tip arrives when the pointer leaves an item, and the idle text then returns.
        // Returning true keeps QMainWindow from handling the tip as well.
        SetMessagePaneText(tip.isEmpty() ? AfxLoadString(AFX_IDS_IDLEMESSAGE) : tip);
        return true;
    }
    return QMainWindow::event(event);
}

void CMDIFrameWnd::closeEvent(QCloseEvent* event) {
    // Ignoring the event stops Qt from closing the window by itself; whether the program ends is
    // left to the application's OnAppExit.
    event->ignore();
    if (AfxGetApp())
        AfxGetApp()->OnAppExit();
}

void CMDIFrameWnd::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers no drop to a widget that did not accept the drag when it entered.
    if (!LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CMDIFrameWnd::dropEvent(QDropEvent* event) {
    const QStringList files = LocalFiles(event->mimeData());
    if (files.isEmpty() || !AfxGetApp())
        return;
    event->acceptProposedAction();
    activateWindow();
    // Dropped files do not come through DispatchCommand, so the guard is applied here to keep an
    // exception from escaping into Qt's event handling.
    RunGuarded([&files] { AfxGetApp()->OnDropFiles(files); });
}
