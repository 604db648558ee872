// CMemoraDoc: the knowledge document, its life cycle and the "&Know" commands.

#include "memora/shell/memoradoc.h"
#include "memora/framework/pathtext.h"

#include "memora/framework/stringtable.h"
#include "memora/knowledge/dbaddress.h"
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/engineoptions.h"
#include "memora/knowledge/tempdatabase.h"
#include "memora/shell/csvexport.h"
#include "memora/shell/directorydialog.h"
#include "memora/shell/formattext.h"
#include "memora/shell/memoraapp.h"
#include "memora/shell/progressdialog.h"
#include "memora/shell/resource.h"
#include "memora/shell/skippedpaths.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

// Implements a document that sorts file paths into a left and a right list according to what its
// open knowledge database recognizes. Menu commands build a walker over a directory tree or a
// chosen set of files and run it in a modal progress window; the walker calls back into the
// document, which either stores content in the database or appends the path to a list. The views
// are then refreshed from those lists. Opening a database empties the lists first, and the flag
// defined here is handed to the document only once the open has succeeded. Comparison results use
// the same two lists plus a map of pairs, which is consulted again before a deletion.
bool g_bOpenTemporary = false;

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kDefaultDirectory = QStringLiteral("/");

std::string Encode(const QString& path) {
    return PathBytes(path);
}

} // namespace

CMemoraDoc::CMemoraDoc()
    : m_nDisplayMode(KnowledgeDisplay), m_bTemporary(false), m_bWalkStopped(false),
      m_nRecordCount(0) {
    MapCommand(ID_KNOW_ADD_DIRECTORY, [this] { OnAddDirectory(); });
    MapCommand(ID_KNOW_ADD_FILES, [this] { OnAddFiles(); });
    MapCommand(ID_KNOW_CHECK_FILES, [this] { OnCheckFiles(); });
    MapCommand(ID_KNOW_CHECK_DIRECTORY, [this] { OnCheckDirectory(); });
    MapCommand(ID_KNOW_EMPTY_LEFT, [this] { OnEmptyLeft(); });
    MapCommand(ID_KNOW_EMPTY_RIGHT, [this] { OnEmptyRight(); });
    MapCommand(ID_KNOW_ADD_RIGHT_TO_LEFT, [this] { OnAddRightToLeft(); });
    MapCommand(ID_FILE_EXPORT_CSV, [this] { OnFileExportCsv(); });
    MapUpdate(ID_FILE_EXPORT_CSV, [this](CCmdUI& cmdUI) { OnUpdateFileExportCsv(cmdUI); });
    MapUpdate(ID_KNOW_EMPTY_LEFT, [this](CCmdUI& cmdUI) { OnUpdateEmptyLeft(cmdUI); });
    MapUpdate(ID_KNOW_EMPTY_RIGHT, [this](CCmdUI& cmdUI) { OnUpdateEmptyRight(cmdUI); });
    MapUpdate(ID_KNOW_ADD_RIGHT_TO_LEFT, [this](CCmdUI& cmdUI) { OnUpdateAddRightToLeft(cmdUI); });
}

CMemoraDoc::~CMemoraDoc() {
    // The database is closed before its file is removed, so the removal never runs against a file
    // this document still has open.
    m_knowledge.Close();
    if (m_bTemporary && !GetPathName().isEmpty())
        CTempDatabaseFile::Remove(Encode(GetPathName()));
}

int64_t CMemoraDoc::Remembered(const std::string& path, const CFileIdentity& identity) {
    return m_pReadings ? m_pReadings->Remembered(path, identity) : 0;
}

void CMemoraDoc::Listed(const CFileIdentity& identity, int64_t remembered) {
    m_listed = identity;
    m_nRemembered = remembered;
    m_bListed = true;
}

// A file that could not be read is listed as unknown, and named as passed
// over; so is one that could not be added.
void CMemoraDoc::CheckFile(const std::string& path) {
    const bool bRemembered = m_bListed && m_nRemembered != 0;
    m_bListed = false;
    if (bRemembered || m_knowledge.IsKnown(path.c_str())) {
        m_leftList.push_back(path);
        return;
    }
    m_rightList.push_back(path);
    CSkippedPaths::TellIfNotRead(path);
}

void CMemoraDoc::AddFile(const std::string& path) {
    CFileFingerprint fp;
    if (m_bListed && m_nRemembered != 0) {
        CFileReading reading;
        reading.record = m_nRemembered; // stored already: nothing to read
        m_bListed = false;
        Add({path, fp, reading});
        return;
    }
    if (!path.empty())
        fp.ComputeFromPath(path.c_str());
    AddPrepared(path, fp);
}

