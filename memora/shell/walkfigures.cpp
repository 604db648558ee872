// CWalkFigures: counting a walk's files and showing its figures.
#include "memora/shell/walkfigures.h"

#include "memora/framework/pathtext.h"
#include "memora/knowledge/treetally.h"
#include "memora/shell/memoraapp.h"

#include <QLabel>
#include <chrono>

namespace {

// Seconds on the steady clock, which setting the system time does not move; only differences
// between two readings mean anything.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CWalkFigures::CWalkFigures(QLabel* pFileLine, QLabel* pFiguresLine)
    : m_pFileLine(pFileLine), m_pFiguresLine(pFiguresLine), m_progress(Now()) {}

// Defined here, where CTreeTally is complete: the header only forward-declares it, and the
// unique_ptr must be able to delete it.
CWalkFigures::~CWalkFigures() = default;

void CWalkFigures::Attach(QLabel* pFileLine, QLabel* pFiguresLine) {
    m_pFileLine = pFileLine;
    m_pFiguresLine = pFiguresLine;
}

void CWalkFigures::CountTree(const std::string& pattern) {
    m_pTally = std::make_unique<CTreeTally>(pattern);
}

void CWalkFigures::SetTotals(uint64_t nFiles, uint64_t nBytes) {
    // Dropping the count keeps a later Show from overwriting these totals with its own.
    m_pTally.reset();
    m_progress.SetTotals(nFiles, nBytes);
}

void CWalkFigures::Start() {
    m_progress.Restart(Now());
}

void CWalkFigures::SetText(const std::string& text) {
    // The QPointer turns null when its label is destroyed, so this test covers that too.
    if (m_pFileLine)
        m_pFileLine->setText(PathText(text));
}

void CWalkFigures::SetFile(const std::string& path, uint64_t length) {
    m_progress.Done(length);
    SetText(path);
    const double dNow = Now();
    if (m_progress.Due(dNow))
        Show(dNow);
}

void CWalkFigures::ShowEnd(bool bReachedEnd) {
    // This also discards a count still running; after a walk cut short, the earlier totals stand.
    if (bReachedEnd)
        SetTotals(m_progress.GetFiles(), m_progress.GetBytes());
    Show(Now());
}

void CWalkFigures::Show(double dNow) {
    // The count is polled only here, so its totals are taken over once, at the first showing after
    // it is done.
    if (m_pTally && m_pTally->IsDone()) {
        m_progress.SetTotals(m_pTally->GetFiles(), m_pTally->GetBytes());
        m_pTally.reset();
    }
    m_strLine = QString::fromStdString(m_progress.Line(dNow));
    if (m_pFiguresLine)
        m_pFiguresLine->setText(m_strLine);
    CMemoraApp* pApp = GetMemoraApp();
    if (m_bStatusBar && pApp)
        pApp->ShowStatusText(m_strLine);
}
