// CInputDialog: the one-line input dialog.
#include "memora/shell/inputdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "memora/shell/dialogcontrols.h"
#include "memora/shell/resource.h"

CInputDialog::CInputDialog(QWidget* pParent) : CDialog(IDD_INPUT, 186, 81, QString(), pParent) {
    // CustomizeWindowHint drops the default decorations and the title hint restores only the title
    // bar, which leaves no system menu or close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    m_pValue = new QLineEdit;
    PlaceControl(this, m_pValue, 14, 52, 156, 13, IDC_VALUE);

    m_pPrompt = new QLabel;
    m_pPrompt->setWordWrap(true);
    m_pPrompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceControl(this, m_pPrompt, 7, 7, 119, 29, IDC_PROMPT);

    // As the default button, OK is also pressed by Enter in the edit box.
    AddButton(this, QStringLiteral("OK"), 129, 7, IDOK, [this] { OnOK(); })->setDefault(true);
    AddButton(this, QStringLiteral("Cancel"), 129, 24, IDCANCEL, [this] { OnCancel(); });
}

bool CInputDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // An empty caption leaves the window title as the base class set it.
    if (!m_strCaption.isEmpty())
        setWindowTitle(m_strCaption);
    return true;
}

// Cancel must not call this with true, so that m_strValue keeps its preset.
void CInputDialog::DoDataExchange(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        m_strPrompt = m_pPrompt->text();
        m_strValue = m_pValue->text();
    } else {
        m_pPrompt->setText(m_strPrompt);
        m_pValue->setText(m_strValue);
    }
}
