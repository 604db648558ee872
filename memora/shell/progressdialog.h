// CProgressDialog, dialog 131: the modal window that runs one walk. Half a
// second after it opens, its start timer runs the worker inside the dialog;
// the walk shows each file in the dialog's text line, its figures (files
// and bytes done of the totals once known, rate, time left) in the line
// above and in the status bar, and pumps events between files, so the
// dialog repaints and Cancel stops the walk before its next file. The dialog closes when the walk
// returns. Cancel before the timer fires closes it at once and the worker never runs. The hidden
// default button (OK, also the Enter key) acts exactly as Cancel. DoModal
// returns IDCANCEL in every case. The dialog neither creates nor destroys
// the worker.
//
// The walk runs inside a timer event. An exception it throws (an engine
// failure) must not unwind through the toolkit's event loop: the dialog
// keeps it, closes, and DoModal throws it again to the command that opened
// the dialog, where the dispatcher reports it.
#pragma once

#include <QBasicTimer>
#include <exception>

#include "memora/framework/dialog.h"
#include "memora/shell/qtwalkerhost.h"
#include "memora/shell/walkfigures.h"

class CFileWalker;

class CProgressDialog : public CDialog {
public:
    explicit CProgressDialog(CFileWalker* pWorker, QWidget* pParent = nullptr);
    ~CProgressDialog() override; // stops a pending start timer

    // Runs the worker (command 101, and the first tick of the start timer):
    // attaches the text line, Run, then the OK path.
    void OnStart();

    // IDCANCEL, or the exception the walk threw, once the dialog has closed.
    int DoModal() override;
    bool OnInitDialog() override;
    void OnOK() override;     // the Cancel path
    void OnCancel() override; // stops the worker; closes unless it is running
    // Cancel came before the walk reached its end, or before it began.
    bool WasStopped() const { return m_bStopped; }

    QString m_title;        // caption, set by the caller before DoModal
    CWalkFigures m_figures; // the walk's file label: text line 1001 and figures 1003
    CFileWalker* m_pWorker; // the walk to run; not owned
    int m_nTimer;           // 101 while the start timer is pending, else 0

protected:
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void StopStartTimer();

    QLabel* m_pText;               // control 1001
    QLabel* m_pFigures;            // control 1003
    QBasicTimer m_startTimer;      // the toolkit's timer behind id 101
    bool m_bRunning;               // inside the worker's Run
    bool m_bStopped;               // see WasStopped
    std::exception_ptr m_pFailure; // what the walk threw, until DoModal throws it
};
