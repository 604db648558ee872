// The application base: profile, recent files, templates, standard
// commands, message boxes, the message pump.

#include "memora/framework/winapp.h"
#include "memora/framework/dialog.h"

#include "memora/framework/doctemplate.h"
#include "memora/framework/document.h"
#include "memora/framework/mdichild.h"
#include "memora/framework/mdiframe.h"
#include "memora/framework/profileformat.h"
#include "memora/framework/recentfilelist.h"
#include "memora/framework/standardids.h"
#include "memora/framework/stringtable.h"
#include "memora/framework/view.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QSettings>
#include <QTimer>

namespace {

// Holds the application object that the free Afx functions reach through g_pApp, and maps the
// standard file commands to its handlers. File Open, recent entries and dropped files meet in
// OpenDocumentFile, which works with the first template. Profile and printer are made on first
// use, while the recent-file list exists only after LoadStdProfileSettings, so its users test for
// null. Leaving goes through OnAppExit, which is put off while a message pump is running; once the
// event loop ends, Run finishes with ExitInstance.
CWinApp* g_pApp = nullptr;

const QString kRecentSection = QStringLiteral("Recent File List");
const QString kRecentFileGone =
    QStringLiteral("\nThis file no longer exists. It is taken off the recent-file list.");

// Installs the program's strings and gives its title.
QString TitleOf(const CStringTable::Strings& strings) {
    // Installing comes first, so that the title loaded next is the program's own and not a
    // standard text of the same number.
    CStringTable::Install(strings);
    return AfxLoadString(AFX_IDS_APP_TITLE);
}

} // namespace

CWinApp* AfxGetApp() {
    return g_pApp;
}

CMDIFrameWnd* AfxGetMainWnd() {
    return g_pApp ? g_pApp->m_pMainWnd : nullptr;
}

// A message box stays above the window that raised it: the modal dialog on
// top when there is one, else the main window.
QWidget* MessageBoxOwner(QWidget* pMainWnd) {
    if (QWidget* pModal = QApplication::activeModalWidget())
        return pModal;
    return pMainWnd;
}

int AfxMessageBox(const QString& strPrompt, unsigned nType) {
    // With no informative text given, DoMessageBox may split the prompt at its first blank line.
    return AfxMessageBox(strPrompt, nType, QString());
}

int AfxMessageBox(const QString& strPrompt, unsigned nType, const QString& strInformative,
                  const QString& strDetail) {
    if (g_pApp)
        return g_pApp->DoMessageBox(strPrompt, nType, strInformative, strDetail);
    // Without an application object the box has only an OK button and a warning icon, whatever
    // nType asks for.
    QMessageBox box(QMessageBox::Warning, AfxLoadString(AFX_IDS_APP_TITLE), strPrompt,
                    QMessageBox::Ok, MessageBoxOwner(nullptr));
    box.setWindowFlags(kDialogFlags);
    box.setInformativeText(strInformative);
    box.setDetailedText(strDetail);
    box.exec();
    return IDOK;
}

int AfxMessageBox(unsigned nIDPrompt, unsigned nType) {
    return AfxMessageBox(AfxLoadString(nIDPrompt), nType);
}

