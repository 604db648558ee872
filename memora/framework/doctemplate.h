// The multi-document template: binds a document class, a child-frame class
// and a view class under one resource id, and creates, opens and tracks the
// documents of that type.
//
// The resource id names the window menu (mdiframe.h looks it up), the icon
// and the type's seven-field description string. The template does not know
// what a document's file holds; that is the document's OnNewDocument and
// OnOpenDocument.
#pragma once

#include <QString>
#include <functional>
#include <vector>

class CDocument;
class CMDIChildWnd;
class CView;

class CDocTemplate {
public:
    // Fields of the description string, in their order.
    enum DocStringIndex {
        windowTitle,    // empty: child windows show the document's title
        docName,        // base name of untitled documents
        fileNewName,    // name in the New-document choice
        filterName,     // file-dialog filter, e.g. "Text Files (*.txt)"
        filterExt,      // extension with its dot, e.g. ".mdb"
        regFileTypeId,  // shell type identifier
        regFileTypeName // shell type description
    };

    using DocFactory = std::function<CDocument*()>;
    using FrameFactory = std::function<CMDIChildWnd*()>;
    using ViewFactory = std::function<CView*()>;

    CDocTemplate(unsigned nIDResource, DocFactory newDoc, FrameFactory newFrame,
                 ViewFactory newView);
    virtual ~CDocTemplate();
    CDocTemplate(const CDocTemplate&) = delete;
    CDocTemplate& operator=(const CDocTemplate&) = delete;

    unsigned GetResourceId() const { return m_nIDResource; }
    // Field index of the description string; false when it is empty.
    bool GetDocString(QString& strValue, DocStringIndex index) const;

    // Creates a document in a new window: with an empty path a new document
    // (OnNewDocument), otherwise the file at strPathName (OnOpenDocument,
    // then SetPathName with the recent-file list). A refused document is
    // deleted with its window; the result is then nullptr.
    virtual CDocument* OpenDocumentFile(const QString& strPathName, bool bMakeVisible = true);
    // Another window on pDocument (Window > New Window); nullptr on failure.
    CMDIChildWnd* CreateNewFrame(CDocument* pDocument);
    // Shows pFrame and gives its view the initial update.
    void InitialUpdateFrame(CMDIChildWnd* pFrame, bool bMakeVisible = true);

    const std::vector<CDocument*>& GetDocuments() const { return m_docs; }
    // The open document whose path is the same file as strPathName, if any.
    CDocument* FindOpenDocument(const QString& strPathName) const;
    // Closes every document of this template (OnCloseDocument).
    void CloseAllDocuments();
    // Asks each modified document to save; false when one refused.
    bool SaveAllModified();

    // Framework use: documents leave the list when they close.
    void AddDocument(CDocument* pDocument);
    void RemoveDocument(CDocument* pDocument);

private:
    CDocument* CreateNewDocument();
    void SetDefaultTitle(CDocument* pDocument);

    unsigned m_nIDResource;
    DocFactory m_newDoc;
    FrameFactory m_newFrame;
    ViewFactory m_newView;
    std::vector<CDocument*> m_docs; // owned; deleted by their OnCloseDocument
    unsigned m_nUntitledCount = 0;  // numbers the untitled documents
};

// A template binding the classes Doc, Frame and View, each made with new.
template <class Doc, class Frame, class View>
CDocTemplate* MakeMultiDocTemplate(unsigned nIDResource) {
    return new CDocTemplate(
        nIDResource, [] { return new Doc; }, [] { return new Frame; }, [] { return new View; });
}
