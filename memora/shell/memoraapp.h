// memora's application object: start-up, the document template, the main
// frame, shell open requests, document-type registration, the About box and
// the two status-bar operations of long comparisons, and the two comparison
// commands (32771, 32773), which compare two directory trees, or one tree
// with itself, through a temporary knowledge database and open the result as
// a document.
//
// A comparison walks without a modal window: its walkers pump events so the
// windows repaint, while every command is disabled and the user's input is
// held back until it ends. ESC and the main window's close button ask
// whether to stop it; a stopped comparison opens no result and leaves no
// temporary database (after the close button, the program then ends).
#pragma once

#include "memora/framework/winapp.h"

#include <QString>
#include <memory>

class CDirectoryComparison;
class CShellOpenServer;

class CMemoraApp : public CWinApp {
public:
    CMemoraApp();
    ~CMemoraApp() override;

    bool InitInstance() override;
    int ExitInstance() override;

    // Shows string nID / strText in the message pane of the main frame's
    // status bar; nothing when there is no main window.
    void ShowStatusMessage(unsigned nID);
    void ShowStatusText(const QString& strText);

    // About box (57664).
    void OnAppAbout();

    // Compare directories (32771) and Find duplicates (32773): choose the
    // directories (each remembered under its key, also on Cancel), then
    // CompareDirectories.
    void OnCompareDirectories();
    void OnFindDuplicates();
    // File > Open Server: asks for the address of a server knowledge base
    // and opens it (making it when nothing is there yet, as New does).
    void OnFileOpenServer();
    // Pairs every file of the tree strDir2 with the first file of the tree
    // strDir1 that has its content, and opens the pairs as a result
    // document. Both directories end with '/'. The temporary database goes
    // with the result document, or at once when none opens.
    void CompareDirectories(const QString& strDir1, const QString& strDir2);
    // True while CompareDirectories walks.
    bool IsComparing() const { return m_bComparing; }
    // Asks whether to stop the running comparison; on Yes stops it and,
    // with bThenExit, ends the program once its walk has returned.
    void AskToStopComparison(bool bThenExit, CDirectoryComparison& comparison);

    // While a comparison walks, every command is disabled and none runs.
    bool OnCmdMsg(unsigned nID) override;
    bool OnUpdateCmdMsg(CCmdUI& cmdUI) override;

    // The open dialog of the file commands: several existing files, in the
    // order the dialog gives them; false on Cancel. Tests answer in its place.
    virtual bool DoPromptOpenFiles(QStringList& files);

    // Dropped files open as documents; one dropped folder is searched for
    // duplicates, two are compared (once the drop is over). More folders
    // are refused with a message.
    void OnDropFiles(const QStringList& files) override;

    // Files that a shell open request named; each opens as a document.
    void OpenShellFiles(const QStringList& files);
    // The local socket on which shell open requests arrive; empty until
    // InitInstance has listened.
    QString ShellServerName() const;

    // A knowledge base on a server is named by its address, which is no
    // file name; it is kept and shown without its passwords.
    bool IsFileName(const QString& strPathName) const override;
    QString NameShown(const QString& strPathName) const override;

protected:
    // The desktop's shell registration; tests may turn it off.
    virtual void RegisterShellFileTypes();

private:
    std::unique_ptr<CShellOpenServer> m_pShellServer;
    bool m_bComparing = false; // CompareDirectories is walking
};

// The application object, as CMemoraApp; nullptr when there is none.
CMemoraApp* GetMemoraApp();