void CMemoraDoc::CheckPrepared(const std::string& path, const CFileFingerprint& fp) {
    m_bListed = false;
    if (m_knowledge.FindFingerprint(fp)) {
        m_leftList.push_back(path);
        return;
    }
    m_rightList.push_back(path);
    if (!fp.IsValid())
        CSkippedPaths::TellIfNotRead(path);
}

// A walk's additions are gathered in the open group and committed when it
// is due; a file added alone is committed at once.
void CMemoraDoc::AddPrepared(const std::string& path, const CFileFingerprint& fp) {
    if (!fp.IsValid())
        CSkippedPaths::TellIfNotRead(path);
    CFileReading reading;
    if (m_bListed && m_pReadings)
        reading = m_pReadings->Fresh(path, m_listed);
    m_bListed = false;
    Add({path, fp, reading});
}

// While a walk runs, its additions go to the walk's writer; else each is
// committed at once. An engine failure takes back the group alone and goes
// on to the caller.
void CMemoraDoc::Add(CAddition addition) {
    if (!m_pAdditions) {
        std::vector<CAddition> alone{std::move(addition)};
        m_nRecordCount += int32_t(CommitAdditions(m_knowledge, alone).nAppended);
        return;
    }
    m_pAdditions->Submit(std::move(addition), m_committed);
    CountCommitted();
}

void CMemoraDoc::GroupAdditions(bool bGroup) {
    if (bGroup) {
        const CEngineOptions options = CEngineOptions::Get();
        m_pAdditions =
            MakeAdditionWriter(m_knowledge, options, options.nThreads >= options.nAddWriterFrom);
        return;
    }
    const std::unique_ptr<CAdditionWriter> pAdditions = std::move(m_pAdditions);
    if (!pAdditions)
        return;
    try {
        pAdditions->Finish(m_committed);
    } catch (...) {
        CountCommitted();
        throw;
    }
    CountCommitted();
}

void CMemoraDoc::CountCommitted() {
    for (const CAddedGroup& group : m_committed)
        m_nRecordCount += int32_t(group.nAppended);
    m_committed.clear();
}

void CMemoraDoc::UpdateAllViews() {
    CDocument::UpdateAllViews(nullptr, 0, nullptr);
}

// Both lists grow by one entry per call, so equal indexes belong to the same pair. If A matches B
// and C, two calls give left A, A and right B, C, with two map entries under A.
void CMemoraDoc::AddPair(const std::string& path, const std::string& partner) {
    m_leftList.push_back(path);
    m_rightList.push_back(partner);
    m_partners.emplace(path, partner);
}

void CMemoraDoc::SetComparedDirectories(const QString& strFirst, const QString& strSecond) {
    m_strFirstDirectory = strFirst;
    m_strSecondDirectory = strSecond;
    SetTitle(strFirst == strSecond
                 ? FormatText(AfxLoadString(IDS_DUPLICATES_TITLE), {strFirst})
                 : FormatText(AfxLoadString(IDS_COMPARISON_TITLE), {strFirst, strSecond}));
}

std::vector<std::string> CMemoraDoc::GetPartners(const std::string& path) const {
    std::vector<std::string> partners;
    const auto [first, last] = m_partners.equal_range(path);
    for (auto it = first; it != last; ++it)
        partners.push_back(it->second);
    return partners;
}

EDeleteCheck CMemoraDoc::DeleteListed(CFileDeletion& deletion, const std::string& path) {
    const std::vector<std::string> partners = GetPartners(path);
    if (partners.empty())
        return deletion.DeleteKnown(m_knowledge, path);
    return deletion.DeleteCopy(path, partners);
}

int32_t CMemoraDoc::GetRecordCount() {
    if (m_pAdditions && m_pAdditions->HasThread())
        return m_nRecordCount; // the walk's writer alone uses the base
    try {
        m_nRecordCount = m_knowledge.GetRecordCount();
    } catch (const CDbException&) {
        // Asked while painting: nothing here may throw.
    }
    return m_nRecordCount;
}

bool CMemoraDoc::ReconnectIfLost() {
    if (!m_knowledge.IsConnectionLost())
        return true;
    const bool bBack = m_knowledge.Reconnect();
    UpdateAllViews();
    if (!bBack)
        AfxMessageBox(AfxLoadString(IDS_CANNOT_OPEN_DATABASE) + "\n\n" +
                          QString::fromStdString(m_knowledge.GetOpenError()),
                      MB_OK | MB_ICONEXCLAMATION);
    return bBack;
}

