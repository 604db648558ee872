// memora's menus, keys and tool bar as data, and the tool-bar images and
// icons drawn in code (16-colour style, 16 by 15 pixels per button).

#include "memora/shell/resources.h"

#include "memora/shell/resource.h"

#include <QPainter>
#include <QPainterPath>
#include <map>

namespace {

// Makes a plain command entry: it has a text and an id, and its popup list stays empty. The whole
// literal goes into strText, including any tab and key text after it.
CMenuItem Item(const char* text, unsigned nID) {
    return {QString::fromUtf8(text), nID, {}};
}
// Returns a default-built item, with no text, id 0 and no children. A popup also has id 0, so the
// empty text is what tells the two apart.
CMenuItem Separator() {
    return {};
}
// The id is 0 because opening a submenu issues no command. The items come in by value and are
// moved, so the list itself is not copied again here.
CMenuItem Popup(const char* text, std::vector<CMenuItem> items) {
    return {QString::fromUtf8(text), 0, std::move(items)};
}

// The Close entry is a parameter because the two menus differ in it: the frame's menu passes
// ID_FILE_CLOSE_NODOC and the document's passes ID_FILE_CLOSE. Every other entry is shared, so a
// change here shows in both menus.
std::vector<CMenuItem> FileMenu(unsigned nCloseID, const char* closeText) {
    return {Item("&New\tCtrl+N", ID_FILE_NEW),
            Item("&Open...\tCtrl+O", ID_FILE_OPEN),
            Item("Open &Server...", ID_FILE_OPEN_SERVER),
            Item(closeText, nCloseID),
            Separator(),
            Item("Recent File", ID_FILE_MRU_FILE1),
            Separator(),
            Item("E&xit", ID_APP_EXIT)};
}

// A document's File menu: the frame's, then the document's own commands.
std::vector<CMenuItem> DocumentFileMenu() {
    // FileMenu returns a fresh vector, so appending here leaves the frame's File menu alone. The
    // additions land after Exit, at the very end of the menu.
    std::vector<CMenuItem> items = FileMenu(ID_FILE_CLOSE, "&Close");
    items.push_back(Separator());
    items.push_back(Item("Export as &CSV...", ID_FILE_EXPORT_CSV));
    return items;
}

// Used by both menu sets with the same ids, so one handler per command can serve with or without a
// document open.
CMenuItem CompareMenu() {
    return Popup("&Compare", {Item("Compare &directories by content", ID_COMPARE_DIRECTORIES),
                              Item("&Compare files by content", ID_COMPARE_FILES),
                              Item("&Find duplicates in a directory", ID_FIND_DUPLICATES)});
}

CMenuItem ViewMenu() {
    return Popup("&View",
                 {Item("&Toolbar", ID_VIEW_TOOLBAR), Item("&Status Bar", ID_VIEW_STATUS_BAR)});
}

CMenuItem HelpMenu() {
    return Popup("&Help", {Item("&About memora...", ID_APP_ABOUT)});
}

// The map is built on the first call and never changed afterwards. MenuResource can therefore hand
// out references into it that stay good until the program ends.
const std::map<unsigned, std::vector<CMenuItem>>& Menus() {
    static const std::map<unsigned, std::vector<CMenuItem>> menus = {
        {IDR_MAINFRAME,
         {Popup("&File", FileMenu(ID_FILE_CLOSE_NODOC, "&Close\tCtrl-F4")), CompareMenu(),
          ViewMenu(), HelpMenu()}},
        {IDR_MEMORATYPE,
         {Popup("&File", DocumentFileMenu()),
          Popup("&Know", {Item("&Add files to knowledge", ID_KNOW_ADD_FILES),
                          Item("Add d&irectory to knowledge", ID_KNOW_ADD_DIRECTORY),
                          Item("&Check for known files", ID_KNOW_CHECK_FILES),
                          Item("Chec&k directory for known files", ID_KNOW_CHECK_DIRECTORY),
                          Item("&Empty left box", ID_KNOW_EMPTY_LEFT),
                          Item("E&mpty right box", ID_KNOW_EMPTY_RIGHT),
                          Item("&Delete files in left box", ID_KNOW_DELETE_LEFT),
                          Item("Add right box to &left box", ID_KNOW_ADD_RIGHT_TO_LEFT)}),
          CompareMenu(), ViewMenu(),
          Popup("&Window",
                {Item("&New Window", ID_WINDOW_NEW), Item("&Cascade", ID_WINDOW_CASCADE),
                 Item("&Tile", ID_WINDOW_TILE_HORZ), Item("&Arrange Icons", ID_WINDOW_ARRANGE)}),
          HelpMenu()}},
    };
    return menus;
}

// ---- tool-bar images ----------------------------------------------------

// The 16-colour palette the images use.
const QColor kBlack(0, 0, 0), kWhite(255, 255, 255), kGrey(128, 128, 128), kSilver(192, 192, 192),
    kRed(255, 0, 0), kDarkRed(128, 0, 0), kYellow(255, 255, 0), kOlive(128, 128, 0),
    kNavy(0, 0, 128), kBlue(0, 0, 255), kGreen(0, 128, 0);

// A page with a folded corner in the rectangle x, y, w, h.
void DrawPage(QPainter& p, int x, int y, int w, int h) {
    // Size of the folded corner in pixels. With x 2, y 0, w 11, h 15 the right edge is column 12
    // and the bottom is row 14; the fold begins at column 9 and ends at row 3.
    const int fold = 3;
    QPolygon outline;
    outline << QPoint(x, y) << QPoint(x + w - 1 - fold, y) << QPoint(x + w - 1, y + fold)
            << QPoint(x + w - 1, y + h - 1) << QPoint(x, y + h - 1);
    // The drawing helpers share one painter and do not restore its state, so each sets the pen and
    // brush it needs instead of relying on what was drawn before.
    p.setPen(kBlack);
    p.setBrush(kWhite);
    p.drawPolygon(outline);
    // The polygon has already drawn the slanted edge of the fold; these two lines add its inner
    // sides and complete the small triangle.
    p.drawLine(x + w - 1 - fold, y, x + w - 1 - fold, y + fold);
    p.drawLine(x + w - 1 - fold, y + fold, x + w - 1, y + fold);
}

// A closed (bOpen false) or opening folder with its lower left corner at x, y+h.
void DrawFolder(QPainter& p, int x, int y, int w, int h, bool bOpen) {
    p.setPen(kBlack);
    p.setBrush(kYellow);
    QPolygon back;
    // The points from x + 1 to x + 6 form the tab, which rises two pixels above the rest of the
    // back.
    back << QPoint(x, y + 2) << QPoint(x + 1, y) << QPoint(x + 5, y) << QPoint(x + 6, y + 2)
         << QPoint(x + w - 1, y + 2) << QPoint(x + w - 1, y + h - 1) << QPoint(x, y + h - 1);
    p.drawPolygon(back);
    // A closed folder is the back alone. An open one also gets the front flap, painted over the
    // lower part of the back.
    if (!bOpen)
        return;
    p.setBrush(kOlive);
    QPolygon front;
    // The flap reaches x + w + 2, three pixels past the back's right edge. In image 1, with x 0
    // and w 13, that is column 15, the last one of the button; a wider folder would be cut off.
    front << QPoint(x, y + h - 1) << QPoint(x + 3, y + 5) << QPoint(x + w + 2, y + 5)
          << QPoint(x + w - 1, y + h - 1);
    p.drawPolygon(front);
}

// A window with a blue title bar; one half of its client area red.
void DrawHalfRedWindow(QPainter& p, bool bLeftRed) {
    p.setPen(kBlack);
    p.setBrush(kWhite);
    // An outlined rectangle covers one pixel more than its width and height, so the frame spans
    // columns 1 to 14 and rows 1 to 13. fillRect covers exactly its size, which is why the fills
    // below start at 2 and end inside the frame.
    p.drawRect(1, 1, 13, 12);
    p.fillRect(2, 2, 12, 2, kNavy);
    // The divider takes column 8, so the halves are unequal: the left fill covers columns 2 to 7
    // and the right one columns 9 to 13, both in rows 5 to 12.
    p.fillRect(bLeftRed ? 2 : 9, 5, bLeftRed ? 6 : 5, 8, kRed);
    p.setPen(kGrey);
    p.drawLine(8, 5, 8, 12);
}

// Two crossing bars, each 3 pixels thick and 7 long, centred on cx, cy. At 4, 10 they fill columns
// 1 to 7 and rows 7 to 13. fillRect uses neither pen nor brush, so the painter's state stays as it
// was.
void DrawPlus(QPainter& p, int cx, int cy) {
    p.fillRect(cx - 1, cy - 3, 3, 7, kGreen);
    p.fillRect(cx - 3, cy - 1, 7, 3, kGreen);
}

// A bold blue question mark, 5 by 7 pixels, its top left corner at x, y.
void DrawQuestionMark(QPainter& p, int x, int y) {
    // One string per pixel row, with '#' marking a drawn pixel; the others leave the background
    // showing. The loop limits 7 and 5 must match the number of rows and their length.
    static const char* const rows[] = {".###.", "##.##", "...##", "..##.",
                                       "..##.", ".....", "..##."};
    p.setPen(kBlue);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c)
            if (rows[r][c] == '#')
                p.drawPoint(x + c, y + r);
}

