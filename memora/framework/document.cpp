// The document base: path, title, views and the standard life cycle.

#include "memora/framework/document.h"

#include "memora/framework/doctemplate.h"
#include "memora/framework/mdichild.h"
#include "memora/framework/standardids.h"
#include "memora/framework/stringtable.h"
#include "memora/framework/view.h"
#include "memora/framework/winapp.h"

#include <QFileInfo>
#include <algorithm>

// Holds a document's path, title and view list, and carries out the base steps of saving and
// closing. The mapped file commands lead to DoSave and OnCloseDocument, with SaveModified asking
// first when a changed document is being closed. Adding or removing a view renumbers the windows
// through UpdateFrameCounts. Closing ends in "delete this", so a caller must be finished with the
// object by then.
CDocument::CDocument() {
    MapCommand(ID_FILE_CLOSE, [this] { OnFileClose(); });
    MapCommand(ID_FILE_SAVE, [this] { OnFileSave(); });
    MapCommand(ID_FILE_SAVE_AS, [this] { OnFileSaveAs(); });
}

CDocument::~CDocument() {
    // The frames own the views, so a view can outlive the document; each one is made to drop its
    // pointer here before it dangles.
    for (CView* pView : m_views)
        pView->SetDocument(nullptr);
    if (m_pDocTemplate)
        m_pDocTemplate->RemoveDocument(this);
}

// A name that is no file's is kept, and shown whole, as the application
// shows it.
void CDocument::SetPathName(const QString& strPathName, bool bAddToMRU) {
    const CWinApp* pApp = AfxGetApp();
    if (pApp && !pApp->IsFileName(strPathName)) {
        m_strPathName = pApp->NameShown(strPathName);
        SetTitle(m_strPathName);
    } else {
        m_strPathName = QFileInfo(strPathName).absoluteFilePath();
        SetTitle(QFileInfo(m_strPathName).fileName());
    }
    if (bAddToMRU && AfxGetApp())
        AfxGetApp()->AddToRecentFileList(m_strPathName);
}

void CDocument::SetTitle(const QString& strTitle) {
    m_strTitle = strTitle;
    UpdateFrameCounts();
}

void CDocument::UpdateAllViews(CView* pSender, intptr_t lHint, QObject* pHint) {
    // Iterates over a copy, so a view added or removed during an OnUpdate call does not invalidate
    // the loop.
    const std::vector<CView*> views = m_views;
    for (CView* pView : views)
        if (pView != pSender)
            pView->OnUpdate(pSender, lHint, pHint);
}

bool CDocument::OnNewDocument() {
    DeleteContents();
    SetModifiedFlag(false);
    return true;
}

bool CDocument::OnOpenDocument(const QString&) {
    DeleteContents();
    SetModifiedFlag(false);
    return true;
}

bool CDocument::OnSaveDocument(const QString&) {
    SetModifiedFlag(false);
    return true;
}

void CDocument::OnCloseDocument() {
    const std::vector<CView*> views = m_views;
    for (CView* pView : views) {
        // RemoveView comes first and clears the view's document, so DestroyFrame does not remove
        // the view a second time. It also erases from m_views, hence the copy.
        RemoveView(pView);
        if (CMDIChildWnd* pFrame = pView->GetParentFrame())
            pFrame->DestroyFrame();
    }
    DeleteContents();
    delete this;
}

void CDocument::DeleteContents() {}

bool CDocument::SaveModified() {
    if (!IsModified())
        return true;
    const QString prompt = AfxLoadString(AFX_IDP_ASK_TO_SAVE).arg(m_strTitle);
    switch (AfxMessageBox(prompt, MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    case IDCANCEL:
        return false;
    case IDYES:
        // An untitled document has an empty path, which makes DoSave ask for a name. A cancelled
        // prompt or a failed save returns false and so stops the close.
        return DoSave(m_strPathName, m_strPathName.isEmpty());
    default:
        return true;
    }
}

bool CDocument::CanCloseFrame(CView* pFrameView) {
    const bool bOtherView = std::any_of(m_views.begin(), m_views.end(),
                                        [pFrameView](CView* v) { return v != pFrameView; });
    // With views A and B, closing A's window passes without a question; with A alone, SaveModified
    // decides.
    return bOtherView || SaveModified();
}

bool CDocument::DoSave(const QString& strPathName, bool bReplace) {
    QString strNewName = strPathName;
    if (strNewName.isEmpty() || bReplace) {
        if (strNewName.isEmpty())
            strNewName = m_strTitle;
        if (!AfxGetApp() ||
            !AfxGetApp()->DoPromptFileName(strNewName, AFX_IDS_SAVEFILE, false, m_pDocTemplate))
            return false;
    }
    if (!OnSaveDocument(strNewName))
        return false;
    // Runs only after a successful save, so a failed Save As leaves the old path and title in
    // place.
    if (bReplace)
        SetPathName(strNewName);
    return true;
}

void CDocument::OnFileClose() {
    if (!SaveModified())
        return;
    OnCloseDocument();
}

void CDocument::OnFileSave() {
    DoSave(m_strPathName, m_strPathName.isEmpty());
}

void CDocument::OnFileSaveAs() {
    DoSave(m_strPathName, true);
}

void CDocument::AddView(CView* pView) {
    m_views.push_back(pView);
    pView->SetDocument(this);
    UpdateFrameCounts();
}

void CDocument::RemoveView(CView* pView) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), pView), m_views.end());
    pView->SetDocument(nullptr);
    UpdateFrameCounts();
}

void CDocument::UpdateFrameCounts() {
    std::vector<CMDIChildWnd*> frames;
    for (CView* pView : m_views)
        if (CMDIChildWnd* pFrame = pView->GetParentFrame())
            frames.push_back(pFrame);
    // Two frames get 1 and 2, a single frame gets 0 and no suffix. The numbers follow m_views, so
    // when the first window goes the second becomes number 1.
    const bool bNumbered = frames.size() > 1;
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i]->UpdateFrameTitle(bNumbered ? int(i) + 1 : 0);
}
