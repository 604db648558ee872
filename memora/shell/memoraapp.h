// memora's application object: start-up, the document template, the main
// frame, shell open requests, document-type registration, the About box and
// the two status-bar operations of long comparisons.
//
// The comparison commands (32771, 32773) are mapped by the knowledge
// document's issue of work onto OnCompareDirectories / OnFindDuplicates; this
// class gives them their place in the routing and nothing else.
#pragma once

#include "memora/shell/winapp.h"

#include <QString>
#include <memory>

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

    // Files that a shell open request named; each opens as a document.
    void OpenShellFiles(const QStringList& files);
    // The local socket on which shell open requests arrive; empty until
    // InitInstance has listened.
    QString ShellServerName() const;

protected:
    // The desktop's shell registration; tests may turn it off.
    virtual void RegisterShellFileTypes();

private:
    std::unique_ptr<CShellOpenServer> m_pShellServer;
};

// The application object, as CMemoraApp; nullptr when there is none.
CMemoraApp* GetMemoraApp();
