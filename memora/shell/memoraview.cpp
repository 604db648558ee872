// CMemoraView: the two file lists, their headers, deletion and printing.

#include "memora/shell/memoraview.h"
#include "memora/shell/formattext.h"
#include "memora/shell/listactions.h"

#include "memora/framework/pathtext.h"
#include "memora/framework/stringtable.h"
#include "memora/knowledge/filewalker.h"
#include "memora/shell/memoraapp.h"
#include "memora/shell/resource.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QStandardPaths>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A box entry: the path shown as text (on one line, odd bytes escaped), and
// the path's bytes, which the entry is compared by and which a deletion
// removes. Kept as a plain string
// so that comparing a box with its list costs no conversions.
class CPathItem : public QListWidgetItem {
public:
    static constexpr int kType = QListWidgetItem::UserType + 1; // marks a CPathItem

    // The null parent leaves the item outside any box until addItem() takes it over. The escaping
    // touches the shown text alone; the raw bytes go into m_path unchanged.
    explicit CPathItem(const std::string& path)
        : QListWidgetItem(PathDisplay(PathText(path)), nullptr, kType), m_path(path) {}

    // Const, so the entry keeps standing for the same file when MarkGoneEntries() adds a mark to
    // its text, and SyncListBox() still finds it equal to its list entry.
    const std::string m_path; // the path's bytes
};

// The path an entry stands for; an entry made elsewhere stands for its text.
std::string PathOf(const QListWidgetItem* pItem) {
    // The type check makes the static_cast valid: a plain QListWidgetItem has another type() and
    // no m_path.
    if (pItem->type() == CPathItem::kType)
        return static_cast<const CPathItem*>(pItem)->m_path;
    return QFile::encodeName(pItem->text()).toStdString();
}

// Compares in place, without the string copy PathOf() returns; SyncListBox() asks this for row
// after row at every refresh.
bool HoldsPath(const QListWidgetItem* pItem, const std::string& path) {
    if (pItem->type() == CPathItem::kType)
        return static_cast<const CPathItem*>(pItem)->m_path == path;
    return PathOf(pItem) == path;
}

