// The document's view as far as the shell needs it: a white client area
// that names its document's file. The two file lists and their commands come
// with the view class that takes this one's place.
#pragma once

#include "memora/shell/view.h"

class CMemoraDoc;

class CMemoraView : public CView {
public:
    CMemoraView();

    CMemoraDoc* GetDocument() const;
    void OnDraw(QPainter* pDC) override;
    void OnEraseBkgnd(QPainter* pDC) override;
};
