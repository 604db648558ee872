// The document base: one open file shown in one or more views.
//
// A CDocument keeps its path name, title and modified flag, the list of its
// views and the template that made it. Its life-cycle hooks are virtual so
// that the program's document decides what creating, opening, saving and
// closing mean; the base does not read or write the file itself. Documents
// are created and deleted by their template (doctemplate.h).
#pragma once

#include "memora/framework/cmdtarget.h"

#include <QString>
#include <cstdint>
#include <vector>

class CDocTemplate;
class CView;
class QObject;

class CDocument : public CCmdTarget {
public:
    CDocument();
    ~CDocument() override;

    const QString& GetPathName() const { return m_strPathName; }
    const QString& GetTitle() const { return m_strTitle; }
    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
    const std::vector<CView*>& GetViews() const { return m_views; }

    // Sets the full path and the title (the path's file name) and refreshes
    // the window titles; with bAddToMRU the path also goes to the front of
    // the application's recent-file list.
    virtual void SetPathName(const QString& strPathName, bool bAddToMRU = true);
    // Sets the title shown by the document's windows.
    virtual void SetTitle(const QString& strTitle);

    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool bModified = true) { m_bModified = bModified; }

    // Calls OnUpdate of every view except pSender with lHint and pHint.
    void UpdateAllViews(CView* pSender, intptr_t lHint = 0, QObject* pHint = nullptr);

    // A new, empty document: DeleteContents, unmodified. False refuses the
    // new document (the template then deletes it).
    virtual bool OnNewDocument();
    // The document is to show the file strPathName: DeleteContents,
    // unmodified. False refuses the open (the template then deletes the
    // document; the override reports the reason itself).
    virtual bool OnOpenDocument(const QString& strPathName);
    // Save to strPathName. The base writes nothing, clears the modified flag
    // and returns true.
    virtual bool OnSaveDocument(const QString& strPathName);
    // Close: destroys every window on the document, DeleteContents, and
    // deletes the document. Nothing may touch the document afterwards.
    virtual void OnCloseDocument();
    // Empties the document's data; the base has none.
    virtual void DeleteContents();
    // Asks to save a modified document; true lets the close go on. The base
    // asks nothing for an unmodified document.
    virtual bool SaveModified();
    // True when closing pFrameView's window may go on (the base asks
    // SaveModified only when it is the document's last view).
    virtual bool CanCloseFrame(CView* pFrameView);

    // Save under a name the user picks (bReplace) or under the current path.
    // Asks the application for the name, then OnSaveDocument and
    // SetPathName. False when the user cancelled or the save failed.
    bool DoSave(const QString& strPathName, bool bReplace = true);
    // Standard handlers of Close, Save and Save As (mapped by the base).
    void OnFileClose();
    void OnFileSave();
    void OnFileSaveAs();

    // Framework use: the view list and the owning template.
    void AddView(CView* pView);
    void RemoveView(CView* pView);
    void SetDocTemplate(CDocTemplate* pTemplate) { m_pDocTemplate = pTemplate; }
    // Gives each window a ":n" suffix in its title when there are several.
    void UpdateFrameCounts();

protected:
    QString m_strTitle;    // shown by the document's windows
    QString m_strPathName; // full path of the document's file, empty when untitled
    bool m_bModified = false;

private:
    CDocTemplate* m_pDocTemplate = nullptr; // not owned
    std::vector<CView*> m_views;            // not owned; the frames own them
};