void DrawArrowLeft(QPainter& p) {
    p.setPen(kDarkRed);
    p.setBrush(kRed);
    QPolygon arrow;
    // The points start at the tip and run round the outline. The shape mirrors about row 7: the
    // head spans rows 1 to 13 at column 7, and the shaft rows 4 to 10.
    arrow << QPoint(1, 7) << QPoint(7, 1) << QPoint(7, 4) << QPoint(14, 4) << QPoint(14, 10)
          << QPoint(7, 10) << QPoint(7, 13);
    p.drawPolygon(arrow);
}

void DrawLightBulb(QPainter& p) {
    p.setPen(kOlive);
    p.setBrush(kYellow);
    p.drawEllipse(3, 0, 9, 9);
    // Painted after the ellipse so that it covers the bottom of the outline in columns 6 to 9,
    // which opens the glass into the neck. The two lines below then draw the neck's sides.
    p.fillRect(6, 9, 4, 2, kYellow);
    p.setPen(kOlive);
    p.drawLine(5, 8, 5, 10);
    p.drawLine(10, 8, 10, 10);
    p.fillRect(5, 11, 6, 3, kGrey);
    p.setPen(kSilver);
    p.drawLine(5, 12, 10, 12);
    p.fillRect(7, 14, 2, 1, kBlack);
    // Three white pixels at the upper left make the highlight; they must come after the yellow
    // glass or it would cover them.
    p.setPen(kWhite);
    p.drawPoint(6, 3);
    p.drawPoint(6, 2);
    p.drawPoint(7, 2);
}

