// The check and add workers. Each OnFile hands the path to the document,
// refreshes the views every 50 files (counted before this one, so at files
// 1, 51, 101 ...) and ends with the base OnFile.
#include "memora/knowledge/knowledgeworkers.h"

namespace {

enum class Action { Check, Add };

// The worker's part of OnFile. False when there is no document: the walk
// stops at its first file.
bool HandFileTo(CWorkerDocument* doc, Action action, int32_t filesSoFar, const CFileFind& find) {
    if (doc == nullptr)
        return false;
    std::string path = find.GetFilePath();
    if (action == Action::Check)
        doc->CheckFile(path);
    else
        doc->AddFile(path);
    if (filesSoFar % 50 == 0)
        doc->UpdateAllViews();
    return true;
}

} // namespace

CCheckDirWalker::CCheckDirWalker(CWorkerDocument* doc, const std::string& pattern)
    : CPatternWalker(pattern), m_pDoc(doc) {}

bool CCheckDirWalker::OnFile(const CFileFind& find) {
    return HandFileTo(m_pDoc, Action::Check, m_nFiles, find) && CPatternWalker::OnFile(find);
}

CAddDirWalker::CAddDirWalker(CWorkerDocument* doc, const std::string& pattern)
    : CPatternWalker(pattern), m_pDoc(doc) {}

bool CAddDirWalker::OnFile(const CFileFind& find) {
    return HandFileTo(m_pDoc, Action::Add, m_nFiles, find) && CPatternWalker::OnFile(find);
}

CCheckListWalker::CCheckListWalker(CWorkerDocument* doc) : m_pDoc(doc) {}

bool CCheckListWalker::OnFile(const CFileFind& find) {
    return HandFileTo(m_pDoc, Action::Check, m_nFiles, find) && CListWalker::OnFile(find);
}

CAddListWalker::CAddListWalker(CWorkerDocument* doc) : m_pDoc(doc) {}

bool CAddListWalker::OnFile(const CFileFind& find) {
    return HandFileTo(m_pDoc, Action::Add, m_nFiles, find) && CListWalker::OnFile(find);
}
