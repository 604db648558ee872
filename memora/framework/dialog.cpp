// The dialog base: dialog units, modal run, data exchange.

#include "memora/framework/dialog.h"

#include "memora/framework/standardids.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>

namespace {

// Average width of the letters, as the dialog-unit base is measured.
int AverageCharWidth(const QFontMetrics& metrics) {
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
}

} // namespace

CDialogUnits::CDialogUnits() : CDialogUnits(QApplication::font()) {}

CDialogUnits::CDialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    m_nBaseX = std::max(1, AverageCharWidth(metrics));
    m_nBaseY = std::max(1, metrics.height());
}

CDialog::CDialog(unsigned nIDTemplate, int cx, int cy, const QString& strCaption, QWidget* pParent)
    : QDialog(pParent), m_nIDTemplate(nIDTemplate) {
    // A dialog is neither minimised nor maximised: say so to the window
    // manager, which otherwise decorates a window without owner as any other.
    // The fixed size says it too, to the window managers that read only that.
    setWindowFlags(kDialogFlags);
    setWindowTitle(strCaption);
    setFixedSize(m_units.X(cx), m_units.Y(cy));
    if (!pParent)
        setWindowModality(Qt::ApplicationModal);
}

int CDialog::DoModal() {
    return exec();
}

void CDialog::EndDialog(int nResult) {
    done(nResult);
}

void CDialog::DoDataExchange(bool) {}

bool CDialog::UpdateData(bool bSaveAndValidate) {
    DoDataExchange(bSaveAndValidate);
    return true;
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    if (UpdateData(true))
        EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::Place(QWidget* w, int x, int y, int cx, int cy, unsigned nID) {
    w->setParent(this);
    w->setGeometry(m_units.Rect(x, y, cx, cy));
    w->setProperty("controlId", nID);
}

QWidget* CDialog::GetDlgItem(unsigned nID) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("controlId").toUInt() == nID && nID != 0)
            return w;
    return nullptr;
}

void CDialog::accept() {
    OnOK();
}

void CDialog::reject() {
    OnCancel();
}

void CDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_bInitDone)
        return;
    m_bInitDone = true;
    if (OnInitDialog())
        focusNextChild();
    FitCaption();
}

// Widens the dialog (never narrows it) so that the title bar can show the
// whole caption besides its icon and buttons; the controls stay in place.
// Window managers commonly draw the caption in the bold UI font.
void CDialog::FitCaption() {
    QFont titleFont = font();
    titleFont.setBold(true);
    const int nTitleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const int nNeeded =
        QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + kTitleBarButtons * nTitleBar;
    if (nNeeded > width())
        setFixedWidth(nNeeded);
}
