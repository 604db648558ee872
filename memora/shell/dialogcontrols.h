// Helpers for the dialogs of the directory chooser family: place a control
// at its dialog-unit rectangle under its id, and name it by that id so that
// tests and tools find it with findChild("1060").
#pragma once

#include <functional>

#include "memora/framework/dialog.h"

class QPushButton;

// Place with the id also as the object name.
void PlaceControl(CDialog* pDialog, QWidget* pControl, int x, int y, int cx, int cy, unsigned nID);

// A push button of the standard 50 by 14 units at x, y, calling onClick.
QPushButton* AddButton(CDialog* pDialog, const QString& strText, int x, int y, unsigned nID,
                       std::function<void()> onClick);
