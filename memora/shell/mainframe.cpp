// memora's main frame: built from resource 128 and the document menu 129.

#include "memora/shell/mainframe.h"

#include "memora/framework/stringtable.h"
#include "memora/shell/lockstates.h"
#include "memora/shell/resource.h"
#include "memora/shell/resources.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

namespace {

// The lock keys are polled twice a second, so an indicator can trail a key press by about half a
// second.
constexpr int kLockPollMilliseconds = 500;

} // namespace

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() = default;

// The parts are made in turn and the first failure ends the build, with the parts made so far left
// in place; the caller then deletes the whole frame. Menu and command states are brought up to
// date only after every part exists.
bool CMainFrame::LoadFrame(unsigned nIDResource) {
    m_nIDResource = nIDResource;
    m_strTitle = AfxLoadString(nIDResource);
    setWindowTitle(m_strTitle);
    setWindowIcon(IconResource(nIDResource));
    if (!CreateToolBar(nIDResource) || !CreateStatusBar() || !CreateMenus() ||
        !CreateAccelerators(nIDResource))
        return false;
    OnUpdateFrameMenu();
    UpdateCommandStates();
    DragAcceptFiles();
    return true;
}

bool CMainFrame::CreateMenus() {
    for (unsigned nMenu : {IDR_MAINFRAME, IDR_MEMORATYPE}) {
        std::vector<QMenu*> menus;
        for (const CMenuItem& top : MenuResource(nMenu)) {
            auto* pMenu = new QMenu(top.strText, this);
            for (const CMenuItem& item : top.popup) {
                // Command id 0 marks a separator in the menu resource.
                if (item.nID == 0) {
                    pMenu->addSeparator();
                    continue;
                }
                // A command has one action, shared by both menus and the tool bar, so enabling or
                // checking it shows in each place. The text set here is therefore the last one
                // written for that id.
                QAction* pAction = CommandAction(item.nID);
                pAction->setText(item.strText);
                pMenu->addAction(pAction);
            }
            menus.push_back(pMenu);
        }
        if (menus.empty())
            return false;
        // The vector is handed over, while each menu stays a Qt child of the frame.
        SetMenuResource(nMenu, std::move(menus));
    }
    return true;
}

bool CMainFrame::CreateAccelerators(unsigned nIDResource) {
    for (const CAccelerator& accel : AcceleratorResource(nIDResource)) {
        auto* pShortcut = new QShortcut(accel.key, this);
        pShortcut->setContext(Qt::WindowShortcut);
        // The id is copied because the handler runs long after this loop has ended.
        const unsigned nID = accel.nID;
        QObject::connect(pShortcut, &QShortcut::activated, this,
                         [this, nID] { DispatchCommand(nID); });
    }
    // An empty table makes no shortcuts and counts as a failure, which makes LoadFrame fail too.
    return !AcceleratorResource(nIDResource).empty();
}

bool CMainFrame::CreateToolBar(unsigned nIDResource) {
    const std::vector<unsigned>& entries = ToolBarResource(nIDResource);
    if (entries.empty())
        return false;
    m_pToolBar = new QToolBar(this);
    m_pToolBar->setObjectName(QStringLiteral("ToolBar%1").arg(ID_VIEW_TOOLBAR));
    m_pToolBar->setIconSize(QSize(16, 15));
    m_pToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_pToolBar->setMovable(true);
    m_pToolBar->setFloatable(true);
    // Counts buttons only, since separators have no image: with two buttons, a separator and a
    // third button, the third takes image 2, not 3.
    int nImage = 0;
    for (unsigned nID : entries) {
        if (nID == ID_SEPARATOR) {
            m_pToolBar->addSeparator();
            continue;
        }
        QAction* pAction = CommandAction(nID);
        pAction->setIcon(QIcon(ToolBarImage(nIDResource, nImage++)));
        // The same action also sits in the menus, which stay without icons.
        pAction->setIconVisibleInMenu(false);
        m_pToolBar->addAction(pAction);
    }
    setDockOptions(dockOptions() | QMainWindow::AnimatedDocks);
    addToolBar(Qt::TopToolBarArea, m_pToolBar);
    return true;
}

bool CMainFrame::CreateStatusBar() {
    m_pStatusBar = new QStatusBar(this);
    m_pStatusBar->setObjectName(QStringLiteral("StatusBar%1").arg(ID_VIEW_STATUS_BAR));
    m_pMessagePane = new QLabel(AfxLoadString(AFX_IDS_IDLEMESSAGE));
    // Overrides the width the label would ask for, so that a long message cannot force the window
    // wider.
    m_pMessagePane->setMinimumWidth(1);
    m_pStatusBar->addWidget(m_pMessagePane, 1);
    // The order must match the arrays in UpdateLockIndicators, which fills the panes by index.
    const unsigned ids[] = {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    for (size_t i = 0; i < m_indicators.size(); ++i) {
        auto* pPane = new QLabel;
        pPane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pPane->setAlignment(Qt::AlignCenter);
        pPane->setProperty("controlId", ids[i]);
        // The width is fixed from the label's own text, so the pane keeps its place when the text
        // is cleared.
        pPane->setFixedWidth(pPane->fontMetrics().horizontalAdvance(AfxLoadString(ids[i])) + 12);
        m_pStatusBar->addPermanentWidget(pPane);
        m_indicators[i] = pPane;
    }
    setStatusBar(m_pStatusBar);
    auto* pTimer = new QTimer(this);
    QObject::connect(pTimer, &QTimer::timeout, this, [this] { UpdateLockIndicators(); });
    pTimer->start(kLockPollMilliseconds);
    // Without this first reading the panes would stay blank until the timer fires.
    UpdateLockIndicators();
    return true;
}

void CMainFrame::UpdateLockIndicators() {
    const CLockStates states = CLockStates::Current();
    const bool on[] = {states.bCaps, states.bNum, states.bScroll};
    const unsigned ids[] = {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    for (size_t i = 0; i < m_indicators.size(); ++i)
        m_indicators[i]->setText(on[i] ? AfxLoadString(ids[i]) : QString());
}
