// The knowledge document as far as the shell needs it: a document bound to
// one database file, which it creates when it does not exist yet and keeps
// open while the document is open. The lists, the knowledge and the "&Know"
// commands come with the knowledge document class that takes this one's
// place.
#pragma once

#include "memora/shell/document.h"

#include <QFile>

class CMemoraDoc : public CDocument {
public:
    CMemoraDoc();
    ~CMemoraDoc() override;

    // New: asks for the file name (Save As); no document without one.
    bool OnNewDocument() override;
    // Opens strPathName, creating it when it does not exist; string 130 in a
    // message box and false when that fails.
    bool OnOpenDocument(const QString& strPathName) override;
    // Every change is in the file at once: nothing to write.
    bool OnSaveDocument(const QString& strPathName) override;
    void OnCloseDocument() override;

    bool IsFileOpen() const { return m_file.isOpen(); }

private:
    QFile m_file; // the database file, open for the document's lifetime
};
