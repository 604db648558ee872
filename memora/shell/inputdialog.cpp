// CInputDialog: the one-line input dialog.
#include "memora/shell/inputdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "memora/shell/dialogcontrols.h"
#include "memora/shell/resource.h"

namespace {
// The value line ends at 52 + 13 = 65, which leaves 16 below it. With the password the height is
// 81 + 28 = 109 and the last line ends at 81 + 13 = 94, which leaves 15.
constexpr int kHeight = 81;              // with the value line only
constexpr int kPasswordLinesHeight = 28; // more for the password's label and line
} // namespace

CInputDialog::CInputDialog(QWidget* pParent, Lines lines)
    : CDialog(IDD_INPUT, 186,
              kHeight + (lines == Lines::ValueAndPassword ? kPasswordLinesHeight : 0), QString(),
              pParent) {
    // With CustomizeWindowHint the window gets only the parts named here, a title bar without
    // system menu or close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    m_pValue = new QLineEdit;
    PlaceControl(this, m_pValue, 14, 52, 156, 13, IDC_VALUE);

    m_pPrompt = new QLabel;
    m_pPrompt->setWordWrap(true);
    m_pPrompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceControl(this, m_pPrompt, 7, 7, 119, 29, IDC_PROMPT);

    if (lines == Lines::ValueAndPassword) {
        auto* pLabel = new QLabel(QStringLiteral("&Password:"));
        Place(pLabel, 14, 70, 156, 10);
        m_pPassword = new QLineEdit;
        m_pPassword->setEchoMode(QLineEdit::Password);
        PlaceControl(this, m_pPassword, 14, 81, 156, 13, IDC_PASSWORD);
        // The buddy makes Alt+P, from the "&" in the label, move to the password's edit box.
        pLabel->setBuddy(m_pPassword);
    }

    AddButton(this, QStringLiteral("OK"), 129, 7, IDOK, [this] { OnOK(); })->setDefault(true);
    AddButton(this, QStringLiteral("Cancel"), 129, 24, IDCANCEL, [this] { OnCancel(); });
}

bool CInputDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    if (!m_strCaption.isEmpty())
        setWindowTitle(m_strCaption);
    return true;
}

// Copies between the members and the controls, towards the members when bSaveAndValidate is true.
// m_pPassword is null without a password line; reading then empties m_strPassword, whatever the
// caller had put there.
void CInputDialog::DoDataExchange(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        m_strPrompt = m_pPrompt->text();
        m_strValue = m_pValue->text();
        m_strPassword = m_pPassword ? m_pPassword->text() : QString();
    } else {
        m_pPrompt->setText(m_strPrompt);
        m_pValue->setText(m_strValue);
        if (m_pPassword)
            m_pPassword->setText(m_strPassword);
    }
}
