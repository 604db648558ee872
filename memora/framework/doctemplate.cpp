// The multi-document template: makes documents with their windows and keeps
// the list of open documents.

#include "memora/framework/doctemplate.h"

#include "memora/framework/document.h"
#include "memora/framework/mdichild.h"
#include "memora/framework/mdiframe.h"
#include "memora/framework/standardids.h"
#include "memora/framework/stringtable.h"
#include "memora/framework/view.h"
#include "memora/framework/winapp.h"

#include <QFileInfo>
#include <QMdiArea>
#include <algorithm>

// The template builds a document, then its window and view, and only then lets the document load
// or initialise itself. The view gets its initial update after that succeeds, so it never starts
// from a refused document. Open documents are tracked in m_docs, which AddDocument and
// RemoveDocument change; loops that may close or delete documents therefore walk a copy of it.
CDocTemplate::CDocTemplate(unsigned nIDResource, DocFactory newDoc, FrameFactory newFrame,
                           ViewFactory newView)
    : m_nIDResource(nIDResource), m_newDoc(std::move(newDoc)), m_newFrame(std::move(newFrame)),
      m_newView(std::move(newView)) {}

CDocTemplate::~CDocTemplate() {
    const std::vector<CDocument*> docs = m_docs;
    for (CDocument* pDoc : docs)
        delete pDoc;
}

bool CDocTemplate::GetDocString(QString& strValue, DocStringIndex index) const {
    strValue = CStringTable::Field(m_nIDResource, int(index));
    return !strValue.isEmpty();
}

CDocument* CDocTemplate::CreateNewDocument() {
    CDocument* pDoc = m_newDoc();
    AddDocument(pDoc);
    return pDoc;
}

CMDIChildWnd* CDocTemplate::CreateNewFrame(CDocument* pDocument) {
    CMDIFrameWnd* pMain = AfxGetMainWnd();
    if (!pMain || !pDocument)
        return nullptr;
    CMDIChildWnd* pFrame = m_newFrame();
    // The view is attached before the main window receives the frame. The icon is copied from the
    // main window.
    pFrame->SetView(m_newView(), pDocument, this);
    pFrame->setWindowIcon(pMain->windowIcon());
    pMain->AddChildFrame(pFrame);
    return pFrame;
}

void CDocTemplate::InitialUpdateFrame(CMDIChildWnd* pFrame, bool bMakeVisible) {
    // The view is initialised before the window is shown, and also when the window stays hidden.
    if (CView* pView = pFrame->GetActiveView())
        pView->OnInitialUpdate();
    if (bMakeVisible) {
        pFrame->show();
        if (pFrame->mdiArea())
            pFrame->mdiArea()->setActiveSubWindow(pFrame);
    }
    if (AfxGetMainWnd())
        AfxGetMainWnd()->OnUpdateFrameMenu();
}

CDocument* CDocTemplate::OpenDocumentFile(const QString& strPathName, bool bMakeVisible) {
    CDocument* pDoc = CreateNewDocument();
    CMDIChildWnd* pFrame = CreateNewFrame(pDoc);
    // Without a main window there is no frame, and the document just created has to be deleted
    // here.
    if (!pFrame) {
        delete pDoc;
        return nullptr;
    }
    const bool bNew = strPathName.isEmpty();
    if (bNew)
        SetDefaultTitle(pDoc);
    const bool bOk = bNew ? pDoc->OnNewDocument() : pDoc->OnOpenDocument(strPathName);
    if (!bOk) {
        // The window goes before the document, since its view was attached to that document.
        pFrame->DestroyFrame();
        delete pDoc;
        return nullptr;
    }
    // The path is set only after a successful open, so a file that was refused never becomes a
    // document's path.
    if (!bNew)
        pDoc->SetPathName(strPathName);
    InitialUpdateFrame(pFrame, bMakeVisible);
    return pDoc;
}

void CDocTemplate::SetDefaultTitle(CDocument* pDocument) {
    QString strName;
    if (!GetDocString(strName, docName))
        strName = AfxLoadString(AFX_IDS_UNTITLED);
    // The counter rises before use and is not taken back: with the base name "Memo" the first is
    // Memo1, and if that document is refused the next is Memo2.
    pDocument->SetTitle(strName + QString::number(++m_nUntitledCount));
}

CDocument* CDocTemplate::FindOpenDocument(const QString& strPathName) const {
    const QFileInfo wanted(strPathName);
    const CWinApp* pApp = AfxGetApp();
    // With no application object every name is treated as a file path.
    const bool bNotAFile = pApp && !pApp->IsFileName(strPathName);
    const QString strShown = bNotAFile ? pApp->NameShown(strPathName) : QString();
    for (CDocument* pDoc : m_docs) {
        if (pDoc->GetPathName().isEmpty())
            continue;
        if (bNotAFile) { // a name that is no file's is known as it is shown
            if (pDoc->GetPathName() == strShown)
                return pDoc;
            continue;
        }
        const QFileInfo open(pDoc->GetPathName());
        // Absolute paths are compared first, which also works for a file that no longer exists.
        if (open.absoluteFilePath() == wanted.absoluteFilePath())
            return pDoc;
        // Canonical paths resolve links, but are empty for a missing file. Both files must exist,
        // or two missing ones would compare equal.
        if (open.exists() && wanted.exists() &&
            open.canonicalFilePath() == wanted.canonicalFilePath())
            return pDoc;
    }
    return nullptr;
}

void CDocTemplate::CloseAllDocuments() {
    const std::vector<CDocument*> docs = m_docs;
    for (CDocument* pDoc : docs)
        pDoc->OnCloseDocument();
}

bool CDocTemplate::SaveAllModified() {
    const std::vector<CDocument*> docs = m_docs;
    // The questions stop at the first refusal, so later documents are not asked.
    return std::all_of(docs.begin(), docs.end(), [](CDocument* d) { return d->SaveModified(); });
}

void CDocTemplate::AddDocument(CDocument* pDocument) {
    m_docs.push_back(pDocument);
    pDocument->SetDocTemplate(this);
}

void CDocTemplate::RemoveDocument(CDocument* pDocument) {
    // A document that is not in the list leaves it unchanged, but its template pointer is cleared
    // all the same.
    m_docs.erase(std::remove(m_docs.begin(), m_docs.end(), pDocument), m_docs.end());
    pDocument->SetDocTemplate(nullptr);
}