bool CMemoraDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument())
        return false;
    // The prompt's only result used here is the document's path name; an empty one means there is
    // nothing to create.
    OnFileSaveAs();
    if (GetPathName().isEmpty())
        return false;
    return OnOpenDocument(GetPathName());
}

bool CMemoraDoc::OnOpenDocument(const QString& strPathName) {
    DeleteContents();
    SetModifiedFlag(false);
    m_knowledge.Close();
    bool bOpen = false;
    try {
        bOpen = m_knowledge.Open(Encode(strPathName).c_str());
    } catch (const CDbException&) {
        // A new file whose table could not be defined is no database either.
        m_knowledge.Close();
    }
    if (!bOpen) {
        // String 130, and below it why: what the server said (no password in
        // it) or what is wrong with the file.
        QString strMessage = AfxLoadString(IDS_CANNOT_OPEN_DATABASE);
        if (!m_knowledge.GetOpenError().empty())
            strMessage += "\n\n" + QString::fromStdString(m_knowledge.GetOpenError());
        AfxMessageBox(strMessage, MB_OK);
        return false;
    }
    m_bTemporary = g_bOpenTemporary;
    g_bOpenTemporary = false;
    return true;
}

void CMemoraDoc::SetPathName(const QString& strPathName, bool bAddToMRU) {
    CDocument::SetPathName(strPathName, bAddToMRU && !m_bTemporary);
}

bool CMemoraDoc::OnSaveDocument(const QString&) {
    SetModifiedFlag(false);
    return true;
}

void CMemoraDoc::OnCloseDocument() {
    m_knowledge.Close();
    CDocument::OnCloseDocument();
}

void CMemoraDoc::DeleteContents() {
    m_leftList.clear();
    m_rightList.clear();
    m_partners.clear();
    m_goneFiles.clear();
}

void CMemoraDoc::OnAddDirectory() {
    RunDirectoryCommand(Walk::Add);
}

void CMemoraDoc::OnCheckDirectory() {
    RunDirectoryCommand(Walk::Check);
}

void CMemoraDoc::OnAddFiles() {
    RunFileCommand(Walk::Add);
}

void CMemoraDoc::OnCheckFiles() {
    RunFileCommand(Walk::Check);
}

// Chooses a directory (remembered under the command's key even on Cancel)
// and walks its whole tree.
void CMemoraDoc::RunDirectoryCommand(Walk walk) {
    if (!ReconnectIfLost())
        return;
    const bool bAdd = walk == Walk::Add;
    const QString strKey = bAdd ? QStringLiteral("AddDir") : QStringLiteral("CheckDir");
    CWinApp* pApp = AfxGetApp();
    const QString strInitial =
        pApp ? pApp->GetProfileString(kSettings, strKey, kDefaultDirectory) : kDefaultDirectory;
    CDirectoryDialog chooser(strInitial,
                             AfxLoadString(bAdd ? IDS_ADD_DIR_CAPTION : IDS_CHECK_DIR_CAPTION));
    const int nResult = chooser.DoModal();
    const QString strDirectory = chooser.GetPathName();
    if (pApp)
        pApp->WriteProfileString(kSettings, strKey, strDirectory);
    if (nResult != IDOK)
        return;

    CWaitCursor wait;
    const bool bReread = pApp && pApp->GetProfileInt(kSettings, QStringLiteral("Reread"), 0) != 0;
    const std::string folder = Encode(strDirectory); // ends in '/'
    m_pReadings = std::make_unique<CFileReadings>(m_knowledge, folder, bReread);
    struct CReadingsScope {
        std::unique_ptr<CFileReadings>& m_pReadings;
        ~CReadingsScope() { m_pReadings.reset(); }
    } scope{m_pReadings};
    const std::string pattern = folder + "*.*";
    auto countTree = [&pattern](CWalkFigures& figures) { figures.CountTree(pattern); };
    if (bAdd) {
        CAddDirWalker worker(this, pattern);
        RunInProgressDialog(worker, IDS_ADDING_TITLE, countTree);
    } else {
        CCheckDirWalker worker(this, pattern);
        RunInProgressDialog(worker, IDS_CHECKING_TITLE, countTree);
    }
}

