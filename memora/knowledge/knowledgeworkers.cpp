// The check and add workers. Each OnFile hands the path to the document,
// refreshes the views every 50 files (counted before this one, so at files
// 1, 51, 101 ...) and ends with the base OnFile.
#include "memora/knowledge/knowledgeworkers.h"

namespace {

enum class Action { Check, Add };

// A file whose remembered reading the document trusts is not fingerprinted:
// the plan's note carries the record the reading names.
CFileWalker::CFingerprintPlan PlanFor(CWorkerDocument* doc, const CFileFind& find) {
    CFileWalker::CFingerprintPlan plan;
    if (doc != nullptr)
        plan.nNote = doc->Remembered(find.GetFilePath(), find.GetIdentity());
    plan.bOwn = plan.nNote == 0;
    return plan;
}

// The worker's part of OnFile, with the fingerprint taken ahead or null.
// False when there is no document: the walk stops at its first file.
bool HandFileTo(CWorkerDocument* doc, Action action, int32_t filesSoFar, const CFileFind& find,
                const CFileFingerprint* prepared, const CFileWalker::CFingerprintPlan& plan) {
    if (doc == nullptr)
        return false;
    std::string path = find.GetFilePath();
    doc->Listed(find.GetIdentity(), plan.nNote);
    if (action == Action::Check && prepared)
        doc->CheckPrepared(path, *prepared);
    else if (action == Action::Check)
        doc->CheckFile(path);
    else if (prepared)
        doc->AddPrepared(path, *prepared);
    else
        doc->AddFile(path);
    if (filesSoFar % 50 == 0)
        doc->UpdateAllViews();
    return true;
}

} // namespace

int64_t CWorkerDocument::Remembered(const std::string&, const CFileIdentity&) {
    return 0;
}

void CWorkerDocument::Listed(const CFileIdentity&, int64_t) {}

void CWorkerDocument::CheckPrepared(const std::string& path, const CFileFingerprint&) {
    CheckFile(path);
}

void CWorkerDocument::AddPrepared(const std::string& path, const CFileFingerprint&) {
    AddFile(path);
}

CCheckDirWalker::CCheckDirWalker(CWorkerDocument* doc, const std::string& pattern)
    : CPatternWalker(pattern), m_pDoc(doc) {}

bool CCheckDirWalker::OnFile(const CFileFind& find) {
    return HandFileTo(m_pDoc, Action::Check, m_nFiles, find, GetPreparedFingerprint(), GetPlan()) &&
           CPatternWalker::OnFile(find);
}

CAddDirWalker::CAddDirWalker(CWorkerDocument* doc, const std::string& pattern)
    : CPatternWalker(pattern), m_pDoc(doc) {}

bool CAddDirWalker::OnFile(const CFileFind& find) {
    return HandFileTo(m_pDoc, Action::Add, m_nFiles, find, GetPreparedFingerprint(), GetPlan()) &&
           CPatternWalker::OnFile(find);
}

CCheckListWalker::CCheckListWalker(CWorkerDocument* doc) : m_pDoc(doc) {}

bool CCheckListWalker::OnFile(const CFileFind& find) {
    return HandFileTo(m_pDoc, Action::Check, m_nFiles, find, GetPreparedFingerprint(), GetPlan()) &&
           CListWalker::OnFile(find);
}

CAddListWalker::CAddListWalker(CWorkerDocument* doc) : m_pDoc(doc) {}

bool CAddListWalker::OnFile(const CFileFind& find) {
    return HandFileTo(m_pDoc, Action::Add, m_nFiles, find, GetPreparedFingerprint(), GetPlan()) &&
           CListWalker::OnFile(find);
}

CFileWalker::CFingerprintPlan CCheckDirWalker::PlanFingerprints(const CFileFind& find) {
    return PlanFor(m_pDoc, find);
}

CFileWalker::CFingerprintPlan CAddDirWalker::PlanFingerprints(const CFileFind& find) {
    return PlanFor(m_pDoc, find);
}

CFileWalker::CFingerprintPlan CCheckListWalker::PlanFingerprints(const CFileFind& find) {
    return PlanFor(m_pDoc, find);
}

CFileWalker::CFingerprintPlan CAddListWalker::PlanFingerprints(const CFileFind& find) {
    return PlanFor(m_pDoc, find);
}
