// CProgressDialog: runs one worker modally.
#include "memora/shell/progressdialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>

#include <optional>
#include <utility>

#include "memora/knowledge/filewalker.h"
#include "memora/shell/dialogcontrols.h"
#include "memora/shell/resource.h"

namespace {
constexpr int kStartDelayMs = 500; // from opening to the start of the walk
}

CProgressDialog::CProgressDialog(CFileWalker* pWorker, QWidget* pParent)
    : CDialog(IDD_PROGRESS, 236, 77, QStringLiteral("title"), pParent), m_pWorker(pWorker),
      m_nTimer(0), m_bRunning(false), m_bStopped(false) {
    m_pText = new QLabel;
    m_pText->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PlaceControl(this, m_pText, 17, 22, 200, 13, IDC_PROGRESS_TEXT);
    m_pFigures = new QLabel;
    PlaceControl(this, m_pFigures, 17, 8, 200, 12, IDC_PROGRESS_FIGURES);

    QPushButton* ok = AddButton(this, QStringLiteral("OK"), 179, 7, IDOK, [this] { OnOK(); });
    ok->setDefault(true);
    ok->hide();
    AddButton(this, QStringLiteral("Cancel"), 92, 46, IDCANCEL, [this] { OnCancel(); });
}

CProgressDialog::~CProgressDialog() {
    StopStartTimer();
}

int CProgressDialog::DoModal() {
    const int nResult = CDialog::DoModal();
    // The exchange empties m_pFailure before the throw, so a later DoModal on the same object does
    // not throw an old failure again.
    if (m_pFailure)
        std::rethrow_exception(std::exchange(m_pFailure, nullptr));
    return nResult;
}

bool CProgressDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    m_figures.Attach(m_pText, m_pFigures);
    setWindowTitle(m_title);
    m_startTimer.start(kStartDelayMs, this);
    m_nTimer = IDT_PROGRESS_START;
    return true;
}

void CProgressDialog::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_startTimer.timerId()) {
        CDialog::timerEvent(event);
        return;
    }
    // The timer repeats and the walk pumps events, so it must stop before OnStart, or a walk
    // longer than 500 ms would be started again from inside itself. Clearing m_nTimer also tells
    // OnCancel that the start is no longer pending.
    StopStartTimer();
    OnStart();
}

void CProgressDialog::OnStart() {
    // Without a worker the dialog stays open until the user cancels.
    if (m_pWorker == nullptr)
        return;
    std::optional<CQtWalkerHost> host; // a walk always pumps, even before the application
    if (CWalkerHost::Current() == nullptr)
        host.emplace();
    m_pWorker->SetFileLabel(&m_figures);
    m_figures.Start();
    m_bRunning = true;
    try {
        m_pWorker->Run();
    } catch (...) {
        m_pFailure = std::current_exception();
    }
    // Must be cleared before OnOK below, since OnCancel returns without closing while it is set. A
    // walk that threw passes here too.
    m_bRunning = false;
    // Read before OnOK, whose path calls Stop on the worker even after a complete walk.
    m_bStopped = m_pWorker->IsStopped() != 0;
    m_pWorker->SetFileLabel(nullptr); // the text line goes with the dialog
    m_figures.ShowEnd(!m_bStopped);
    OnOK();
}

void CProgressDialog::OnOK() {
    OnCancel();
}

void CProgressDialog::OnCancel() {
    if (m_pWorker != nullptr)
        m_pWorker->Stop();
    if (m_bRunning)
        return; // the walk ends before its next file; OnStart then closes
    // Nonzero only from OnInitDialog until the timer fires or is stopped. After a walk it is 0, so
    // the result OnStart stored in m_bStopped is kept.
    if (m_nTimer != 0)
        m_bStopped = true; // the walk never began
    StopStartTimer();
    EndDialog(IDCANCEL);
}

void CProgressDialog::keyPressEvent(QKeyEvent* event) {
    // Enter issues the hidden default button's command.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            OnOK();
            return;
        }
    }
    CDialog::keyPressEvent(event);
}

void CProgressDialog::StopStartTimer() {
    m_startTimer.stop();
    m_nTimer = 0;
}