// Paints a box's entries with their text laid out once and kept: during a
// long walk the boxes repaint at every refresh, and laying out every visible
// path anew each time would cost more than the walk itself.
class CPathDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws in two passes: the style paints the entry with an empty text (background, selection,
    // focus), then the cached layout goes on top.
    void paint(QPainter* pPainter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        // The text has to be taken out before drawControl(), or the style would lay it out and
        // draw it as well.
        opt.text.clear();
        const QWidget* pWidget = opt.widget;
        QStyle* pStyle = pWidget ? pWidget->style() : QApplication::style();
        pStyle->drawControl(QStyle::CE_ItemViewItem, &opt, pPainter, pWidget);
        const QRect textRect = pStyle->subElementRect(QStyle::SE_ItemViewItemText, &opt, pWidget);
        // The margin Qt's own item drawing leaves beside the text: the focus frame margin plus one
        // pixel.
        const int nMargin = pStyle->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, pWidget) + 1;
        const QStaticText& laidOut = LaidOut(text, opt.font);
        // Centres the text vertically: in a rectangle 20 high, a layout 16 high starts 2 pixels
        // below the top.
        const int y = textRect.top() + (textRect.height() - int(laidOut.size().height())) / 2;
        pPainter->save();
        // Static text is not shortened to fit, so a long path is cut off at the edge of its
        // rectangle here. The save() and restore() around it keep clip and pen from reaching the
        // next entry.
        pPainter->setClipRect(textRect);
        pPainter->setPen(opt.palette.color(
            opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        pPainter->drawStaticText(textRect.left() + nMargin, y, laidOut);
        pPainter->restore();
    }

private:
    // The reference points into m_cache and holds until the next call, which may insert or clear;
    // use it at once, as paint() does.
    const QStaticText& LaidOut(const QString& text, const QFont& font) const {
        // A layout fits one font, so a new font empties the cache. The size is tested before
        // inserting: with 4096 texts one more still goes in, and the call after that starts
        // afresh, even for a text that was cached.
        if (font != m_font || m_cache.size() > kMaxCached) {
            m_cache.clear();
            m_font = font;
        }
        auto it = m_cache.find(text);
        if (it == m_cache.end()) {
            it = m_cache.insert(text, QStaticText(text));
            // Without this Qt guesses the format, and a file name that looks like markup would be
            // drawn as rich text.
            it->setTextFormat(Qt::PlainText);
            // Lays the text out in the entry's font now, so that the height paint() centres by is
            // the one for this font.
            it->prepare(QTransform(), font);
        }
        return *it;
    }

    static constexpr qsizetype kMaxCached = 4096; // texts kept before starting afresh
    // Mutable because paint() is const in Qt's interface yet has to fill the cache.
    mutable QHash<QString, QStaticText> m_cache;
    mutable QFont m_font;
};

QListWidget* MakeBox(QWidget* pParent, unsigned nID) {
    auto* pBox = new QListWidget(pParent);
    // setItemDelegate() takes no ownership, so the box is made the delegate's parent. Each box
    // gets its own delegate and with it its own cache.
    pBox->setItemDelegate(new CPathDelegate(pBox));
    pBox->setObjectName(QString::number(nID));
    pBox->setProperty("controlId", nID);
    pBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows must stay in the order of the document's list: SyncListBox() compares by position, and
    // a deletion marks rows by their index.
    pBox->setSortingEnabled(false);
    // Lets Qt measure one entry instead of all of them, which counts in lists of many thousand
    // paths.
    pBox->setUniformItemSizes(true);
    pBox->setFrameStyle(QFrame::Box | QFrame::Plain);
    pBox->setLineWidth(1);
    pBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pBox->setFocusPolicy(Qt::StrongFocus);
    return pBox;
}

void AppendEntry(QListWidget* pBox, const std::string& path) {
    pBox->addItem(new CPathItem(path));
}

// lstat() does not follow links, so a symbolic link gives false even if it leads to a regular
// file. So does any failure, such as a missing path.
bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The desktop's Trash, through the toolkit, as file managers fill it.
bool MoveToDesktopTrash(int, const std::string&, const std::string& path) {
    // Cleared first, so that an errno left by some earlier call cannot pass for the outcome of
    // this move.
    errno = 0;
    return QFile::moveToTrash(QFile::decodeName(QByteArray::fromStdString(path)));
}

// A desktop that has a Trash: one in use already, or a desktop session.
bool DesktopHasTrash() {
    // On a Linux desktop this is the user's data directory, where the home Trash folder lies once
    // something has been thrown away.
    const QString strData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QFileInfo(strData + QStringLiteral("/Trash")).isDir() ||
           !qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP");
}

QString Count(size_t n) {
    return QString::number(n);
}

// Why a file was kept, after its count.
QString KeptReason(EDeleteCheck verdict) {
    // The phrases have to read well both after a number in KeptSummary(), as in "2 read-only", and
    // in brackets after a path in KeptList(). There is no default label, so a compiler that checks
    // enum switches can point out a verdict without a phrase.
    switch (verdict) {
    case EDeleteCheck::PartnerGone:
        return QStringLiteral("whose identical file is gone");
    case EDeleteCheck::PartnerSameFile:
        return QStringLiteral("whose identical file is the file itself");
    case EDeleteCheck::PartnerDiffers:
        return QStringLiteral("no longer identical to their partner");
    case EDeleteCheck::NotKnown:
        return QStringLiteral("whose content is no longer known");
    case EDeleteCheck::KnownOnlyAsItself:
        return QStringLiteral("known only through their own record");
    case EDeleteCheck::KnownOnlyThroughRemoved:
        return QStringLiteral("known only through files deleted just now");
    case EDeleteCheck::PartnerMaybeSame:
        return QStringLiteral("whose identical file may be the file itself, seen through "
                              "another mount");
    case EDeleteCheck::Gone:
        return QStringLiteral("no longer there");
    case EDeleteCheck::ReadOnly:
        return QStringLiteral("read-only");
    case EDeleteCheck::HeldDatabase:
        return QStringLiteral("an open knowledge database");
    case EDeleteCheck::Changed:
        return QStringLiteral("changed after they were compared");
    case EDeleteCheck::Failed:
        return QStringLiteral("that could not be deleted");
    case EDeleteCheck::Stopped:
        return QStringLiteral("not tried");
    case EDeleteCheck::Deletable:
        break;
    }
    return QString();
}

// Keeps the entries of list whose row is not marked in drop.
void DropRows(CPathList& list, const std::vector<bool>& drop) {
    // Moves the kept entries forward in one pass and cuts off the rest. With {a, b, c, d} and rows
    // 1 and 3 marked, a stays, c moves to place 1, nKept ends at 2, and {a, c} remains.
    size_t nKept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        // Rows beyond the end of drop count as unmarked and are kept.
        if (i < drop.size() && drop[i])
            continue;
        // Skips moving a string onto itself, which could leave it without its content.
        if (nKept != i)
            list[nKept] = std::move(list[i]);
        ++nKept;
    }
    list.resize(nKept);
}

