// The document window: one MDI child frame holding one view.
//
// A CMDIChildWnd is a QMdiSubWindow that owns its view, routes commands to
// itself after the view and the document, titles itself after its document
// and, when it is the last window of its document, closes the document with
// it. It draws nothing itself.
#pragma once

#include "memora/framework/cmdtarget.h"

#include <QMdiSubWindow>

class CDocTemplate;
class CDocument;
class CView;

class CMDIChildWnd : public QMdiSubWindow, public CCmdTarget {
public:
    CMDIChildWnd();
    ~CMDIChildWnd() override;

    CView* GetActiveView() const { return m_pView; }
    CDocument* GetActiveDocument() const;
    CDocTemplate* GetDocTemplate() const { return m_pTemplate; }

    // Framework use: takes ownership of the view and binds it to its
    // document and template.
    void SetView(CView* pView, CDocument* pDocument, CDocTemplate* pTemplate);
    // Window title from the document's title and this window's number
    // (nWindow 0 means the document has only this window).
    void UpdateFrameTitle(int nWindow);
    // Takes the window out of the MDI area at once and deletes it later.
    void DestroyFrame();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Maximising and restoring change the main frame's title.
    void changeEvent(QEvent* event) override;

private:
    CView* m_pView = nullptr;            // owned through the widget tree
    CDocTemplate* m_pTemplate = nullptr; // not owned
};
