// CMemoraView: the file list view, the only view of a knowledge document.
// Two list boxes side by side show the document's left and right lists;
// above them three header texts count the entries (a knowledge document:
// its file and record count, "Known" and "Unknown"; a comparison result: the
// number of identical pairs over the two directories' columns). The view
// deletes the files of the left box on request (command 32783) and prints
// its header texts, not the lists.
//
// The boxes hold copies of the document's paths: each entry shows the path
// as text and keeps the path's bytes, which are what it is compared by and
// what a deletion removes. The view only reads the document's lists, except
// that its delete command rewrites the left one.
#pragma once

#include "memora/framework/view.h"
#include "memora/knowledge/status.h"

#include "memora/shell/leftboxbytes.h"
#include "memora/shell/memoradoc.h"

#include <QStringList>
#include <QTimer>
#include <map>
#include <vector>

class QListWidget;

class CMemoraView : public CView {
public:
    CMemoraView();

    CMemoraDoc* GetDocument() const;

    // The three header texts: the document's file and record count, then
    // "Known" over the left box and "Unknown" over the right one; for a
    // comparison result the number of pairs and the two directories.
    QStringList GetHeaderTexts() const;
    // "Left box: 1,234 bytes": what deleting the files of the left box would
    // free, each file once; drawn at the right end of line 1. Empty while
    // the box is.
    QString GetLeftBoxBytesText() const;
    // Line 1 in red at 10, 10; lines 2 and 3 in blue at y 30 above each box;
    // the left box's bytes in black at the right end of line 1.
    void OnDraw(QPainter* pDC) override;
    // White, whatever the palette says.
    void OnEraseBkgnd(QPainter* pDC) override;
    // Every update, the initial one included: RefreshLists.
    void OnUpdate(CView* pSender, intptr_t lHint, QObject* pHint) override;
    // Invalidates the headers and brings both boxes in line with the lists.
    // The lists take every change at once, and so does the screen, except
    // during a walk: there a refresh less than kBoxRepaintMs after the last
    // repaint is held, and headers and boxes repaint once when that time is
    // up. A walk refreshes every 50 files, far more often than anyone can
    // read, and painting each time would cost more than the walk.
    void RefreshLists();
    // Makes pBox hold exactly list's paths in order: appends when the box
    // holds the first entries of the list (selection and scrolling stay),
    // else empties the box and refills it. Paths compare as bytes.
    static void SyncListBox(const CPathList& list, QListWidget* pBox);
    // The path an entry of a box stands for.
    static std::string EntryPath(const QListWidget* pBox, int nIndex);

    // 32783: deletes the selected files of the left box (all of them when
    // none is selected) after asking how many go and where to (the
    // DeleteTo setting); enabled while the box has entries. Each file is
    // checked again just before its deletion (the document's DeleteListed).
    // A deleted file leaves the list, and after a comparison its pair
    // leaves both boxes; files that fail stay listed, entries whose file is
    // gone are marked, and one message afterwards says how many were kept
    // and why, and names each.
    void OnDeleteLeftFiles();
    // A file the delete command kept, and why.
    struct CKeptFile {
        std::string path;
        EDeleteCheck verdict;
        CStatus status; // why a removal failed, else Ok
    };
    // That message, from the number of files kept per reason.
    static QString KeptSummary(const std::map<EDeleteCheck, int>& kept);
    // Its list: each kept file and its reason, one a line.
    static QString KeptList(const std::vector<CKeptFile>& kept);
    // Where deleted files go: setting "DeleteTo" ("Trash" or "Remove"),
    // by default the Trash where the desktop has one.
    static CFileDeletion::EDisposal DeleteTo();
    void OnUpdateDeleteLeftFiles(CCmdUI& cmdUI);

    // Room for the header band and the two boxes at the toolkit's preferred
    // list size, with their margins: what a cascaded window gets.
    QSize sizeHint() const override;

    // While a comparison walks, every command is disabled and none runs.
    bool OnCmdMsg(unsigned nID) override;
    bool OnUpdateCmdMsg(CCmdUI& cmdUI) override;

    QListWidget* m_wndLeftList;  // id 30001, owned as a child widget
    QListWidget* m_wndRightList; // id 30002, owned as a child widget

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kBoxRepaintMs = 200; // shortest time between box repaints

    static constexpr int kKeptListedInline = 10; // more kept files go to the detail text

    // Deletes the selected entries' files, last first; returns which rows
    // were deleted, and adds the files kept to kept.
    std::vector<bool> DeleteSelectedFiles(CFileDeletion::EDisposal disposal,
                                          std::vector<CKeptFile>& kept);
    void MarkGoneEntries(QListWidget* pBox);
    void PlaceBoxes(int cx, int cy);
    void UpdateHeaders();
    // Stops the boxes repainting until ReleaseBoxRepaint, which m_boxRepaint
    // calls when it runs out, repaints them with whatever they hold by then.
    void HoldBoxRepaint();
    void ReleaseBoxRepaint();

    mutable CLeftBoxBytes m_leftBytes; // what deleting the left box would free
    QTimer m_boxRepaint;               // single shot: runs for kBoxRepaintMs after a repaint
    bool m_bRepaintHeld = false;       // refreshes came while m_boxRepaint ran
};