bool ComparisonRunning() {
    const CMemoraApp* pApp = GetMemoraApp();
    return pApp && pApp->IsComparing();
}

} // namespace

CMemoraView::CMemoraView()
    : m_wndLeftList(MakeBox(this, IDC_LEFT_LIST)), m_wndRightList(MakeBox(this, IDC_RIGHT_LIST)) {
    // Qt is not to fill the background itself; OnEraseBkgnd() fills it with white.
    setAutoFillBackground(false);
    m_boxRepaint.setSingleShot(true);
    // When the interval ends, whatever was held back is painted, even if no further refresh
    // follows.
    QObject::connect(&m_boxRepaint, &QTimer::timeout, this, [this] { ReleaseBoxRepaint(); });
    MapCommand(ID_KNOW_DELETE_LEFT, [this] { OnDeleteLeftFiles(); });
    MapUpdate(ID_KNOW_DELETE_LEFT, [this](CCmdUI& cmdUI) { OnUpdateDeleteLeftFiles(cmdUI); });
    // The last argument is a function, not a value, because the display mode belongs to the
    // document and may differ from one call to the next.
    new CListActions(m_wndLeftList, m_wndRightList, &CMemoraView::EntryPath, [this] {
        const CMemoraDoc* pDoc = GetDocument();
        return pDoc && pDoc->m_nDisplayMode == CMemoraDoc::ComparisonDisplay;
    });
}

// An unchecked cast: this view must be attached to a CMemoraDoc. Without a document the result is
// null, which callers have to test.
CMemoraDoc* CMemoraView::GetDocument() const {
    return static_cast<CMemoraDoc*>(CView::GetDocument());
}

void CMemoraView::resizeEvent(QResizeEvent* event) {
    CView::resizeEvent(event);
    PlaceBoxes(event->size().width(), event->size().height());
}

// Left box at 10, 50; right box from (cx - 30) / 2 + 20; 10 pixels kept at
// the outer sides and the bottom. A box never gets narrower or lower than
// one pixel.
void CMemoraView::PlaceBoxes(int cx, int cy) {
    if (cx <= 0 || cy <= 0)
        return;
    // 50 pixels above the boxes for the header lines and 10 below them.
    const int nHeight = std::max(1, cy - 60);
    // At a width of 630 the left box covers 10 to 305 (630 / 2 - 20 = 295 wide), the right one
    // starts at 600 / 2 + 20 = 320 and is 630 - 320 - 10 = 300 wide. OnDraw() repeats this formula
    // for the third header line; change both together.
    const int xRight = (cx - 30) / 2 + 20;
    m_wndLeftList->setGeometry(10, 50, std::max(1, cx / 2 - 20), nHeight);
    m_wndRightList->setGeometry(xRight, 50, std::max(1, cx - xRight - 10), nHeight);
}

// Two boxes at their preferred size, with the same 50 pixels above and 10 below that PlaceBoxes()
// keeps free.
QSize CMemoraView::sizeHint() const {
    const QSize box = m_wndLeftList->sizeHint();
    return {2 * box.width() + 40, 50 + box.height() + 10};
}

