// CMemoraDoc: the knowledge document, its life cycle and the "&Know" commands.

#include "memora/shell/memoradoc.h"
#include "memora/framework/pathtext.h"

#include "memora/framework/stringtable.h"
#include "memora/knowledge/dbaddress.h"
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/tempdatabase.h"
#include "memora/shell/directorydialog.h"
#include "memora/shell/memoraapp.h"
#include "memora/shell/progressdialog.h"
#include "memora/shell/resource.h"

#include <QFile>

bool g_bOpenTemporary = false;

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kDefaultDirectory = QStringLiteral("/");

std::string Encode(const QString& path) {
    return PathBytes(path);
}

// Runs worker inside the modal progress window captioned with string nIDTitle,
// commits the walk's open group of additions (also after Cancel), then has
// the document's views show what the walk left, also when an engine failure
// (a full disk) ended it early; the failure then goes on to the command's
// caller. During a walk the views refresh only every so many files.
void RunInProgressDialog(CMemoraDoc& doc, CFileWalker& worker, unsigned nIDTitle) {
    CProgressDialog dialog(&worker);
    dialog.m_title = AfxLoadString(nIDTitle);
    try {
        doc.GroupAdditions(true);
        dialog.DoModal();
        doc.GroupAdditions(false);
    } catch (...) {
        try {
            doc.GroupAdditions(false); // what the walk gathered before a failure elsewhere
        } catch (const CDbException&) {
            // The first failure is the one the caller is told of.
        }
        doc.UpdateAllViews();
        throw;
    }
    doc.UpdateAllViews();
}

} // namespace

CMemoraDoc::CMemoraDoc()
    : m_nDisplayMode(KnowledgeDisplay), m_bTemporary(false), m_nRecordCount(0) {
    MapCommand(ID_KNOW_ADD_DIRECTORY, [this] { OnAddDirectory(); });
    MapCommand(ID_KNOW_ADD_FILES, [this] { OnAddFiles(); });
    MapCommand(ID_KNOW_CHECK_FILES, [this] { OnCheckFiles(); });
    MapCommand(ID_KNOW_CHECK_DIRECTORY, [this] { OnCheckDirectory(); });
    MapCommand(ID_KNOW_EMPTY_LEFT, [this] { OnEmptyLeft(); });
    MapCommand(ID_KNOW_EMPTY_RIGHT, [this] { OnEmptyRight(); });
    MapCommand(ID_KNOW_ADD_RIGHT_TO_LEFT, [this] { OnAddRightToLeft(); });
    MapUpdate(ID_KNOW_EMPTY_LEFT, [this](CCmdUI& cmdUI) { OnUpdateEmptyLeft(cmdUI); });
    MapUpdate(ID_KNOW_EMPTY_RIGHT, [this](CCmdUI& cmdUI) { OnUpdateEmptyRight(cmdUI); });
    MapUpdate(ID_KNOW_ADD_RIGHT_TO_LEFT, [this](CCmdUI& cmdUI) { OnUpdateAddRightToLeft(cmdUI); });
}

