// memora's application object.

#include "memora/shell/memoraapp.h"
#include "memora/framework/pathtext.h"

#include "memora/framework/doctemplate.h"
#include "memora/framework/stringtable.h"
#include "memora/knowledge/dbaddress.h"
#include "memora/knowledge/directorycomparison.h"
#include "memora/knowledge/engineoptions.h"
#include "memora/knowledge/tempdatabase.h"
#include "memora/shell/aboutdialog.h"
#include "memora/shell/childframe.h"
#include "memora/shell/directorydialog.h"
#include "memora/shell/inputdialog.h"
#include "memora/shell/mainframe.h"
#include "memora/shell/memoradoc.h"
#include "memora/shell/memoraview.h"
#include "memora/shell/resource.h"
#include "memora/shell/resources.h"
#include "memora/shell/shellopen.h"
#include "memora/shell/shellregistration.h"
#include "memora/shell/skippedpaths.h"
#include "memora/shell/walkfigures.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <functional>

namespace {

constexpr int kRecentFiles = 9;
const QString kShellOpenOption = QStringLiteral("--shell-open");
const QString kSettings = QStringLiteral("Settings");
const QString kDefaultDirectory = QStringLiteral("/");
constexpr int kShellOpenRetryMs = 200; // a shell open request waits for a comparison
const QString kStopComparison = QStringLiteral("Stop the comparison?");

std::string Encode(const QString& path) {
    return PathBytes(path);
}

QString Decode(const std::string& path) {
    return PathText(path);
}

// Holds back the user's input while a comparison walks: clicks, keys,
// shortcuts, drops and the closing of document windows. Painting and timers
// still get through. ESC and the main window's close request are handed to
// onStop (false, true), which asks whether to stop; while it asks, every
// event gets through to its question.
class CInputHold : public QObject {
public:
    // Input for pLetThrough (the comparison's Cancel button) gets through.
    CInputHold(QWidget* pMainWnd, QWidget* pLetThrough, std::function<void(bool bThenExit)> onStop)
        : m_pMainWnd(pMainWnd), m_pLetThrough(pLetThrough), m_onStop(std::move(onStop)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~CInputHold() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* pTarget, QEvent* pEvent) override {
        if (m_bAsking || (m_pLetThrough && pTarget == m_pLetThrough))
            return false;
        const bool bEscape = pEvent->type() == QEvent::KeyPress &&
                             static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_Escape;
        // A close request reaches the main window's native window first.
        const bool bClose = pEvent->type() == QEvent::Close && m_pMainWnd &&
                            (pTarget == m_pMainWnd || pTarget == m_pMainWnd->windowHandle());
        if (bEscape || bClose) {
            m_bAsking = true;
            m_onStop(bClose);
            m_bAsking = false;
            return true;
        }
        // A native window hands input on to its widgets: held there, so the
        // Cancel button can still be clicked.
        if (pTarget->isWindowType())
            return false;
        switch (pEvent->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::Close:
            return true;
        default:
            return false;
        }
    }

private:
    QWidget* m_pMainWnd;                          // may be null
    QWidget* m_pLetThrough;                       // may be null
    std::function<void(bool bThenExit)> m_onStop; // asks, and stops the comparison
    bool m_bAsking = false;                       // m_onStop is asking
};

// The status bar's part of a running comparison, beside the message pane
// (which names the phase and the directory reached): the figures of the
// walk and a Cancel button that stops the comparison.
class CComparisonBar {
public:
    explicit CComparisonBar(CMDIFrameWnd* pMainWnd) {
        auto* pFrame = dynamic_cast<CMainFrame*>(pMainWnd);
        if (!pFrame || !pFrame->GetStatusBar())
            return;
        m_pBar = new QWidget;
        auto* pLayout = new QHBoxLayout(m_pBar);
        pLayout->setContentsMargins(0, 0, 0, 0);
        m_pFigures = new QLabel;
        m_pCancel = new QPushButton(QStringLiteral("Cancel"));
        m_pCancel->setObjectName(QString::number(IDCANCEL));
        pLayout->addWidget(m_pFigures);
        pLayout->addWidget(m_pCancel);
        pFrame->GetStatusBar()->addPermanentWidget(m_pBar);
    }
    ~CComparisonBar() { delete m_pBar; }
    CComparisonBar(const CComparisonBar&) = delete;
    CComparisonBar& operator=(const CComparisonBar&) = delete;

