// The document window: owns its view, titles itself, closes its document
// with its last window.

#include "memora/framework/mdichild.h"

#include "memora/framework/document.h"
#include "memora/framework/mdiframe.h"
#include "memora/framework/standardids.h"
#include "memora/framework/view.h"
#include "memora/framework/winapp.h"

#include <QAction>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMenu>

// Manages one document window from binding its view to its deferred deletion. SetView attaches the
// view to the document, which then numbers and titles the window; closeEvent asks the document for
// permission and ends in DestroyFrame, either directly or through OnCloseDocument when this is the
// last view.
CMDIChildWnd::CMDIChildWnd() {
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The main frame's window keys serve every window; the window menu's own
    // copies of them would make each key ambiguous.
    if (QMenu* pSystemMenu = systemMenu())
        for (QAction* pAction : pSystemMenu->actions())
            pAction->setShortcut(QKeySequence());
}

CMDIChildWnd::~CMDIChildWnd() {
    // Matters when the window is deleted without DestroyFrame, for example together with the MDI
    // area; otherwise the document would keep a dangling view.
    if (m_pView && m_pView->GetDocument())
        m_pView->GetDocument()->RemoveView(m_pView);
}

CDocument* CMDIChildWnd::GetActiveDocument() const {
    return m_pView ? m_pView->GetDocument() : nullptr;
}

void CMDIChildWnd::SetView(CView* pView, CDocument* pDocument, CDocTemplate* pTemplate) {
    m_pView = pView;
    m_pTemplate = pTemplate;
    setWidget(pView);
    // Must come last: AddView titles the window at once, which reads m_pView and looks up the
    // view's parent frame.
    pDocument->AddView(pView);
}

void CMDIChildWnd::UpdateFrameTitle(int nWindow) {
    CDocument* pDoc = GetActiveDocument();
    QString title = pDoc ? pDoc->GetTitle() : QString();
    if (nWindow > 0)
        title += QStringLiteral(":%1").arg(nWindow);
    setWindowTitle(title);
    if (AfxGetMainWnd())
        AfxGetMainWnd()->OnUpdateFrameTitle();
}

void CMDIChildWnd::DestroyFrame() {
    if (m_pView && m_pView->GetDocument())
        m_pView->GetDocument()->RemoveView(m_pView);
    if (mdiArea())
        mdiArea()->removeSubWindow(this);
    hide();
    // Deferred because closeEvent of this same object may still be on the call stack.
    deleteLater();
    if (AfxGetMainWnd())
        AfxGetMainWnd()->OnUpdateFrameMenu();
}

void CMDIChildWnd::closeEvent(QCloseEvent* event) {
    event->ignore();
    CDocument* pDoc = GetActiveDocument();
    if (!pDoc) {
        DestroyFrame();
        return;
    }
    if (!pDoc->CanCloseFrame(m_pView))
        return;
    // CanCloseFrame has already asked about saving. OnCloseDocument destroys this window and
    // deletes pDoc, so neither is used afterwards.
    if (pDoc->GetViews().size() <= 1)
        pDoc->OnCloseDocument();
    else
        DestroyFrame();
}

void CMDIChildWnd::changeEvent(QEvent* event) {
    QMdiSubWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && AfxGetMainWnd())
        AfxGetMainWnd()->OnUpdateFrameTitle();
}