void CMemoraView::OnEraseBkgnd(QPainter* pDC) {
    pDC->fillRect(rect(), Qt::white);
}

// Gives three lines in either display mode and none without a document; OnDraw() draws nothing
// unless there are exactly three. The first runs across the top, the second stands over the left
// box, the third over the right box.
QStringList CMemoraView::GetHeaderTexts() const {
    CMemoraDoc* pDoc = GetDocument();
    if (!pDoc)
        return {};
    const QString strSkipped =
        pDoc->GetSkippedCount() == 0
            ? QString()
            : FormatText(AfxLoadString(IDS_SKIPPED_MARK), {Count(pDoc->GetSkippedCount())});
    // After a comparison the rows of the two lists form pairs, so the size of the left list is the
    // number of pairs.
    if (pDoc->m_nDisplayMode == CMemoraDoc::ComparisonDisplay)
        return {FormatText(AfxLoadString(IDS_COMPARE_RESULT), {Count(pDoc->GetLeftList().size())}) +
                    strSkipped,
                AfxLoadString(IDS_FIRST_DIRECTORY) + " " + pDoc->GetFirstDirectory(),
                AfxLoadString(IDS_SECOND_DIRECTORY) + " " + pDoc->GetSecondDirectory()};
    // This runs at every paint, so asking for the record count must not throw here. The server
    // document tests expect the last known count when the server is away.
    QString strFirst = FormatText(AfxLoadString(IDS_KNOWN_HEADER),
                                  {pDoc->GetPathName(), QString::number(pDoc->GetRecordCount())});
    if (pDoc->IsWalkStopped())
        strFirst += AfxLoadString(IDS_WALK_STOPPED);
    strFirst += strSkipped;
    return {strFirst,
            FormatText(AfxLoadString(IDS_KNOWN_COUNT), {Count(pDoc->GetLeftList().size())}),
            FormatText(AfxLoadString(IDS_UNKNOWN_COUNT), {Count(pDoc->GetRightList().size())})};
}

QString CMemoraView::GetLeftBoxBytesText() const {
    CMemoraDoc* pDoc = GetDocument();
    if (!pDoc || pDoc->GetLeftList().empty())
        return {};
    // The English locale groups the digits with commas whatever the desktop's language: 1234567
    // becomes 1,234,567.
    return FormatText(
        AfxLoadString(IDS_LEFT_BOX_BYTES),
        {QLocale(QLocale::English).toString(qulonglong(m_leftBytes.Total(pDoc->GetLeftList())))});
}

void CMemoraView::OnDraw(QPainter* pDC) {
    const QStringList lines = GetHeaderTexts();
    if (lines.size() != 3)
        return;
    // drawText() takes the baseline, so the ascent is added to make 10 and 30 the tops of the
    // lines.
    const int nAscent = pDC->fontMetrics().ascent();
    pDC->setBackgroundMode(Qt::TransparentMode);
    pDC->setPen(QColor(255, 0, 0));
    pDC->drawText(10, 10 + nAscent, lines[0]);
    const QString strBytes = GetLeftBoxBytesText();
    if (!strBytes.isEmpty()) { // at the right end of line 1, where it leaves room
        const int nWidth = pDC->fontMetrics().horizontalAdvance(strBytes);
        const int x =
            std::max(width() - 10 - nWidth, 20 + pDC->fontMetrics().horizontalAdvance(lines[0]));
        pDC->setPen(QColor(0, 0, 0));
        pDC->drawText(x, 10 + nAscent, strBytes);
    }
    pDC->setPen(QColor(0, 0, 255));
    pDC->drawText(10, 30 + nAscent, lines[1]);
    pDC->drawText((width() - 30) / 2 + 20, 30 + nAscent, lines[2]);
    pDC->setPen(QColor(0, 0, 0));
}

void CMemoraView::OnUpdate(CView*, intptr_t, QObject*) {
    RefreshLists();
}

