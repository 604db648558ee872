// memora's application object.

#include "memora/shell/memoraapp.h"

#include "memora/shell/aboutdialog.h"
#include "memora/shell/childframe.h"
#include "memora/shell/doctemplate.h"
#include "memora/shell/mainframe.h"
#include "memora/shell/memoradoc.h"
#include "memora/shell/memoraview.h"
#include "memora/shell/resource.h"
#include "memora/shell/shellopen.h"
#include "memora/shell/shellregistration.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

constexpr int kRecentFiles = 9;
const QString kShellOpenOption = QStringLiteral("--shell-open");

} // namespace

CMemoraApp* GetMemoraApp() {
    return dynamic_cast<CMemoraApp*>(AfxGetApp());
}

CMemoraApp::CMemoraApp() {
    MapCommand(ID_APP_ABOUT, [this] { OnAppAbout(); });
}

CMemoraApp::~CMemoraApp() = default;

bool CMemoraApp::InitInstance() {
    // ActiveX hosting and the three-dimensional dialog look have no
    // counterpart here: Qt's widgets have their look already.
    LoadStdProfileSettings(kRecentFiles);
    AddDocTemplate(MakeMultiDocTemplate<CMemoraDoc, CChildFrame, CMemoraView>(IDR_MEMORATYPE));

    auto* pMainFrame = new CMainFrame;
    if (!pMainFrame->LoadFrame(IDR_MAINFRAME)) {
        delete pMainFrame;
        return false;
    }
    m_pMainWnd = pMainFrame;
    m_pMainWnd->DragAcceptFiles();

    m_pShellServer = std::make_unique<CShellOpenServer>(
        [this](const QStringList& files) { OpenShellFiles(files); });
    m_pShellServer->Listen();
    RegisterShellFileTypes();

    // The command line opens nothing; only the files of a shell open request
    // are opened, once the window is up.
    QStringList shellFiles;
    if (!m_arguments.isEmpty() && m_arguments.front() == kShellOpenOption)
        shellFiles = m_arguments.mid(1);

    m_pMainWnd->show();
    m_pMainWnd->repaint();
    if (!shellFiles.isEmpty())
        QTimer::singleShot(0, m_pMainWnd, [this, shellFiles] { OpenShellFiles(shellFiles); });
    return true;
}

int CMemoraApp::ExitInstance() {
    m_pShellServer.reset();
    return CWinApp::ExitInstance();
}

void CMemoraApp::ShowStatusMessage(unsigned nID) {
    if (m_pMainWnd)
        m_pMainWnd->SetMessagePaneString(nID);
}

void CMemoraApp::ShowStatusText(const QString& strText) {
    if (m_pMainWnd)
        m_pMainWnd->SetMessagePaneText(strText);
}

void CMemoraApp::OnAppAbout() {
    CAboutDialog dialog;
    dialog.DoModal();
}

void CMemoraApp::OpenShellFiles(const QStringList& files) {
    if (m_pMainWnd) {
        m_pMainWnd->showNormal();
        m_pMainWnd->raise();
        m_pMainWnd->activateWindow();
    }
    for (const QString& file : files) {
        try {
            OpenDocumentFile(file);
        } catch (const std::exception& e) {
            AfxMessageBox(QString::fromUtf8(e.what()), MB_OK | MB_ICONEXCLAMATION);
        }
    }
}

QString CMemoraApp::ShellServerName() const {
    return m_pShellServer ? m_pShellServer->ServerName() : QString();
}

void CMemoraApp::RegisterShellFileTypes() {
    if (GetDocTemplates().empty())
        return;
    const CDocTemplate& docTemplate = *GetDocTemplates().front();
    CShellTypeInfo info;
    docTemplate.GetDocString(info.strTypeId, CDocTemplate::regFileTypeId);
    docTemplate.GetDocString(info.strDescription, CDocTemplate::regFileTypeName);
    docTemplate.GetDocString(info.strExtension, CDocTemplate::filterExt);
    info.strProgram = QCoreApplication::applicationFilePath();
    CShellRegistration::Register(info);
}
