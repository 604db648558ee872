// The view base: painting through OnDraw and the standard print commands.

#include "memora/framework/view.h"

#include "memora/framework/document.h"
#include "memora/framework/mdichild.h"
#include "memora/framework/standardids.h"
#include "memora/framework/winapp.h"

#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>

// Paints and prints a view through the one OnDraw that a derived class supplies. A window repaint
// fills the background and then calls OnDraw. A print job passes OnPreparePrinting and then
// PrintPages, which reaches OnDraw through OnPrint; the preview does the same, but its dialog
// decides when pages are drawn. One CPrintInfo on the stack carries a job's settings through these
// steps.
CView::CView() {
    MapCommand(ID_FILE_PRINT, [this] { OnFilePrint(); });
    MapCommand(ID_FILE_PRINT_DIRECT, [this] { OnFilePrintDirect(); });
    MapCommand(ID_FILE_PRINT_PREVIEW, [this] { OnFilePrintPreview(); });
}

CView::~CView() {
    // The document is told here that the view is going, so it must still exist when its views are
    // destroyed.
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

CMDIChildWnd* CView::GetParentFrame() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* pFrame = dynamic_cast<CMDIChildWnd*>(w))
            return pFrame;
    return nullptr;
}

void CView::OnEraseBkgnd(QPainter* pDC) {
    pDC->fillRect(rect(), palette().window());
}

void CView::OnInitialUpdate() {
    OnUpdate(nullptr, 0, nullptr);
}

void CView::OnUpdate(CView*, intptr_t, QObject*) {
    update();
}

bool CView::OnPreparePrinting(CPrintInfo* pInfo) {
    return DoPreparePrinting(pInfo);
}

void CView::OnBeginPrinting(QPainter*, CPrintInfo*) {}

void CView::OnPrint(QPainter* pDC, CPrintInfo*) {
    OnDraw(pDC);
}

void CView::OnEndPrinting(QPainter*, CPrintInfo*) {}

bool CView::DoPreparePrinting(CPrintInfo* pInfo) {
    if (pInfo->m_bDirect || pInfo->m_bPreview)
        return true;
    return AfxGetApp() && AfxGetApp()->DoPrintDialog(*pInfo->m_pPrinter);
}

// The limits are read from pInfo as the loop runs, so OnBeginPrinting can still set m_nMaxPage
// once it has the painter. With pages 1 to 3, newPage runs twice, since begin already supplies the
// first page. When begin fails, none of the printing hooks run.
bool CView::PrintPages(CPrintInfo* pInfo) {
    QPainter painter;
    if (!painter.begin(pInfo->m_pPrinter))
        return false;
    painter.setFont(font());
    OnBeginPrinting(&painter, pInfo);
    for (int page = pInfo->m_nMinPage; page <= pInfo->m_nMaxPage; ++page) {
        if (page > pInfo->m_nMinPage)
            pInfo->m_pPrinter->newPage();
        pInfo->m_nCurPage = page;
        // Keeps a pen, font or transform set while drawing one page from reaching the next.
        painter.save();
        OnPrint(&painter, pInfo);
        painter.restore();
    }
    OnEndPrinting(&painter, pInfo);
    return painter.end();
}

void CView::OnFilePrint() {
    PrintJob(false);
}

void CView::OnFilePrintDirect() {
    PrintJob(true);
}

void CView::PrintJob(bool bDirect) {
    if (!AfxGetApp())
        return;
    CPrintInfo info;
    info.m_pPrinter = &AfxGetApp()->GetPrinter();
    info.m_bDirect = bDirect;
    if (OnPreparePrinting(&info))
        PrintPages(&info);
}

void CView::OnFilePrintPreview() {
    if (!AfxGetApp())
        return;
    CPrintInfo info;
    info.m_pPrinter = &AfxGetApp()->GetPrinter();
    info.m_bPreview = true;
    if (!OnPreparePrinting(&info))
        return;
    QPrintPreviewDialog preview(info.m_pPrinter, window());
    // The dialog can ask for the pages more than once, so PrintPages and its hooks may run
    // repeatedly for one preview. Capturing info by reference holds because exec blocks until the
    // dialog closes.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [this, &info](QPrinter* pPrinter) {
                         info.m_pPrinter = pPrinter;
                         PrintPages(&info);
                     });
    preview.exec();
}

void CView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    OnEraseBkgnd(&painter);
    OnDraw(&painter);
}