// The index counts buttons without separators, so the cases must keep the order of the list in
// ToolBarResource. ID_KNOW_ADD_RIGHT_TO_LEFT, for example, is entry 6 of that list, but two
// separators precede it, so its picture is case 4.
void DrawImage(QPainter& p, int nIndex) {
    switch (nIndex) {
    case 0: // blank page
        DrawPage(p, 2, 0, 11, 15);
        break;
    case 1: // opening folder
        DrawFolder(p, 0, 3, 13, 11, true);
        break;
    case 2: // window with its left half red
        DrawHalfRedWindow(p, true);
        break;
    case 3: // window with its right half red
        DrawHalfRedWindow(p, false);
        break;
    case 4: // red arrow pointing left
        DrawArrowLeft(p);
        break;
    case 5: // plus sign with a page
        // The page goes first so that the plus sign lies over its lower left corner; the other
        // combined images follow the same order.
        DrawPage(p, 5, 0, 10, 14);
        DrawPlus(p, 4, 10);
        break;
    case 6: // plus sign with a folder
        // With x 3 and w 13 the closed folder already ends at column 15, so there is no room for
        // the wider flap of an open one.
        DrawFolder(p, 3, 1, 13, 10, false);
        DrawPlus(p, 4, 10);
        break;
    case 7: // question mark with a page
        DrawPage(p, 1, 0, 10, 14);
        DrawQuestionMark(p, 10, 7);
        break;
    case 8: // question mark with a folder
        DrawFolder(p, 0, 2, 12, 10, false);
        DrawQuestionMark(p, 10, 7);
        break;
    case 9: // light bulb
        DrawLightBulb(p);
        break;
    // An index without a picture draws nothing, and the caller's transparent pixmap stays blank.
    default:
        break;
    }
}

