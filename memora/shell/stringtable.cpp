// The string table's texts, by number.

#include "memora/shell/stringtable.h"

#include "memora/shell/resource.h"

#include <QStringList>
#include <map>

namespace {

// Keeps the program's texts in one constant map from number to UTF-8 text and serves them whole or
// by field. A text may hold several fields separated by newlines; for a command these are the
// prompt and then the tool tip. Prompt and ToolTip both go through Field, which splits what Load
// returns, so Load is the single place that reads the map. An unknown number is no error anywhere
// on this path: it yields an empty string.
const std::map<unsigned, const char*>& Table() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The numbers must differ: entries with equal numbers still compile, but the map keeps
    // just one of them. This matters for the nine ID_FILE_MRU_FILE1 entries, which take up the
    // numbers from +0 to +8. Markers such as %ld and %1 are part of the texts and are filled in by
    // whoever uses them, so a changed text has to keep its markers in kind and order.
    static const std::map<unsigned, const char*> table = {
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
        {AFX_IDS_IDLEMESSAGE, "Ready"},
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
        {AFX_IDS_MDICHILD, "Activate this window"},
        {AFX_IDS_OPENFILE, "Open"},
        {AFX_IDS_SAVEFILE, "Save As"},
        {AFX_IDS_UNTITLED, "Untitled"},
        {AFX_IDS_ALLFILTER, "All Files (*.*)"},
        {AFX_IDP_ASK_TO_SAVE, "Save changes to %1?"},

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
        {ID_FILE_NEW, "Create a new document\nNew"},
        {ID_FILE_OPEN, "Open an existing document\nOpen"},
        {ID_FILE_OPEN_SERVER,
         "Open a knowledge base on a database server by its address\nOpen Server"},
        {ID_FILE_CLOSE, "Close the active document\nClose"},
        {ID_FILE_SAVE, "Save the active document\nSave"},
        {ID_FILE_SAVE_AS, "Save the active document with a new name\nSave As"},
        {ID_FILE_PRINT_SETUP, "Change the printer and printing options\nPage Setup"},
        {ID_FILE_PRINT, "Print the active document\nPrint"},
        {ID_FILE_PRINT_DIRECT, "Print the active document using current options\nQuick Print"},
        {ID_FILE_PRINT_PREVIEW, "Display full pages\nPrint Preview"},
        {ID_FILE_MRU_FILE1 + 0, "Open this document"},
        {ID_FILE_MRU_FILE1 + 1, "Open this document"},
        {ID_FILE_MRU_FILE1 + 2, "Open this document"},
        {ID_FILE_MRU_FILE1 + 3, "Open this document"},
        {ID_FILE_MRU_FILE1 + 4, "Open this document"},
        {ID_FILE_MRU_FILE1 + 5, "Open this document"},
        {ID_FILE_MRU_FILE1 + 6, "Open this document"},
        {ID_FILE_MRU_FILE1 + 7, "Open this document"},
        {ID_FILE_MRU_FILE1 + 8, "Open this document"},
        {ID_EDIT_COPY, "Copy the selection and put it on the Clipboard\nCopy"},
        {ID_EDIT_CUT, "Cut the selection and put it on the Clipboard\nCut"},
        {ID_EDIT_PASTE, "Insert Clipboard contents\nPaste"},
        {ID_EDIT_UNDO, "Undo the last action\nUndo"},
        {ID_WINDOW_NEW, "Open another window for the active document\nNew Window"},
        {ID_WINDOW_ARRANGE, "Arrange icons at the bottom of the window\nArrange Icons"},
        {ID_WINDOW_CASCADE, "Arrange windows so they overlap\nCascade Windows"},
        {ID_WINDOW_TILE_HORZ, "Arrange windows as non-overlapping tiles\nTile Windows"},
        {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
        {ID_APP_EXIT, "Quit the application\nExit"},
        {ID_HELP_INDEX, "List Help topics\nHelp Topics"},
        {ID_CONTEXT_HELP, "Display help for clicked on buttons, menus and windows\nHelp"},
        {ID_HELP, "Display help for current task or command\nHelp"},
        {ID_DEFAULT_HELP, "Display help for current task or command\nHelp"},
        {ID_NEXT_PANE, "Switch to the next window pane\nNext Pane"},
        {ID_PREV_PANE, "Switch back to the previous window pane\nPrevious Pane"},
        {ID_INDICATOR_CAPS, "CAP"},
        {ID_INDICATOR_NUM, "NUM"},
        {ID_INDICATOR_SCRL, "SCRL"},
        {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
        {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
    };
    return table;
}

} // namespace

// Gives the whole text, newlines and markers included: IDS_KNOWN_COUNT comes back as "Known: %ld".
// The result is a string of its own, decoded from UTF-8 at each call, so changing it does not
// affect the table.
QString CStringTable::Load(unsigned nID) {
    auto it = Table().find(nID);
    // A number that is not in the table gives an empty string, which a caller cannot tell from an
    // entry with an empty text by isEmpty alone.
    return it == Table().end() ? QString() : QString::fromUtf8(it->second);
}

// A text without a newline is its own field 0, so AFX_IDS_IDLEMESSAGE gives "Ready" in full. For
// IDR_MEMORATYPE the prompt is empty, because that text starts with a newline.
QString CStringTable::Prompt(unsigned nID) {
    return Field(nID, 0);
}

// For ID_FILE_NEW this is "New", the part behind the newline. Texts with a single field, such as
// "Open this document" of the ID_FILE_MRU_FILE1 entries, have no tool tip and give an empty
// string.
QString CStringTable::ToolTip(unsigned nID) {
    return Field(nID, 1);
}

// Fields count from 0, and nField must not be negative, as only the upper end is checked. The text
// of IDR_MEMORATYPE has seven fields: 0 is empty, 3 is "Memora Files (*.mdb)", 4 is ".mdb", 5 is
// "Memora.Document" and 6 is "Memora Document".
QString CStringTable::Field(unsigned nID, int nField) {
    // split keeps empty parts by default, and the numbering relies on it: if they were skipped,
    // the leading empty field of IDR_MEMORATYPE would vanish and ".mdb" would move from 4 to 3. An
    // unknown number splits into one empty field.
    const QStringList fields = Load(nID).split(QLatin1Char('\n'));
    // Asking for a field past the last one is allowed and gives an empty string, so ToolTip needs
    // no check of its own for texts that have only a prompt.
    return nField < fields.size() ? fields[nField] : QString();
}
