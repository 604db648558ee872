// The string table: the framework's standard texts and the program's own.

#include "memora/framework/stringtable.h"

#include "memora/framework/standardids.h"

#include <QStringList>
#include <map>

namespace {

// Looks up texts by numeric id in two tables, the program's own first and this built-in one
// second. Load returns the whole text, while Prompt and ToolTip go through Field to pick one
// newline-separated part of it. Install fills only the program's table and leaves the built-in one
// as it is. Both tables are function-local statics, created on first use, so a lookup does not
// depend on the initialization order of other source files.
const CStringTable::Strings& StandardTable() {
    static const CStringTable::Strings table = {
        // The framework's messages and captions.
        {AFX_IDS_IDLEMESSAGE, "Ready"},
        {AFX_IDS_MDICHILD, "Activate this window"},
        {AFX_IDS_OPENFILE, "Open"},
        {AFX_IDS_SAVEFILE, "Save As"},
        {AFX_IDS_UNTITLED, "Untitled"},
        {AFX_IDS_ALLFILTER, "All Files (*.*)"},
        {AFX_IDP_ASK_TO_SAVE, "Save changes to %1?"},

        // The standard commands: prompt, newline, tool tip.
        {ID_FILE_NEW, "Create a new document\nNew"},
        {ID_FILE_OPEN, "Open an existing document\nOpen"},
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

// Starts out empty, so before Install every lookup falls through to the standard table. The
// reference is not const because Install assigns through it.
CStringTable::Strings& ProgramTable() {
    static CStringTable::Strings table;
    return table;
}

} // namespace

// Replaces the program's table as a whole instead of merging: texts from an earlier call are gone
// after a second one.
void CStringTable::Install(Strings strings) {
    ProgramTable() = std::move(strings);
}

QString CStringTable::Load(unsigned nID) {
    // The order lets a program override a standard text under the same id. The override covers the
    // whole entry: a program text for ID_FILE_OPEN without a newline has an empty tool tip, not
    // the standard "Open".
    const Strings* const tables[] = {&ProgramTable(), &StandardTable()};
    for (const Strings* pTable : tables) {
        auto it = pTable->find(nID);
        if (it != pTable->end())
            return QString::fromUtf8(it->second);
    }
    // An id in neither table gives a null string, not an error. AFX_IDS_APP_TITLE has no standard
    // text, so it ends here unless the program installs one.
    return QString();
}

// An entry without a newline, such as "Activate this window", is returned whole.
QString CStringTable::Prompt(unsigned nID) {
    return Field(nID, 0);
}

// Empty for entries that have no second part, such as the recent-file commands.
QString CStringTable::ToolTip(unsigned nID) {
    return Field(nID, 1);
}

QString CStringTable::Field(unsigned nID, int nField) {
    // "Create a new document\nNew" splits into two fields, 0 for the prompt and 1 for the tool
    // tip. An unknown id still gives one empty field, because splitting an empty string does not
    // yield an empty list.
    const QStringList fields = Load(nID).split(QLatin1Char('\n'));
    // Only the upper bound is tested, so nField must not be negative; the two callers pass 0 and
    // 1.
    return nField < fields.size() ? fields[nField] : QString();
}