// Limits painting during a walk. The first refresh paints at once and starts the timer; those
// arriving while it runs change the boxes unpainted, until the timer releases them. With no walk
// running, each refresh paints.
void CMemoraView::RefreshLists() {
    const bool bHold = CFileWalker::RunningWalks() > 0 && m_boxRepaint.isActive();
    if (bHold) {
        HoldBoxRepaint();
    } else {
        // Painting has to be enabled again before the boxes are changed below, or this refresh
        // would stay unseen too.
        ReleaseBoxRepaint();
        m_boxRepaint.start(kBoxRepaintMs);
    }
    if (CMemoraDoc* pDoc = GetDocument()) {
        // The boxes are brought in step with the lists even while painting is held, since other
        // code relies on box rows matching list rows.
        SyncListBox(pDoc->GetLeftList(), m_wndLeftList);
        SyncListBox(pDoc->GetRightList(), m_wndRightList);
        // After the syncing, because a box that was rebuilt has fresh entries without marks.
        if (!pDoc->GetGoneFiles().empty()) {
            MarkGoneEntries(m_wndLeftList);
            MarkGoneEntries(m_wndRightList);
        }
    }
    // While held, the headers wait as well; ReleaseBoxRepaint() updates them.
    if (!bHold)
        UpdateHeaders();
}

void CMemoraView::UpdateHeaders() {
    // Everything but the boxes, which repaint themselves where they change.
    QRegion around(rect());
    around -= m_wndLeftList->geometry();
    around -= m_wndRightList->geometry();
    update(around);
}

void CMemoraView::HoldBoxRepaint() {
    m_bRepaintHeld = true;
    m_wndLeftList->setUpdatesEnabled(false);
    m_wndRightList->setUpdatesEnabled(false);
}

void CMemoraView::ReleaseBoxRepaint() {
    // The timer also fires when nothing was held back, and then there is nothing to paint.
    if (!m_bRepaintHeld)
        return;
    m_bRepaintHeld = false;
    // Enabling updates makes Qt repaint the whole box, which brings up all changes made meanwhile.
    m_wndLeftList->setUpdatesEnabled(true);
    m_wndRightList->setUpdatesEnabled(true);
    UpdateHeaders();
}

// The index must be that of an existing row: item() gives null for any other, and PathOf() reads
// the item unchecked.
std::string CMemoraView::EntryPath(const QListWidget* pBox, int nIndex) {
    return PathOf(pBox->item(nIndex));
}

// Appends when the list has merely grown, which keeps selection and entries, and rebuilds
// otherwise. A box {a, b} and a list {a, b, c} match up to i = 2 = n, so c is added. A box {a, b,
// c} and a list {a, c} differ at row 1, so the box is refilled. A list shorter than the box also
// ends with i < n and is refilled.
void CMemoraView::SyncListBox(const CPathList& list, QListWidget* pBox) {
    const int n = pBox->count();
    int i = 0;
    auto it = list.begin();
    for (; it != list.end() && i < n; ++it, ++i) {
        if (!HoldsPath(pBox->item(i), *it))
            break;
    }
    if (i == n) {
        for (; it != list.end(); ++it)
            AppendEntry(pBox, *it);
        return;
    }
    // Destroys the entries, and with them the selection and the gone marks.
    pBox->clear();
    for (const std::string& path : list)
        AppendEntry(pBox, path);
}

// Entries of files a deletion found gone, and still gone, show it.
void CMemoraView::MarkGoneEntries(QListWidget* pBox) {
    const std::set<std::string>& gone = GetDocument()->GetGoneFiles();
    const QString strMark = AfxLoadString(IDS_GONE_MARK);
    for (int i = 0; i < pBox->count(); ++i) {
        QListWidgetItem* pItem = pBox->item(i);
        const std::string path = PathOf(pItem);
        // The test on the ending keeps a second refresh from adding the mark twice.
        if (gone.count(path) == 0 || pItem->text().endsWith(strMark))
            continue;
        struct stat st;
        // lstat() counts a dangling symbolic link as present.
        if (::lstat(path.c_str(), &st) == 0)
            continue; // something is there again
        pItem->setText(pItem->text() + strMark);
        pItem->setForeground(QColor(128, 128, 128));
    }
}

