// The application base: profile settings, recent-file list, document
// templates, the standard file and exit commands, message boxes and the
// message pump.
//
// Exactly one CWinApp exists while the program runs (AfxGetApp). It owns its
// templates and, through them, the documents; it owns no windows (the main
// frame is a top-level widget that it deletes on exit). Everything that asks
// the user something modally goes through a virtual Do... operation, so
// tests can answer in its place. The QApplication is made by main() before
// the CWinApp.
#pragma once

#include "memora/framework/cmdtarget.h"
#include "memora/framework/stringtable.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class CDocTemplate;
class CDocument;
class CMDIFrameWnd;
class CRecentFileList;
class QPrinter;
class QSettings;

class CWinApp : public CCmdTarget {
public:
    // Installs the program's strings (CStringTable::Install) first.
    explicit CWinApp(const CStringTable::Strings& strings);
    ~CWinApp() override;

    // Start-up; false ends the program at once.
    virtual bool InitInstance();
    // Shut-down after the event loop; the result is the exit code.
    virtual int ExitInstance();
    // Runs the event loop until the program ends; returns ExitInstance().
    int Run();

    // Title of the application (string 57344); the caption of message boxes.
    QString m_pszAppName;
    // The main window, set by InitInstance; nullptr before and after.
    CMDIFrameWnd* m_pMainWnd = nullptr;
    // Command-line arguments after the program name.
    QStringList m_arguments;

    // Profile: QSettings in INI format in "TITLE.ini", TITLE the
    // application's title (string 57344), in the user's
    // configuration folder ($XDG_CONFIG_HOME, default ~/.config).
    static QString ProfilePath();
    QString GetProfileString(const QString& strSection, const QString& strEntry,
                             const QString& strDefault = QString());
    bool WriteProfileString(const QString& strSection, const QString& strEntry,
                            const QString& strValue);
    int GetProfileInt(const QString& strSection, const QString& strEntry, int nDefault);
    // Reads the recent-file list (section "Recent File List") with nMaxMRU places.
    void LoadStdProfileSettings(int nMaxMRU = 4);
    // Writes the recent-file list back.
    void SaveStdProfileSettings();
    CRecentFileList* GetRecentFileList() const { return m_pRecentFileList.get(); }
    // Puts a document's name first on the recent-file list: a file's
    // absolute path, any other name as NameShown gives it.
    virtual void AddToRecentFileList(const QString& strPathName);
    // Whether a document's name names a file (every name, here). A name that
    // does not is kept and shown as NameShown gives it, matched as written,
    // and never looked for on disk.
    virtual bool IsFileName(const QString& strPathName) const;
    // How a name that is no file's is kept and shown (here, as it is).
    virtual QString NameShown(const QString& strPathName) const;

    // Templates: the application owns them.
    void AddDocTemplate(CDocTemplate* pTemplate);
    const std::vector<std::unique_ptr<CDocTemplate>>& GetDocTemplates() const {
        return m_templates;
    }
    // Opens strPathName in the first template (an open document on the
    // same file is activated instead); nullptr when the document refused.
    virtual CDocument* OpenDocumentFile(const QString& strPathName);
    // Files dropped on the main window, in the order the drop gave them.
    // Base: each opens as a document.
    virtual void OnDropFiles(const QStringList& files);
    void CloseAllDocuments();
    bool SaveAllModified();

    // Standard command handlers (mapped by the base).
    void OnFileNew();
    void OnFileOpen();
    void OnFilePrintSetup();
    void OnAppExit();
    void OnOpenRecentFile(unsigned nID);

    // Modal questions. Tests override these to answer in the user's place.
    // A file name for open (bOpenFileDialog) or save; false on Cancel.
    virtual bool DoPromptFileName(QString& strFileName, unsigned nIDSTitle, bool bOpenFileDialog,
                                  CDocTemplate* pTemplate);
    // A message box of type nType (MB_...) titled m_pszAppName; returns the
    // button id (IDOK, IDYES, ...). Under the prompt, where given, an
    // informative text, and a detail text the user unfolds (long lists).
    // Without an informative text, a prompt of paragraphs separated by a
    // blank line shows the first as the message, the rest as its details.
    virtual int DoMessageBox(const QString& strPrompt, unsigned nType,
                             const QString& strInformative = QString(),
                             const QString& strDetail = QString());
    // The print dialog on printer; false on Cancel.
    virtual bool DoPrintDialog(QPrinter& printer);
    // The printer setup dialog on printer.
    virtual void DoPrintSetupDialog(QPrinter& printer);
    // The printer that print jobs and print setup use.
    QPrinter& GetPrinter();

    // Delivers the pending window events. Returns false when the program has
    // been asked to end meanwhile; the caller should then stop its work and
    // return to the event loop, where the end request is carried out.
    bool PumpMessage();
    // True while PumpMessage is delivering events (a long operation is on
    // the stack below).
    bool InPump() const { return m_nPumpDepth > 0; }
    // Asks the program to end once no long operation is running.
    void PostQuitMessage();
    bool IsQuitPending() const { return m_bQuitPending; }

private:
    QSettings& Profile();
    void EndWhenIdle();

    std::unique_ptr<QSettings> m_pProfile;
    std::unique_ptr<CRecentFileList> m_pRecentFileList;
    std::vector<std::unique_ptr<CDocTemplate>> m_templates;
    std::unique_ptr<QPrinter> m_pPrinter;
    int m_nPumpDepth = 0;
    bool m_bQuitPending = false;
};

// The application object; nullptr when there is none.
CWinApp* AfxGetApp();
// The application's main frame; nullptr when there is none.
CMDIFrameWnd* AfxGetMainWnd();
// A message box titled with the application's title.
int AfxMessageBox(const QString& strPrompt, unsigned nType = 0);
int AfxMessageBox(unsigned nIDPrompt, unsigned nType = 0);
// The same with an informative text and an unfoldable detail text.
int AfxMessageBox(const QString& strPrompt, unsigned nType, const QString& strInformative,
                  const QString& strDetail = QString());

// Shows the wait cursor for the lifetime of the object.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};