    QLabel* Figures() const { return m_pFigures; }
    QPushButton* Cancel() const { return m_pCancel; }

private:
    QWidget* m_pBar = nullptr; // owned by the status bar until deleted here
    QLabel* m_pFigures = nullptr;
    QPushButton* m_pCancel = nullptr;
};

// Sets a flag for its lifetime.
class CFlagScope {
public:
    // The end of the scope sets the flag to false rather than to its former value, so two scopes
    // on one flag must not nest.
    explicit CFlagScope(bool& bFlag) : m_bFlag(bFlag) { m_bFlag = true; }
    ~CFlagScope() { m_bFlag = false; }
    // A copy would clear the flag when it ends, while the first scope still needs it.
    CFlagScope(const CFlagScope&) = delete;
    CFlagScope& operator=(const CFlagScope&) = delete;

private:
    bool& m_bFlag;
};

// Chooses a directory under the profile key strKey, which receives the
// directory shown whatever the answer. Returns it on OK, else an empty text.
QString ChooseDirectory(CWinApp& app, const QString& strKey, unsigned nIDCaption) {
    // The dialog starts at the directory remembered under the key, or at the root when none has
    // been stored yet.
    CDirectoryDialog chooser(app.GetProfileString(kSettings, strKey, kDefaultDirectory),
                             AfxLoadString(nIDCaption));
    const int nResult = chooser.DoModal();
    const QString strDirectory = chooser.GetPathName();
    app.WriteProfileString(kSettings, strKey, strDirectory);
    return nResult == IDOK ? strDirectory : QString();
}

} // namespace

CMemoraApp* GetMemoraApp() {
    // The cast gives null both when there is no application and when the application is of another
    // class.
    return dynamic_cast<CMemoraApp*>(AfxGetApp());
}

// The commands mapped here need no open document. OnCmdMsg and OnUpdateCmdMsg stand in front of
// these handlers and shut them off while a comparison walks.
CMemoraApp::CMemoraApp() : CWinApp(StringTableResource()) {
    MapCommand(ID_APP_ABOUT, [this] { OnAppAbout(); });
    MapCommand(ID_COMPARE_DIRECTORIES, [this] { OnCompareDirectories(); });
    MapCommand(ID_FIND_DUPLICATES, [this] { OnFindDuplicates(); });
    MapCommand(ID_FILE_OPEN_SERVER, [this] { OnFileOpenServer(); });
}

CMemoraApp::~CMemoraApp() = default;