// Tries the selected rows and returns one flag per box row, true where the file is gone through
// this deletion. It removes no row from box or lists; the caller does that with the flags. Files
// not deleted are appended to kept, once per path.
std::vector<bool> CMemoraView::DeleteSelectedFiles(CFileDeletion::EDisposal disposal,
                                                   std::vector<CKeptFile>& kept) {
    QListWidget* pBox = m_wndLeftList;
    CMemoraDoc* pDoc = GetDocument();
    CFileDeletion::Options options;
    options.disposal = disposal;
    options.moveToTrash = MoveToDesktopTrash;
    // One object serves the whole batch, so that it remembers the files already deleted when later
    // ones are checked.
    CFileDeletion deletion(options);
    std::vector<bool> deletedRows(size_t(pBox->count()), false);
    std::set<std::string> keptPaths; // kept at a later row of the same file
    // From the bottom up, so kept ends up in reverse row order.
    for (int i = pBox->count() - 1; i >= 0; --i) {
        if (!pBox->item(i)->isSelected())
            continue;
        const std::string path = EntryPath(pBox, i);
        // A path listed twice and kept the first time is neither tried nor reported again; its
        // flag stays false.
        if (keptPaths.count(path) > 0)
            continue;
        // The same file listed at a later row went there already.
        const EDeleteCheck verdict = deletion.WasDeleted(path) ? EDeleteCheck::Deletable
                                                               : pDoc->DeleteListed(deletion, path);
        if (verdict == EDeleteCheck::Deletable) {
            deletedRows[size_t(i)] = true;
            continue;
        }
        keptPaths.insert(path);
        // The status is passed on just for Failed, where it holds the cause; other verdicts
        // explain themselves.
        kept.push_back(
            {path, verdict, verdict == EDeleteCheck::Failed ? deletion.GetStatus() : CStatus()});
        if (verdict == EDeleteCheck::Gone)
            pDoc->MarkGone(path);
        // If the partner was what went missing, the partner is marked too, so the next refresh can
        // show which file is gone. A partner replaced by a link or a directory also fails the
        // regular-file test.
        for (const std::string& partner : pDoc->GetPartners(path))
            if (verdict == EDeleteCheck::PartnerGone && !IsRegularFile(partner))
                pDoc->MarkGone(partner);
    }
    return deletedRows;
}

// The DeleteTo setting decides, in any letter case. An empty or unknown value, or no application
// object, falls back to the Trash if the desktop has one, else to removal.
CFileDeletion::EDisposal CMemoraView::DeleteTo() {
    const CFileDeletion::EDisposal fallback =
        DesktopHasTrash() ? CFileDeletion::EDisposal::Trash : CFileDeletion::EDisposal::Remove;
    CWinApp* pApp = AfxGetApp();
    const QString strValue =
        pApp ? pApp->GetProfileString(QStringLiteral("Settings"), QStringLiteral("DeleteTo"))
             : QString();
    if (strValue.compare(QLatin1String("Trash"), Qt::CaseInsensitive) == 0)
        return CFileDeletion::EDisposal::Trash;
    if (strValue.compare(QLatin1String("Remove"), Qt::CaseInsensitive) == 0)
        return CFileDeletion::EDisposal::Remove;
    return fallback;
}