// Chooses files in the open dialog and walks them in the dialog's order.
void CMemoraDoc::RunFileCommand(Walk walk) {
    if (!ReconnectIfLost())
        return;
    CMemoraApp* pApp = GetMemoraApp();
    QStringList files;
    if (!pApp || !pApp->DoPromptOpenFiles(files))
        return;
    uint64_t nBytes = 0;
    for (const QString& file : files)
        nBytes += uint64_t(std::max<qint64>(QFileInfo(file).size(), 0));
    auto fill = [&files](CListWalker& worker) {
        for (const QString& file : files)
            worker.AddPath(Encode(file));
    };
    auto listTotals = [&](CWalkFigures& figures) { figures.SetTotals(files.size(), nBytes); };
    if (walk == Walk::Add) {
        CAddListWalker worker(this);
        fill(worker);
        RunInProgressDialog(worker, IDS_ADDING_TITLE, listTotals);
    } else {
        CCheckListWalker worker(this);
        fill(worker);
        RunInProgressDialog(worker, IDS_CHECKING_TITLE, listTotals);
    }
}

// Runs worker inside the modal progress window captioned with string nIDTitle,
// commits the walk's open group of additions (also after Cancel), then has
// the views show what the walk left, also when an engine failure
// (a full disk) ended it early; the failure then goes on to the command's
// caller. What the walk passed over is named in either case, after the
// views show the lists that leave it out. During a walk the views refresh
// only every so many files. setTotals gives the walk's figures their totals.
void CMemoraDoc::RunInProgressDialog(CFileWalker& worker, unsigned nIDTitle,
                                     const std::function<void(CWalkFigures&)>& setTotals) {
    CProgressDialog dialog(&worker);
    dialog.m_title = AfxLoadString(nIDTitle);
    setTotals(dialog.m_figures);
    m_bWalkStopped = false;
    m_nSkipped = 0;
    CSkippedPaths skipped;
    try {
        GroupAdditions(true);
        dialog.DoModal();
        GroupAdditions(false);
    } catch (...) {
        try {
            GroupAdditions(false); // what the walk gathered before a failure elsewhere
        } catch (const CDbException&) {
            // The first failure is the one the caller is told of.
        }
        ShowWalkEnd(skipped);
        throw;
    }
    m_bWalkStopped = dialog.WasStopped();
    ShowWalkEnd(skipped);
}

// The views show what the walk left, then the message names what it passed
// over.
void CMemoraDoc::ShowWalkEnd(const CSkippedPaths& skipped) {
    m_nSkipped = skipped.GetSkipped().size();
    UpdateAllViews();
    skipped.Report();
}

void CMemoraDoc::OnEmptyLeft() {
    m_leftList.clear();
    UpdateAllViews();
}

void CMemoraDoc::OnEmptyRight() {
    m_rightList.clear();
    UpdateAllViews();
}

void CMemoraDoc::OnAddRightToLeft() {
    if (!ReconnectIfLost())
        return;
    for (const std::string& path : m_rightList)
        AddFile(path);
    m_leftList.insert(m_leftList.end(), m_rightList.begin(), m_rightList.end());
    m_rightList.clear();
    UpdateAllViews();
    UpdateAllViews();
}

void CMemoraDoc::OnFileExportCsv() {
    CWinApp* pApp = AfxGetApp();
    QString strFile = m_nDisplayMode == ComparisonDisplay
                          ? QStringLiteral("comparison.csv")
                          : QFileInfo(GetPathName()).completeBaseName() + ".csv";
    if (!pApp || !pApp->DoPromptFileName(strFile, AFX_IDS_SAVEFILE, false, nullptr))
        return;
    QString strError;
    if (!CCsvExport::Write(strFile, *this, &strError))
        AfxMessageBox(strFile + "\n\n" + strError, MB_OK | MB_ICONEXCLAMATION);
}

void CMemoraDoc::OnUpdateFileExportCsv(CCmdUI& cmdUI) {
    cmdUI.Enable(!m_leftList.empty() || !m_rightList.empty());
}

void CMemoraDoc::OnUpdateEmptyLeft(CCmdUI& cmdUI) {
    cmdUI.Enable(!m_leftList.empty());
}

void CMemoraDoc::OnUpdateEmptyRight(CCmdUI& cmdUI) {
    cmdUI.Enable(!m_rightList.empty());
}

void CMemoraDoc::OnUpdateAddRightToLeft(CCmdUI& cmdUI) {
    // In a comparison the right list holds the partners of pairs, not unknown files, so moving
    // them to the left would break the row-by-row pairing.
    cmdUI.Enable(m_nDisplayMode != ComparisonDisplay && !m_rightList.empty());
}
