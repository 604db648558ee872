// CWalkFigures: the figures of one walk on screen. It stands in as the
// walk's file label: each file the walk hands on is counted and its path
// goes to the file line; at most ten times a second the figures (files and
// bytes done, against the totals once known, the rate and the time left)
// go to the figures line and, unless told otherwise, to the status bar's
// message pane. The totals are set ahead (a list
// of files) or counted beside the walk (a tree, CTreeTally).
#pragma once

#include "memora/knowledge/walkerhost.h"
#include "memora/knowledge/walkprogress.h"

#include <QPointer>
#include <QString>
#include <memory>

class CTreeTally;
class QLabel;

class CWalkFigures : public CFileLabel {
public:
    // Either label may be null; neither is owned.
    explicit CWalkFigures(QLabel* pFileLine = nullptr, QLabel* pFiguresLine = nullptr);
    ~CWalkFigures() override;

    void Attach(QLabel* pFileLine, QLabel* pFiguresLine);

    // The totals are the files and bytes below pattern, counted from now on.
    void CountTree(const std::string& pattern);
    // The totals are known.
    void SetTotals(uint64_t nFiles, uint64_t nBytes);
    // The figures go to the status bar's message pane too (the default).
    void ShowInStatusBar(bool bShow) { m_bStatusBar = bShow; }

    // The walk begins now: the rate and the time left count from here.
    void Start();
    // The file line's text.
    void SetText(const std::string& text) override;
    // Counts the file, shows its path, and the figures when they are due.
    void SetFile(const std::string& path, uint64_t length) override;
    // Shows the figures now, due or not: the walk has ended. A walk that
    // reached its end saw all there was: its counts are the totals.
    void ShowEnd(bool bReachedEnd);
    // The figures shown last.
    const QString& GetLine() const { return m_strLine; }

private:
    void Show(double dNow);

    QPointer<QLabel> m_pFileLine;         // the current file, or null
    QPointer<QLabel> m_pFiguresLine;      // the figures, or null
    CWalkProgress m_progress;             // the counts and the rate
    std::unique_ptr<CTreeTally> m_pTally; // the count beside the walk, or null
    bool m_bStatusBar = true;             // the figures go to the message pane too
    QString m_strLine;                    // the figures shown last
};
