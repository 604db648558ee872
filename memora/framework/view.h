// The view base: a widget that shows one document and takes the commands
// that belong to the view, printing among them.
//
// A CView draws through OnDraw for the screen, the printer and the print
// preview, and is brought in line with its document through OnUpdate. It
// lives in a child frame (mdichild.h), which owns it. The base maps the three
// print commands; what a view prints is its OnDraw unless it overrides
// OnPrint.
#pragma once

#include "memora/framework/cmdtarget.h"

#include <QWidget>
#include <cstdint>

class CDocument;
class CMDIChildWnd;
class QPainter;
class QPrinter;

// One print job: where it goes and which pages it has.
struct CPrintInfo {
    QPrinter* m_pPrinter = nullptr; // the device; the application's printer
    bool m_bDirect = false;         // print without asking (no print dialog)
    bool m_bPreview = false;        // drawing for the print preview
    int m_nMinPage = 1;             // first page of the document
    int m_nMaxPage = 1;             // last page of the document
    int m_nCurPage = 1;             // page being printed
};

class CView : public QWidget, public CCmdTarget {
public:
    CView();
    ~CView() override;

    CDocument* GetDocument() const { return m_pDocument; }
    CMDIChildWnd* GetParentFrame() const;

    // Draws the view's contents on the screen, a printer page or a preview
    // page. painter is set up with the view's font.
    virtual void OnDraw(QPainter* pDC) = 0;
    // Fills the background before OnDraw; the base uses the palette's window
    // colour.
    virtual void OnEraseBkgnd(QPainter* pDC);
    // Called once after the view is placed in its frame; the base calls
    // OnUpdate(nullptr, 0, nullptr).
    virtual void OnInitialUpdate();
    // The document changed; the base repaints the view.
    virtual void OnUpdate(CView* pSender, intptr_t lHint, QObject* pHint);

    // Printing. OnPreparePrinting decides whether the job goes on (the base
    // calls DoPreparePrinting, which shows the print dialog unless the job is
    // direct or a preview). OnPrint draws one page (the base calls OnDraw).
    virtual bool OnPreparePrinting(CPrintInfo* pInfo);
    virtual void OnBeginPrinting(QPainter* pDC, CPrintInfo* pInfo);
    virtual void OnPrint(QPainter* pDC, CPrintInfo* pInfo);
    virtual void OnEndPrinting(QPainter* pDC, CPrintInfo* pInfo);
    bool DoPreparePrinting(CPrintInfo* pInfo);
    // Prints every page of pInfo to pInfo->m_pPrinter; false when the printer
    // could not be started.
    bool PrintPages(CPrintInfo* pInfo);

    // Standard handlers of 57607, 57608 and 57609 (mapped by the base).
    void OnFilePrint();
    void OnFilePrintDirect();
    void OnFilePrintPreview();

    // Framework use: the document this view shows.
    void SetDocument(CDocument* pDocument) { m_pDocument = pDocument; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PrintJob(bool bDirect);

    CDocument* m_pDocument = nullptr; // not owned
};
