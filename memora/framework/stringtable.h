// The string table: every text the program shows, found by its number.
//
// A command's string holds its status-bar prompt and, after a newline, its
// tool tip ("prompt\ntooltip"). String 129 holds the seven newline-separated
// fields of the document type. The framework holds the standard texts (its
// commands, prompts and captions); the program installs its own, which win
// over a standard text of the same number. The table is fixed at build
// time; it does not
// format texts (callers format the "%s"/"%ld" texts themselves) and it knows
// nothing of menus or dialog templates, which carry their own item texts.
#pragma once

#include <QString>
#include <map>

class CStringTable {
public:
    typedef std::map<unsigned, const char*> Strings; // UTF-8 texts by number

    // Makes strings the program's texts, in place of any installed before.
    static void Install(Strings strings);
    // The text with number nID; an empty text when the table has none.
    static QString Load(unsigned nID);
    // The part of string nID before its first newline (the whole text when
    // it has none): a command's status-bar prompt.
    static QString Prompt(unsigned nID);
    // The part of string nID after its first newline, up to the next one:
    // a command's tool tip. Empty when the string has no newline.
    static QString ToolTip(unsigned nID);
    // Field nField (0-based) of a newline-separated string; empty when the
    // string has fewer fields.
    static QString Field(unsigned nID, int nField);
};

// Shorthand for CStringTable::Load.
inline QString AfxLoadString(unsigned nID) {
    return CStringTable::Load(nID);
}
