// Numeric ids of memora's resources: commands, strings, menus, dialogs,
// controls and indicators. Every text on screen is found by one of these
// numbers in the string table (stringtable.h) or in the resource tables of
// the shell (menus, tool bar, accelerators). The framework's standard ids
// (dialog results, message boxes, the standard commands and strings) are
// those of standardids.h. This header holds numbers only.
#pragma once

#include "memora/framework/standardids.h"

// Resources of the main frame (menu, accelerators, tool bar, icon, title)
// and of the document type (menu, icon, seven-field description).
constexpr unsigned IDR_MAINFRAME = 128;
constexpr unsigned IDR_MEMORATYPE = 129;

// Dialog templates.
constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDD_PROGRESS = 131;
constexpr unsigned IDD_INPUT = 155;
constexpr unsigned IDD_DIRECTORY = 157;

// Controls of the dialogs and of the view.
constexpr unsigned IDC_PROGRESS_TEXT = 1001;
constexpr unsigned IDC_VERSION = 1002;
constexpr unsigned IDC_PROGRESS_FIGURES = 1003; // files, bytes, rate, time left
constexpr unsigned IDC_PROMPT = 1057;
constexpr unsigned IDC_VALUE = 1058;
constexpr unsigned IDC_PASSWORD = 1059; // the Open Server dialog's password line
constexpr unsigned IDC_DIRECTORY_LIST = 1060;
constexpr unsigned IDC_PATH = 1061;
constexpr unsigned IDC_DRIVE_COMBO = 1063;
constexpr unsigned IDC_NEW_DIRECTORY = 3;
constexpr unsigned IDC_LEFT_LIST = 30001;
constexpr unsigned IDC_RIGHT_LIST = 30002;
constexpr unsigned IDT_PROGRESS_START = 101; // start timer of the progress dialog

// The program's own commands.
constexpr unsigned ID_COMPARE_DIRECTORIES = 32771;
constexpr unsigned ID_COMPARE_FILES = 32772;
constexpr unsigned ID_FIND_DUPLICATES = 32773;
constexpr unsigned ID_KNOW_ADD_DIRECTORY = 32775;
constexpr unsigned ID_KNOW_ADD_FILES = 32776;
constexpr unsigned ID_KNOW_CHECK_FILES = 32777;
constexpr unsigned ID_KNOW_CHECK_DIRECTORY = 32778;
constexpr unsigned ID_FILE_CLOSE_NODOC = 32780; // "&Close" of menu 128: no handler
constexpr unsigned ID_KNOW_EMPTY_LEFT = 32781;
constexpr unsigned ID_KNOW_EMPTY_RIGHT = 32782;
constexpr unsigned ID_KNOW_DELETE_LEFT = 32783;
constexpr unsigned ID_KNOW_ADD_RIGHT_TO_LEFT = 32784;
constexpr unsigned ID_FILE_OPEN_SERVER = 32785; // a knowledge base on a database server
constexpr unsigned ID_FILE_EXPORT_CSV = 32786;  // the shown result as a CSV file
// The lists' context menu.
constexpr unsigned ID_ENTRY_OPEN = 32787;
constexpr unsigned ID_ENTRY_SHOW_IN_FOLDER = 32788;
constexpr unsigned ID_ENTRY_COPY_PATH = 32789;

// Strings.
constexpr unsigned IDS_CANNOT_OPEN_DATABASE = 130;
constexpr unsigned IDS_REALLY_DELETE = 132;
constexpr unsigned IDS_CHECK_DIR_CAPTION = 133;
constexpr unsigned IDS_ADD_DIR_CAPTION = 134;
constexpr unsigned IDS_NEW_DIRECTORY_CAPTION = 61243;
constexpr unsigned IDS_NEW_DIRECTORY_PROMPT = 61244;
constexpr unsigned IDS_ILLEGAL_CHARACTERS = 61245;
constexpr unsigned IDS_KNOWN_HEADER = 61246;
constexpr unsigned IDS_KNOWN_COUNT = 61247;
constexpr unsigned IDS_UNKNOWN_COUNT = 61248;
constexpr unsigned IDS_CHOOSE_FIRST_DIRECTORY = 61249;
constexpr unsigned IDS_CHOOSE_SECOND_DIRECTORY = 61250;
constexpr unsigned IDS_COMPARE_RESULT = 61251;
constexpr unsigned IDS_FIRST_DIRECTORY = 61252;
constexpr unsigned IDS_SECOND_DIRECTORY = 61253;
constexpr unsigned IDS_CHOOSE_DUPLICATES_DIRECTORY = 61254;
constexpr unsigned IDS_CHECKING_TITLE = 61258;
constexpr unsigned IDS_ADDING_TITLE = 61259;
constexpr unsigned IDS_LOADING_FILES = 61260;
constexpr unsigned IDS_COMPARING_FILES = 61261;
constexpr unsigned IDS_OPEN_SERVER_CAPTION = 61262;
constexpr unsigned IDS_OPEN_SERVER_PROMPT = 61263;
constexpr unsigned IDS_DELETE_TO_TRASH = 61280;   // informative text of the delete question
constexpr unsigned IDS_DELETE_FOR_GOOD = 61281;   // the same when files are removed
constexpr unsigned IDS_DELETE_ALL_LISTED = 61282; // ... and with nothing selected
constexpr unsigned IDS_GONE_MARK = 61283;         // after the path of an entry whose file is gone
constexpr unsigned IDS_WALK_STOPPED = 61264;      // after the header of a walk cut short
constexpr unsigned IDS_DUPLICATES_TITLE = 61265;  // a result window of one directory
constexpr unsigned IDS_COMPARISON_TITLE = 61266;  // a result window of two directories
constexpr unsigned IDS_LEFT_BOX_BYTES = 61270;    // after the header: what deleting would free
constexpr unsigned IDS_GO_TO_FOLDER_CAPTION = 61268;
constexpr unsigned IDS_GO_TO_FOLDER_PROMPT = 61269;
constexpr unsigned IDS_DROP_FOLDERS = 61267; // more than two folders dropped

// What a walk passed over.
constexpr unsigned IDS_SKIPPED_MARK = 61284;    // after the header of a result that left some out
constexpr unsigned IDS_SKIPPED_SUMMARY = 61285; // the message that names them
constexpr unsigned IDS_SKIPPED_IN_DETAILS = 61286; // ... when its list goes to the detail text