CWaitCursor::CWaitCursor() {
    // Qt keeps override cursors on a stack, so nested CWaitCursor objects work as long as each
    // one's destructor takes off what its constructor put on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

CWaitCursor::~CWaitCursor() {
    QApplication::restoreOverrideCursor();
}

CWinApp::CWinApp(const CStringTable::Strings& strings) : m_pszAppName(TitleOf(strings)) {
    g_pApp = this;
    // mid(1) drops the program's own name. The arguments come from Qt's application object, which
    // therefore has to exist before this one.
    m_arguments = QCoreApplication::arguments().mid(1);
    MapCommand(ID_FILE_NEW, [this] { OnFileNew(); });
    MapCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
    MapCommand(ID_FILE_PRINT_SETUP, [this] { OnFilePrintSetup(); });
    MapCommand(ID_APP_EXIT, [this] { OnAppExit(); });
    MapCommandRange(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE9,
                    [this](unsigned nID) { OnOpenRecentFile(nID); });
    // Id 57618 gives index 2 and is enabled once the list holds at least three entries. Before the
    // list is loaded the whole range is disabled.
    MapUpdateRange(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE9, [this](CCmdUI& cmdUI) {
        const int nIndex = int(cmdUI.m_nID - ID_FILE_MRU_FILE1);
        cmdUI.Enable(m_pRecentFileList && nIndex < m_pRecentFileList->GetCount());
    });
}

CWinApp::~CWinApp() {
    // The main window goes first, while the templates and AfxGetApp are still there for code that
    // runs as it is destroyed.
    delete m_pMainWnd;
    m_pMainWnd = nullptr;
    m_templates.clear();
    // If a later object has registered itself in the meantime, its registration stays.
    if (g_pApp == this)
        g_pApp = nullptr;
}

bool CWinApp::InitInstance() {
    return true;
}

int CWinApp::ExitInstance() {
    // OnAppExit writes the list too; this call covers an event loop that was ended some other way.
    SaveStdProfileSettings();
    return 0;
}

int CWinApp::Run() {
    // The loop's own result is dropped: the exit code is what ExitInstance returns.
    QApplication::exec();
    return ExitInstance();
}

QString CWinApp::ProfilePath() {
    // An unset and an empty variable are treated alike. With the title "Abc" the fallback is
    // .config/Abc.ini in the home directory, so the strings must be installed before the path is
    // asked for.
    QString dir = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.config");
    return dir + QLatin1Char('/') + AfxLoadString(AFX_IDS_APP_TITLE) + QStringLiteral(".ini");
}

QSettings& CWinApp::Profile() {
    // The path is worked out once; a later change of XDG_CONFIG_HOME has no effect on this object.
    if (!m_pProfile)
        m_pProfile = std::make_unique<QSettings>(ProfilePath(), CProfileFormat::Format());
    return *m_pProfile;
}

QString CWinApp::GetProfileString(const QString& strSection, const QString& strEntry,
                                  const QString& strDefault) {
    return Profile().value(strSection + QLatin1Char('/') + strEntry, strDefault).toString();
}

bool CWinApp::WriteProfileString(const QString& strSection, const QString& strEntry,
                                 const QString& strValue) {
    Profile().setValue(strSection + QLatin1Char('/') + strEntry, strValue);
    // sync writes the value out now, so that the status below can report a failed write to the
    // caller.
    Profile().sync();
    return Profile().status() == QSettings::NoError;
}

int CWinApp::GetProfileInt(const QString& strSection, const QString& strEntry, int nDefault) {
    bool bOk = false;
    // A text that is not a whole int, such as "12x" or an empty one, leaves bOk false and gives
    // nDefault. A stored "0" is a real value and is returned as 0.
    const int n = GetProfileString(strSection, strEntry).toInt(&bOk);
    return bOk ? n : nDefault;
}

void CWinApp::LoadStdProfileSettings(int nMaxMRU) {
    m_pRecentFileList = std::make_unique<CRecentFileList>(kRecentSection, nMaxMRU);
    m_pRecentFileList->ReadList(Profile());
}

void CWinApp::SaveStdProfileSettings() {
    if (m_pRecentFileList)
        m_pRecentFileList->WriteList(Profile());
}

void CWinApp::AddToRecentFileList(const QString& strPathName) {
    // A relative file name is made absolute so that the entry still opens from another working
    // directory. A name that is no file's must not be turned into a path, so it goes through
    // NameShown instead.
    if (m_pRecentFileList)
        m_pRecentFileList->Add(IsFileName(strPathName) ? QFileInfo(strPathName).absoluteFilePath()
                                                       : NameShown(strPathName));
}

// The base takes every name for a file. An override returning false also turns off the existence
// check in OnOpenRecentFile.
bool CWinApp::IsFileName(const QString&) const {
    return true;
}

QString CWinApp::NameShown(const QString& strPathName) const {
    return strPathName;
}

void CWinApp::AddDocTemplate(CDocTemplate* pTemplate) {
    // The list takes ownership, so the caller must not delete the template. The first one added is
    // the one that New and Open use.
    m_templates.emplace_back(pTemplate);
}

CDocument* CWinApp::OpenDocumentFile(const QString& strPathName) {
    if (m_templates.empty())
        return nullptr;
    CDocTemplate* pTemplate = m_templates.front().get();
    // A document that is already open is brought to the front through its first view's frame
    // instead of being loaded twice. A document without views, or a frame outside an MDI area, is
    // returned without activation.
    if (CDocument* pOpen = pTemplate->FindOpenDocument(strPathName)) {
        if (!pOpen->GetViews().empty())
            if (CMDIChildWnd* pFrame = pOpen->GetViews().front()->GetParentFrame())
                if (pFrame->mdiArea())
                    pFrame->mdiArea()->setActiveSubWindow(pFrame);
        return pOpen;
    }
    return pTemplate->OpenDocumentFile(strPathName);
}

void CWinApp::CloseAllDocuments() {
    for (auto& pTemplate : m_templates)
        pTemplate->CloseAllDocuments();
}

bool CWinApp::SaveAllModified() {
    // The first refusal stops the round: later templates are not asked, and what was saved before
    // it stays saved.
    for (auto& pTemplate : m_templates)
        if (!pTemplate->SaveAllModified())
            return false;
    return true;
}

void CWinApp::OnFileNew() {
    // The empty name stands for a new document. It goes straight to the template, bypassing the
    // search for an open document of that name.
    if (!m_templates.empty())
        m_templates.front()->OpenDocumentFile(QString());
}

void CWinApp::OnFileOpen() {
    QString strFileName;
    CDocTemplate* pTemplate = m_templates.empty() ? nullptr : m_templates.front().get();
    if (DoPromptFileName(strFileName, AFX_IDS_OPENFILE, true, pTemplate))
        OpenDocumentFile(strFileName);
}

void CWinApp::OnFilePrintSetup() {
    DoPrintSetupDialog(GetPrinter());
}

void CWinApp::OnAppExit() {
    // Code further up the stack is still working between pumped messages, and closing the
    // documents here could destroy what it uses. The exit is posted instead.
    if (InPump()) {
        PostQuitMessage();
        return;
    }
    // Asking comes before anything is closed, so a refusal leaves the program as it was.
    if (!SaveAllModified())
        return;
    CloseAllDocuments();
    SaveStdProfileSettings();
    if (m_pMainWnd)
        m_pMainWnd->hide();
    QCoreApplication::quit();
}

void CWinApp::OnOpenRecentFile(unsigned nID) {
    const int nIndex = int(nID - ID_FILE_MRU_FILE1);
    if (!m_pRecentFileList || nIndex >= m_pRecentFileList->GetCount())
        return;
    // The path is held by value, so it stays usable in the message after the list changes.
    const QString strPath = (*m_pRecentFileList)[nIndex];
    if (IsFileName(strPath) && !QFileInfo::exists(strPath)) {
        // Opening would make a new, empty document in its place. (A name
        // that is no file's is left to the document to find.)
        AfxMessageBox(strPath + kRecentFileGone, MB_OK | MB_ICONEXCLAMATION);
        m_pRecentFileList->Remove(nIndex);
        return;
    }
    if (!OpenDocumentFile(strPath))
        m_pRecentFileList->Remove(nIndex);
}

void CWinApp::OnDropFiles(const QStringList& files) {
    for (const QString& file : files) {
        try {
            OpenDocumentFile(file);
        } catch (const std::exception& e) { // the next file still opens
            AfxMessageBox(QString::fromUtf8(e.what()), MB_OK | MB_ICONEXCLAMATION);
        }
    }
}

// strFileName goes both ways: a name passed in is preselected, and the chosen one replaces it only
// on acceptance. After a cancel it is unchanged.
bool CWinApp::DoPromptFileName(QString& strFileName, unsigned nIDSTitle, bool bOpenFileDialog,
                               CDocTemplate* pTemplate) {
    QString strFilter, strExt;
    if (pTemplate && pTemplate->GetDocString(strFilter, CDocTemplate::filterName))
        pTemplate->GetDocString(strExt, CDocTemplate::filterExt);
    QStringList filters;
    if (!strFilter.isEmpty())
        filters << strFilter;
    filters << AfxLoadString(AFX_IDS_ALLFILTER);

    QFileDialog dialog(m_pMainWnd, AfxLoadString(nIDSTitle));
    dialog.setNameFilters(filters);
    dialog.setAcceptMode(bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // ExistingFile makes the dialog insist on a file that is there; saving has to accept a new
    // name.
    dialog.setFileMode(bOpenFileDialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Cuts off the first character, the dot: ".abc" becomes the suffix "abc".
    if (!strExt.isEmpty())
        dialog.setDefaultSuffix(strExt.mid(1));
    if (!strFileName.isEmpty())
        dialog.selectFile(strFileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    strFileName = dialog.selectedFiles().front();
    return true;
}

int CWinApp::DoMessageBox(const QString& strPrompt, unsigned nType, const QString& strInformative,
                          const QString& strDetail) {
    QMessageBox box(MessageBoxOwner(m_pMainWnd));
    box.setWindowFlags(kDialogFlags);
    box.setWindowTitle(m_pszAppName);
    // A prompt of several paragraphs: the first is the message, the rest
    // the details below it.
    const qsizetype nBreak =
        strInformative.isEmpty() ? strPrompt.indexOf(QStringLiteral("\n\n")) : -1;
    // "A\n\nB\n\nC" shows A as the message and "B\n\nC" below it, the 2 skipping the break itself.
    // When the caller passes informative text, nBreak is -1 and the prompt stays whole.
    box.setText(nBreak < 0 ? strPrompt : strPrompt.left(nBreak));
    box.setInformativeText(nBreak < 0 ? strInformative : strPrompt.mid(nBreak + 2));
    box.setDetailedText(strDetail);
    // The type packs two choices: MB_YESNO with MB_ICONQUESTION is 0x24, where 0x20 picks the icon
    // here and 0x04 the buttons below. A type without an icon gets the warning sign.
    switch (nType & 0xF0) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        box.setIcon(QMessageBox::Warning);
        break;
    }
    switch (nType & 0x0F) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MB_YESNOCANCEL:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Cancel:
        return IDCANCEL;
    default:
        return IDOK;
    }
}

bool CWinApp::DoPrintDialog(QPrinter& printer) {
    QPrintDialog dialog(&printer, m_pMainWnd);
    return dialog.exec() == QDialog::Accepted;
}

void CWinApp::DoPrintSetupDialog(QPrinter& printer) {
    // The dialog stores accepted settings in the printer itself, so its result is not needed.
    QPageSetupDialog dialog(&printer, m_pMainWnd);
    dialog.exec();
}

QPrinter& CWinApp::GetPrinter() {
    // The same printer is handed out each time, which is how the page setup carries over to later
    // print jobs.
    if (!m_pPrinter)
        m_pPrinter = std::make_unique<QPrinter>();
    return *m_pPrinter;
}

bool CWinApp::PumpMessage() {
    // A count and not a flag, because an event handled here may pump again, and the inner call's
    // return must not end the outer one's mark.
    ++m_nPumpDepth;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --m_nPumpDepth;
    // False tells the calling loop to break off; the posted exit waits until the pump has been
    // left.
    return !m_bQuitPending;
}

void CWinApp::PostQuitMessage() {
    m_bQuitPending = true;
    // The timer may fire inside a pump, so EndWhenIdle checks again. The lambda holds this, so the
    // object must outlive the event loop.
    QTimer::singleShot(0, QCoreApplication::instance(), [this] { EndWhenIdle(); });
}

void CWinApp::EndWhenIdle() {
    if (InPump()) {
        // With a delay of 0 the timer would be due again on every pass of the pump; 50 ms keeps
        // the waiting cheap.
        QTimer::singleShot(50, QCoreApplication::instance(), [this] { EndWhenIdle(); });
        return;
    }
    // Cleared before OnAppExit because the user may still refuse there. The program then goes on,
    // and PumpMessage has to return true again.
    m_bQuitPending = false;
    OnAppExit();
}
