// memora's resource tables: menus 128 and 129, accelerator table 128 and
// tool bar 128, with the drawing of the tool-bar images and the icons.
// The tables are data only; the main frame (mainframe.h) builds its widgets
// from them.
#pragma once

#include "memora/framework/stringtable.h"

#include <QIcon>
#include <QKeySequence>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <vector>

struct CMenuItem {
    QString strText;              // item text with "&" and "\t" key text; empty: separator
    unsigned nID = 0;             // command id; 0 for a separator or a popup
    std::vector<CMenuItem> popup; // the items of a top-level menu
};

struct CAccelerator {
    QKeySequence key; // the key
    unsigned nID;     // the command it issues
};

// The top-level menus of resource nID (128 or 129); empty when none.
const std::vector<CMenuItem>& MenuResource(unsigned nID);
// The keys of accelerator table nID; empty when none.
const std::vector<CAccelerator>& AcceleratorResource(unsigned nID);
// The entries of tool bar nID, separators as ID_SEPARATOR.
const std::vector<unsigned>& ToolBarResource(unsigned nID);
// Image nIndex (0-based, separators not counted) of tool bar nID, 16 by 15.
QPixmap ToolBarImage(unsigned nID, int nIndex);
// Icon group nID: 128 the program, 129 its documents.
QIcon IconResource(unsigned nID);
// Draws icon group nID into the square 0,0 to 16,16 of p's coordinates; a
// scaled painter gives the same picture at any size.
void PaintIconResource(QPainter& p, unsigned nID);

// The program's strings, installed in the string table by the application.
const CStringTable::Strings& StringTableResource();