CMemoraDoc::~CMemoraDoc() {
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

void CMemoraDoc::CheckFile(const std::string& path) {
    const bool bRemembered = m_bListed && m_nRemembered != 0;
    m_bListed = false;
    if (bRemembered || m_knowledge.IsKnown(path.c_str()))
        m_leftList.push_back(path);
    else
        m_rightList.push_back(path);
}

void CMemoraDoc::AddFile(const std::string& path) {
    CFileFingerprint fp;
    if (m_bListed && m_nRemembered != 0) {
        CFileReading reading;
        reading.record = m_nRemembered; // stored already: nothing to read
        m_bListed = false;
        m_additions.Add(path, fp, reading);
        if (!m_bGrouping || m_additions.IsDue())
            CommitAdditions();
        return;
    }
    if (!path.empty())
        fp.ComputeFromPath(path.c_str());
    AddPrepared(path, fp);
}

void CMemoraDoc::CheckPrepared(const std::string& path, const CFileFingerprint& fp) {
    m_bListed = false;
    if (m_knowledge.FindFingerprint(fp))
        m_leftList.push_back(path);
    else
        m_rightList.push_back(path);
}

// A walk's additions are gathered in the open group and committed when it
// is due; a file added alone is committed at once.
void CMemoraDoc::AddPrepared(const std::string& path, const CFileFingerprint& fp) {
    CFileReading reading;
    if (m_bListed && m_pReadings)
        reading = m_pReadings->Fresh(path, m_listed);
    m_bListed = false;
    m_additions.Add(path, fp, reading);
    if (!m_bGrouping || m_additions.IsDue())
        CommitAdditions();
}

void CMemoraDoc::GroupAdditions(bool bGroup) {
    m_bGrouping = bGroup;
    if (!bGroup)
        CommitAdditions();
}

// An engine failure takes back the group alone and goes on to the caller.
void CMemoraDoc::CommitAdditions() {
    if (m_additions.IsEmpty())
        return;
    const CAdditionGroup group = m_additions.Take();
    std::vector<bool> added;
    m_knowledge.AddGroup(group.GetFingerprints(), added, &group.GetReadings());
}

void CMemoraDoc::UpdateAllViews() {
    CDocument::UpdateAllViews(nullptr, 0, nullptr);
}

void CMemoraDoc::AddPair(const std::string& path, const std::string& partner) {
    m_leftList.push_back(path);
    m_rightList.push_back(partner);
    m_partners.emplace(path, partner);
}

EDeleteCheck CMemoraDoc::CheckBeforeDelete(const std::string& path,
                                           const std::set<std::string>& removed) {
    const auto [first, last] = m_partners.equal_range(path);
    if (first == last)
        return CheckKnownBeforeDelete(m_knowledge, path, removed);
    EDeleteCheck verdict = EDeleteCheck::PartnerGone;
    for (auto it = first; it != last; ++it) {
        verdict = CheckPairBeforeDelete(path, it->second);
        if (verdict == EDeleteCheck::Deletable)
            break;
    }
    return verdict;
}

int32_t CMemoraDoc::GetRecordCount() {
    try {
        m_nRecordCount = m_knowledge.GetRecordCount();
    } catch (const CDbException&) {
        // Asked while painting: nothing here may throw.
    }
    return m_nRecordCount;
}

bool CMemoraDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument())
        return false;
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
        // A server says why (no password in it); a file shows string 130 alone.
        QString strMessage = AfxLoadString(IDS_CANNOT_OPEN_DATABASE);
        if (CDbAddress::IsServerAddress(Encode(strPathName)) && !m_knowledge.GetOpenError().empty())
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
    m_pReadings = std::make_unique<CFileReadings>(m_knowledge, bReread);
    struct CReadingsScope {
        std::unique_ptr<CFileReadings>& m_pReadings;
        ~CReadingsScope() { m_pReadings.reset(); }
    } scope{m_pReadings};
    const std::string pattern = Encode(strDirectory) + "*.*";
    if (bAdd) {
        CAddDirWalker worker(this, pattern);
        RunInProgressDialog(*this, worker, IDS_ADDING_TITLE);
    } else {
        CCheckDirWalker worker(this, pattern);
        RunInProgressDialog(*this, worker, IDS_CHECKING_TITLE);
    }
}

// Chooses files in the open dialog and walks them in the dialog's order.
void CMemoraDoc::RunFileCommand(Walk walk) {
    CMemoraApp* pApp = GetMemoraApp();
    QStringList files;
    if (!pApp || !pApp->DoPromptOpenFiles(files))
        return;
    auto fill = [&files](CListWalker& worker) {
        for (const QString& file : files)
            worker.AddPath(Encode(file));
    };
    if (walk == Walk::Add) {
        CAddListWalker worker(this);
        fill(worker);
        RunInProgressDialog(*this, worker, IDS_ADDING_TITLE);
    } else {
        CCheckListWalker worker(this);
        fill(worker);
        RunInProgressDialog(*this, worker, IDS_CHECKING_TITLE);
    }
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
    for (const std::string& path : m_rightList)
        m_knowledge.AddPath(path.c_str());
    m_leftList.insert(m_leftList.end(), m_rightList.begin(), m_rightList.end());
    m_rightList.clear();
    UpdateAllViews();
    UpdateAllViews();
}

void CMemoraDoc::OnUpdateEmptyLeft(CCmdUI& cmdUI) {
    cmdUI.Enable(!m_leftList.empty());
}

void CMemoraDoc::OnUpdateEmptyRight(CCmdUI& cmdUI) {
    cmdUI.Enable(!m_rightList.empty());
}

void CMemoraDoc::OnUpdateAddRightToLeft(CCmdUI& cmdUI) {
    cmdUI.Enable(m_nDisplayMode != ComparisonDisplay && !m_rightList.empty());
}
