// PlaceControl and AddButton.
#include "memora/shell/dialogcontrols.h"

#include <QPushButton>

// Places controls in a dialog and names each by its decimal id; AddButton goes through
// PlaceControl, so its buttons are found the same way.
void PlaceControl(CDialog* pDialog, QWidget* pControl, int x, int y, int cx, int cy, unsigned nID) {
    pDialog->Place(pControl, x, y, cx, cy, nID);
    pControl->setObjectName(QString::number(nID));
}

QPushButton* AddButton(CDialog* pDialog, const QString& strText, int x, int y, unsigned nID,
                       std::function<void()> onClick) {
    auto* button = new QPushButton(strText);
    PlaceControl(pDialog, button, x, y, 50, 14, nID);
    // With pDialog as context, Qt drops the connection when the dialog is destroyed.
    QObject::connect(button, &QPushButton::clicked, pDialog, std::move(onClick));
    return button;
}