bool CMemoraApp::InitInstance() {
    // ActiveX hosting and the three-dimensional dialog look have no
    // counterpart here: Qt's widgets have their look already.
    LoadStdProfileSettings(kRecentFiles);
    // The threads the walks fingerprint on: "Threads" in "Settings" (0 or
    // none: one per processor), unless MEMORA_THREADS says otherwise.
    if (CEngineOptions::ThreadsFromEnvironment() == 0)
        CEngineOptions::SetThreads(GetProfileInt(kSettings, QStringLiteral("Threads"), 0));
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
    // The server goes first, so no request can call back into the application while the base class
    // shuts it down.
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

// Called by the socket server and by the start-up timer. A request can arrive while a walk pumps
// events; it is then put off, with its own copy of the list, and tried every 200 ms until the
// comparison is over.
void CMemoraApp::OpenShellFiles(const QStringList& files) {
    if (m_bComparing) {
        QTimer::singleShot(kShellOpenRetryMs, QCoreApplication::instance(),
                           [this, files] { OpenShellFiles(files); });
        return;
    }
    if (m_pMainWnd) {
        // Brings the window back if it is minimised and puts it in front before the files open.
        m_pMainWnd->showNormal();
        m_pMainWnd->raise();
        m_pMainWnd->activateWindow();
    }
    for (const QString& file : files) {
        // The exception is caught for each file, so one that fails shows its message and the rest
        // still open.
        try {
            OpenDocumentFile(file);
        } catch (const std::exception& e) {
            AfxMessageBox(QString::fromUtf8(e.what()), MB_OK | MB_ICONEXCLAMATION);
        }
    }
}

void CMemoraApp::OnDropFiles(const QStringList& files) {
    QStringList documents, folders;
    for (const QString& file : files)
        (QFileInfo(file).isDir() ? folders : documents) << file;
    CWinApp::OnDropFiles(documents);
    if (folders.isEmpty())
        return;
    if (folders.size() > 2) {
        AfxMessageBox(IDS_DROP_FOLDERS, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    auto asDirectory = [](QString strFolder) {
        return strFolder.endsWith('/') ? strFolder : strFolder + '/';
    };
    const QString strFirst = asDirectory(folders.front()), strSecond = asDirectory(folders.back());
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [this, strFirst, strSecond] { CompareDirectories(strFirst, strSecond); });
}

QString CMemoraApp::ShellServerName() const {
    return m_pShellServer ? m_pShellServer->ServerName() : QString();
}

void CMemoraApp::RegisterShellFileTypes() {
    if (GetDocTemplates().empty())
        return;
    // The first template supplies the type id, the description and the extension, so it must be
    // the one for memora's own documents.
    const CDocTemplate& docTemplate = *GetDocTemplates().front();
    CShellTypeInfo info;
    docTemplate.GetDocString(info.strTypeId, CDocTemplate::regFileTypeId);
    docTemplate.GetDocString(info.strDescription, CDocTemplate::regFileTypeName);
    docTemplate.GetDocString(info.strExtension, CDocTemplate::filterExt);
    info.strProgram = QCoreApplication::applicationFilePath();
    // An installed program's entry and type are in the system's data folders
    // already; only a program run from elsewhere writes its own copies.
    if (!CShellRegistration::InstalledDesktopEntry(info.strProgram).isEmpty())
        return;
    CShellRegistration::Register(info);
}

bool CMemoraApp::OnCmdMsg(unsigned nID) {
    // Answering true without calling the base class ends the routing here: the command counts as
    // handled and no handler runs.
    if (m_bComparing)
        return true;
    return CWinApp::OnCmdMsg(nID);
}

bool CMemoraApp::OnUpdateCmdMsg(CCmdUI& cmdUI) {
    if (!m_bComparing)
        return CWinApp::OnUpdateCmdMsg(cmdUI);
    // The base class is not asked, so the state is set and marked as decided by hand.
    // UpdateCommandStates picks this up when the walk starts.
    cmdUI.Enable(false);
    cmdUI.m_bDecided = true;
    return true;
}

bool CMemoraApp::DoPromptOpenFiles(QStringList& files) {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The caller's list is touched only after an accepted dialog, and an accepted dialog without
    // files counts as Cancel.
    files = dialog.selectedFiles();
    return !files.isEmpty();
}

// Cancelling the first choice skips the second. Cancelling the second compares nothing, though the
// first directory has been remembered by then.
void CMemoraApp::OnCompareDirectories() {
    const QString strDir1 =
        ChooseDirectory(*this, QStringLiteral("Dir1"), IDS_CHOOSE_FIRST_DIRECTORY);
    if (strDir1.isEmpty())
        return;
    const QString strDir2 =
        ChooseDirectory(*this, QStringLiteral("Dir2"), IDS_CHOOSE_SECOND_DIRECTORY);
    if (strDir2.isEmpty())
        return;
    CompareDirectories(strDir1, strDir2);
}

void CMemoraApp::OnFindDuplicates() {
    const QString strDir =
        ChooseDirectory(*this, QStringLiteral("DupDir"), IDS_CHOOSE_DUPLICATES_DIRECTORY);
    // Giving the same tree for both sides turns the comparison into a search for duplicates.
    if (!strDir.isEmpty())
        CompareDirectories(strDir, strDir);
}

// Runs inside the walk, called from CInputHold. A No leaves the walk going. A Yes only marks the
// comparison as stopped; CompareDirectories gets control back when the walk returns and then drops
// the result.
void CMemoraApp::AskToStopComparison(bool bThenExit, CDirectoryComparison& comparison) {
    if (AfxMessageBox(kStopComparison, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    comparison.Stop();
    if (bThenExit)
        PostQuitMessage();
}

void CMemoraApp::OnFileOpenServer() {
    CInputDialog input(m_pMainWnd, CInputDialog::Lines::ValueAndPassword);
    input.m_strCaption = AfxLoadString(IDS_OPEN_SERVER_CAPTION);
    input.m_strPrompt = AfxLoadString(IDS_OPEN_SERVER_PROMPT);
    if (input.DoModal() != IDOK)
        return;
    QString strAddress = input.m_strValue.trimmed();
    if (!CDbAddress::IsServerAddress(strAddress.toStdString())) {
        AfxMessageBox(IDS_CANNOT_OPEN_DATABASE, MB_OK);
        return;
    }
    // The password typed apart goes in as a parameter of the address, which
    // is never shown with it.
    if (!input.m_strPassword.isEmpty())
        strAddress += (strAddress.contains('?') ? "&password=" : "?password=") +
                      QString::fromLatin1(QUrl::toPercentEncoding(input.m_strPassword));
    OpenDocumentFile(strAddress);
}

void CMemoraApp::CompareDirectories(const QString& strDir1, const QString& strDir2) {
    if (m_bComparing)
        return;
    CTempDatabaseFile temp; // removed at the end unless the result document takes it
    if (!temp.IsCreated()) {
        AfxMessageBox(IDS_CANNOT_OPEN_DATABASE, MB_OK);
        return;
    }
    // The chooser just closed: the windows it covered repaint now, before the
    // first walk takes the time between two pumps.
    if (m_pMainWnd)
        m_pMainWnd->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    CWaitCursor wait;
    CDirectoryComparison comparison(temp.GetPath(), Encode(strDir1) + "*.*",
                                    Encode(strDir2) + "*.*");
    const unsigned nPhaseText[] = {IDS_LOADING_FILES, IDS_COMPARING_FILES}; // by phase
    for (CDirectoryComparison::Phase phase :
         {CDirectoryComparison::Loading, CDirectoryComparison::Comparing})
        comparison.SetStatusText(phase, Encode(AfxLoadString(nPhaseText[phase])));
    CSkippedPaths skipped; // what both walks passed over, named at the end
    {
        CFlagScope comparing(m_bComparing);
        CComparisonBar bar(m_pMainWnd);
        if (bar.Cancel())
            QObject::connect(bar.Cancel(), &QPushButton::clicked,
                             [&comparison] { comparison.Stop(); });
        CInputHold hold(m_pMainWnd, bar.Cancel(), [this, &comparison](bool bThenExit) {
            AskToStopComparison(bThenExit, comparison);
        });
        if (m_pMainWnd)
            m_pMainWnd->UpdateCommandStates();
        comparison.Run([this, &nPhaseText, &bar](CDirectoryComparison::Phase phase,
                                                 CFileWalker& walker, const std::string& pattern) {
            ShowStatusMessage(nPhaseText[phase]);
            CWalkFigures figures(nullptr, bar.Figures());
            figures.ShowInStatusBar(false); // the message pane names the directory reached
            figures.CountTree(pattern);
            walker.SetFileLabel(&figures);
            walker.Run();
            walker.SetFileLabel(nullptr);
        });
    }
    ShowStatusMessage(AFX_IDS_IDLEMESSAGE);
    if (m_pMainWnd)
        m_pMainWnd->UpdateCommandStates();
    if (IsQuitPending())
        return; // the program ends; the temporary database goes
    if (comparison.IsStopped()) {
        skipped.Report(); // no result to show, but the walks got that far
        return;
    }

    CDocument* pDoc = nullptr;
    {
        CFlagScope openTemporary(g_bOpenTemporary); // never reaches a later document
        pDoc = OpenDocumentFile(Decode(temp.GetPath()));
    }
    auto* pResult = dynamic_cast<CMemoraDoc*>(pDoc);
    if (pResult == nullptr || !pResult->IsTemporary()) {
        skipped.Report();
        return;
    }
    temp.Release();
    pResult->m_nDisplayMode = CMemoraDoc::ComparisonDisplay;
    pResult->SetComparedDirectories(strDir1, strDir2);
    comparison.ForEachPair([pResult](const std::string& strStored, const std::string& strFile) {
        pResult->AddPair(strStored, strFile);
    });
    pResult->SetSkippedCount(skipped.GetSkipped().size());
    pResult->UpdateAllViews();
    skipped.Report();
}

bool CMemoraApp::IsFileName(const QString& strPathName) const {
    return !CDbAddress::IsServerAddress(strPathName.toStdString());
}

QString CMemoraApp::NameShown(const QString& strPathName) const {
    return QString::fromStdString(CDbAddress::ToDisplay(strPathName.toStdString()));
}