QPixmap DrawIcon(unsigned nID, int size) {
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents, so it must be cleared before the painter draws only
    // parts of it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // Maps the 16 by 16 drawing square onto the pixmap; size 48 gives a factor of 3. The divisor
    // is a floating-point number so that a size that is not a multiple of 16 would still fill the
    // pixmap.
    p.scale(size / 16.0, size / 16.0);
    PaintIconResource(p, nID);
    return pixmap;
}

} // namespace

const std::vector<CMenuItem>& MenuResource(unsigned nID) {
    // Static because the function returns a reference: an unknown id must still yield a list that
    // outlives the call.
    static const std::vector<CMenuItem> none;
    auto it = Menus().find(nID);
    return it == Menus().end() ? none : it->second;
}

// Copy, cut, paste and undo have two keys each, so a command id may occur more than once. Save,
// print, the edit commands and the pane commands appear only here, not in the menus above.
const std::vector<CAccelerator>& AcceleratorResource(unsigned nID) {
    static const std::vector<CAccelerator> none;
    static const std::vector<CAccelerator> table = {
        {QKeySequence(Qt::CTRL | Qt::Key_N), ID_FILE_NEW},
        {QKeySequence(Qt::CTRL | Qt::Key_O), ID_FILE_OPEN},
        {QKeySequence(Qt::CTRL | Qt::Key_S), ID_FILE_SAVE},
        {QKeySequence(Qt::CTRL | Qt::Key_P), ID_FILE_PRINT},
        {QKeySequence(Qt::CTRL | Qt::Key_C), ID_EDIT_COPY},
        {QKeySequence(Qt::CTRL | Qt::Key_Insert), ID_EDIT_COPY},
        {QKeySequence(Qt::CTRL | Qt::Key_X), ID_EDIT_CUT},
        {QKeySequence(Qt::SHIFT | Qt::Key_Delete), ID_EDIT_CUT},
        {QKeySequence(Qt::CTRL | Qt::Key_V), ID_EDIT_PASTE},
        {QKeySequence(Qt::SHIFT | Qt::Key_Insert), ID_EDIT_PASTE},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), ID_EDIT_UNDO},
        {QKeySequence(Qt::ALT | Qt::Key_Backspace), ID_EDIT_UNDO},
        {QKeySequence(Qt::Key_F6), ID_NEXT_PANE},
        {QKeySequence(Qt::SHIFT | Qt::Key_F6), ID_PREV_PANE},
    };
    return nID == IDR_MAINFRAME ? table : none;
}

// Adding, removing or moving a button here means changing the cases of DrawImage to match, since
// the pictures are found by position and not by command id. Separators can be moved freely, as
// they take no picture.
const std::vector<unsigned>& ToolBarResource(unsigned nID) {
    static const std::vector<unsigned> none;
    static const std::vector<unsigned> bar = {ID_FILE_NEW,
                                              ID_FILE_OPEN,
                                              ID_SEPARATOR,
                                              ID_KNOW_EMPTY_LEFT,
                                              ID_KNOW_EMPTY_RIGHT,
                                              ID_SEPARATOR,
                                              ID_KNOW_ADD_RIGHT_TO_LEFT,
                                              ID_KNOW_ADD_FILES,
                                              ID_KNOW_ADD_DIRECTORY,
                                              ID_KNOW_CHECK_FILES,
                                              ID_KNOW_CHECK_DIRECTORY,
                                              ID_SEPARATOR,
                                              ID_APP_ABOUT};
    return nID == IDR_MAINFRAME ? bar : none;
}

