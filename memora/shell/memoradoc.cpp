// The document bound to one database file.

#include "memora/shell/memoradoc.h"

#include "memora/shell/resource.h"
#include "memora/shell/winapp.h"

CMemoraDoc::CMemoraDoc() = default;

CMemoraDoc::~CMemoraDoc() = default;

bool CMemoraDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument())
        return false;
    OnFileSaveAs();
    if (GetPathName().isEmpty())
        return false;
    return OnOpenDocument(GetPathName());
}

bool CMemoraDoc::OnOpenDocument(const QString& strPathName) {
    DeleteContents();
    SetModifiedFlag(false);
    m_file.close();
    m_file.setFileName(strPathName);
    if (!m_file.open(QIODevice::ReadWrite)) {
        AfxMessageBox(IDS_CANNOT_OPEN_DATABASE, MB_OK);
        return false;
    }
    return true;
}

bool CMemoraDoc::OnSaveDocument(const QString&) {
    SetModifiedFlag(false);
    return true;
}

void CMemoraDoc::OnCloseDocument() {
    m_file.close();
    CDocument::OnCloseDocument();
}