void CMemoraView::OnDeleteLeftFiles() {
    QListWidget* pBox = m_wndLeftList;
    CMemoraDoc* pDoc = GetDocument();
    if (pBox->count() == 0 || !pDoc)
        return;
    // No selection means every listed file; the question then says so and gives the full count.
    const int nSelected = int(pBox->selectedItems().size());
    const CFileDeletion::EDisposal disposal = DeleteTo();
    QString strInformative =
        FormatText(AfxLoadString(disposal == CFileDeletion::EDisposal::Trash ? IDS_DELETE_TO_TRASH
                                                                             : IDS_DELETE_FOR_GOOD),
                   {Count(size_t(nSelected > 0 ? nSelected : pBox->count()))});
    if (nSelected == 0)
        strInformative += QLatin1Char('\n') + AfxLoadString(IDS_DELETE_ALL_LISTED);
    if (AfxMessageBox(AfxLoadString(IDS_REALLY_DELETE), MB_YESNO, strInformative) != IDYES)
        return;
    // Selected after the Yes, so that answering No leaves the selection as it was.
    if (nSelected == 0)
        pBox->selectAll();
    std::vector<CKeptFile> kept;
    const std::vector<bool> deletedRows = DeleteSelectedFiles(disposal, kept);
    // A deleted file leaves its list; after a comparison its pair goes from
    // both lists, so that each row still shows a pair.
    const bool bPairs = pDoc->m_nDisplayMode == CMemoraDoc::ComparisonDisplay;
    // The flags are numbered by box row, so the list must still be in the order the box shows.
    // Drop the rows before UpdateAllViews() brings the boxes in step with the shortened lists.
    DropRows(pDoc->GetLeftList(), deletedRows);
    if (bPairs)
        DropRows(pDoc->GetRightList(), deletedRows);
    pDoc->UpdateAllViews();
    if (kept.empty())
        return;
    // Counts the kept files by verdict; the map's order, that of the enum's values, sets the order
    // of the reasons in the summary.
    std::map<EDeleteCheck, int> tally;
    for (const CKeptFile& file : kept)
        ++tally[file.verdict];
    const QString strList = KeptList(kept);
    // Up to kKeptListedInline files are named in the message itself; a longer list goes into the
    // last argument instead, and the other one stays empty.
    const bool bInline = int(kept.size()) <= kKeptListedInline;
    AfxMessageBox(KeptSummary(tally), MB_OK | MB_ICONINFORMATION, bInline ? strList : QString(),
                  bInline ? QString() : strList);
}

// The total is the sum of the tallies, and each verdict adds a line below the text: two read-only
// files and one vanished give 3 in the sentence, then "2 read-only" and "1 no longer there" on
// lines of their own.
QString CMemoraView::KeptSummary(const std::map<EDeleteCheck, int>& kept) {
    int nKept = 0;
    QString strReasons;
    for (const auto& [verdict, nFiles] : kept) {
        nKept += nFiles;
        strReasons += QStringLiteral("\n%1 %2").arg(nFiles).arg(KeptReason(verdict));
    }
    return QStringLiteral("Not deleted: %1 of the files. Checked again just before deleting, "
                          "the list no longer held for them:")
               .arg(nKept) +
           strReasons;
}

QString CMemoraView::KeptList(const std::vector<CKeptFile>& kept) {
    QStringList lines;
    for (const CKeptFile& file : kept) {
        QString strReason = KeptReason(file.verdict);
        // A stored error follows the reason after a colon, inside the same brackets.
        if (!file.status.IsOk())
            strReason +=
                QStringLiteral(": ") + QString::fromLocal8Bit(file.status.GetMessage().c_str());
        lines << QFile::decodeName(QByteArray::fromStdString(file.path)) + QStringLiteral(" (") +
                     strReason + QLatin1Char(')');
    }
    return lines.join(QLatin1Char('\n'));
}

void CMemoraView::OnUpdateDeleteLeftFiles(CCmdUI& cmdUI) {
    // Needs entries but no selection, as OnDeleteLeftFiles() takes an empty selection to mean all.
    cmdUI.Enable(m_wndLeftList->count() > 0);
}

bool CMemoraView::OnCmdMsg(unsigned nID) {
    // Returning true reports the command as handled, so while a comparison runs it is swallowed
    // here and reaches no handler through this view.
    if (ComparisonRunning())
        return true;
    return CView::OnCmdMsg(nID);
}

bool CMemoraView::OnUpdateCmdMsg(CCmdUI& cmdUI) {
    if (!ComparisonRunning())
        return CView::OnUpdateCmdMsg(cmdUI);
    // Greys the command out during a comparison, matching OnCmdMsg(), and marks it as decided.
    cmdUI.Enable(false);
    cmdUI.m_bDecided = true;
    return true;
}