// The result is always a 16 by 15 pixmap; another tool bar id or an unknown index gives a fully
// transparent one.
QPixmap ToolBarImage(unsigned nID, int nIndex) {
    QPixmap pixmap(16, 15);
    pixmap.fill(Qt::transparent);
    if (nID == IDR_MAINFRAME) {
        QPainter p(&pixmap);
        DrawImage(p, nIndex);
    }
    return pixmap;
}

void PaintIconResource(QPainter& p, unsigned nID) {
    // Only the main frame's id is tested, so every other id gets the drum, not just
    // IDR_MEMORATYPE.
    if (nID == IDR_MAINFRAME) {
        // Two overlapping pages with an equals sign: same content.
        DrawPage(p, 1, 0, 10, 13);
        // Drawn second so that it hides the part of the first page behind it. The red bars that
        // follow lie wholly on this front page, in columns 7 to 12.
        DrawPage(p, 5, 3, 10, 13);
        p.fillRect(7, 8, 6, 1, kRed);
        p.fillRect(7, 11, 6, 1, kRed);
    } else {
        // A database drum.
        p.setPen(kNavy);
        p.setBrush(kSilver);
        p.drawRect(2, 3, 12, 10);
        p.setBrush(kWhite);
        // Drawn over the body's upper edge, so the straight top of the rectangle disappears behind
        // the white lid.
        p.drawEllipse(2, 1, 12, 4);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 180 degrees and spanning 180 more gives the lower half of the ellipse, a
        // band curving round the front.
        p.drawArc(2, 6, 12, 4, 180 * 16, 180 * 16);
        p.drawArc(2, 10, 12, 4, 180 * 16, 180 * 16);
    }
}

QIcon IconResource(unsigned nID) {
    QIcon icon;
    // Each size is drawn afresh from the same shapes, so the larger icons are not enlarged copies
    // of the 16-pixel one.
    for (int size : {16, 32, 48})
        icon.addPixmap(DrawIcon(nID, size));
    return icon;
}

