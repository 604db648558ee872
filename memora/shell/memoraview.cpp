// The view that names its document's file.

#include "memora/shell/memoraview.h"

#include "memora/shell/memoradoc.h"

#include <QPainter>

CMemoraView::CMemoraView() = default;

CMemoraDoc* CMemoraView::GetDocument() const {
    return static_cast<CMemoraDoc*>(CView::GetDocument());
}

void CMemoraView::OnEraseBkgnd(QPainter* pDC) {
    pDC->fillRect(rect(), Qt::white);
}

void CMemoraView::OnDraw(QPainter* pDC) {
    if (!GetDocument())
        return;
    pDC->setPen(Qt::red);
    pDC->drawText(10, 10 + pDC->fontMetrics().ascent(), GetDocument()->GetPathName());
    pDC->setPen(Qt::black);
}