// Texts with %ld or %s are formats: a rewording must keep the kind, number and order of these
// marks, because the values filled in have to match them. A newline separates fields, so it must
// stay in place too; the one that opens the IDR_MEMORATYPE text leaves the first of its seven
// fields empty, and dropping it would shift all the others.
const CStringTable::Strings& StringTableResource() {
    static const CStringTable::Strings table = {
        // Frame, document type and the program's messages.
        {IDR_MAINFRAME, "Memora"},
        {IDR_MEMORATYPE,
         "\nMemora\nMemora\nMemora Files (*.mdb)\n.mdb\nMemora.Document\nMemora Document"},
        {IDS_CANNOT_OPEN_DATABASE,
         "Cannot open or create a Memora database, maybe access not permitted"},
        {IDS_REALLY_DELETE, "Really delete the files?"},
        {IDS_CHECK_DIR_CAPTION, "check known files in directory"},
        {IDS_ADD_DIR_CAPTION, "add known files in directory"},
        {AFX_IDS_APP_TITLE, "memora"},
        {IDS_NEW_DIRECTORY_CAPTION, "Create a new directory"},
        {IDS_NEW_DIRECTORY_PROMPT, "Enter name of new directory"},
        {IDS_ILLEGAL_CHARACTERS, "Name contains illegal characters"},
        {IDS_KNOWN_HEADER, "%s   %ld known file entries"},
        {IDS_KNOWN_COUNT, "Known: %ld"},
        {IDS_UNKNOWN_COUNT, "Unknown: %ld"},
        {IDS_CHOOSE_FIRST_DIRECTORY, "Choose first directory to compare files by content"},
        {IDS_CHOOSE_SECOND_DIRECTORY, "Choose second directory to compare files by content"},
        {IDS_COMPARE_RESULT, "Compare directories result: %ld identical files"},
        {IDS_FIRST_DIRECTORY, "First directory:"},
        {IDS_SECOND_DIRECTORY, "Second directory:"},
        {IDS_CHOOSE_DUPLICATES_DIRECTORY, "Choose a directory to find duplicate files"},
        {IDS_CHECKING_TITLE, "checking against known files ..."},
        {IDS_ADDING_TITLE, "adding new files to knowledge ..."},
        {IDS_LOADING_FILES, "Loading files, please wait ..."},
        {IDS_COMPARING_FILES, "Comparing files, please wait ..."},
        {IDS_OPEN_SERVER_CAPTION, "Open a knowledge base on a server"},
        {IDS_OPEN_SERVER_PROMPT, "Address (postgresql://user@host/database):"},
        {IDS_DELETE_TO_TRASH, "Files to delete: %ld. They go to the Trash."},
        {IDS_DELETE_FOR_GOOD,
         "Files to delete: %ld. They are deleted for good, not moved to the Trash."},
        {IDS_DELETE_ALL_LISTED, "Nothing is selected, so every file of the left box goes."},
        {IDS_GONE_MARK, "   (gone)"},
        {IDS_SKIPPED_MARK, "   (incomplete: %ld not read)"},
        {IDS_SKIPPED_SUMMARY, "Folders and files not read: %ld. The walk passed over them, so the "
                              "result leaves them out."},
        {IDS_SKIPPED_IN_DETAILS, "Show Details lists each with its reason."},
        {IDS_WALK_STOPPED, "   (stopped before the end)"},
        {IDS_DUPLICATES_TITLE, "Duplicates in %s"},
        {IDS_COMPARISON_TITLE, "%s compared with %s"},
        {IDS_GO_TO_FOLDER_CAPTION, "Go to folder"},
        {IDS_LEFT_BOX_BYTES, "Left box: %s bytes"},
        {IDS_GO_TO_FOLDER_PROMPT, "Folder (a full path, or ~ for your home):"},
        {IDS_DROP_FOLDERS, "Drop one folder to find its duplicates, or two to compare them."},

        // The program's commands: prompt, newline, tool tip.
        {ID_COMPARE_DIRECTORIES,
         "compare files in directory trees by content in files\ncompare two directories"},
        {ID_COMPARE_FILES, "compare two sets of files by content\ncompare files"},
        {ID_FIND_DUPLICATES, "find duplicate files by content\nfind duplicates"},
        {ID_KNOW_ADD_DIRECTORY, "add files from a directory into knowledge\nadd directory"},
        {ID_KNOW_ADD_FILES, "add selected files from open dialog to known\nadd files"},
        {ID_KNOW_CHECK_FILES, "compare files against knowledge\ncompare files"},
        {ID_KNOW_CHECK_DIRECTORY,
         "compare all files in directory against known files\ncompare directory"},
        {ID_FILE_CLOSE_NODOC, "Close the active document\nClose"},
        {ID_KNOW_EMPTY_LEFT, "clear the content of the listbox on left side\nClear left"},
        {ID_KNOW_EMPTY_RIGHT, "Clear content of listbox at right side\nClear right"},
        {ID_KNOW_DELETE_LEFT, "saw that files in left box previously, delete them\nDelete left"},
        {ID_KNOW_ADD_RIGHT_TO_LEFT,
         "add files from right list box to left list\nAdd right to left"},

        // The framework's standard commands.
        {ID_FILE_EXPORT_CSV, "write the shown result as a CSV file\nexport as CSV"},
        {ID_FILE_OPEN_SERVER,
         "Open a knowledge base on a database server by its address\nOpen Server"},
    };
    return table;
}
