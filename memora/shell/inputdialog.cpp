// CInputDialog: the one-line input dialog.
#include "memora/shell/inputdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "memora/shell/resource.h"

namespace {

QPushButton* MakeButton(CDialog* dialog, const QString& text, int x, int y, unsigned nID) {
    auto* button = new QPushButton(text);
    dialog->Place(button, x, y, 50, 14, nID);
    button->setObjectName(QString::number(nID));
    return button;
}

} // namespace

CInputDialog::CInputDialog(QWidget* pParent) : CDialog(IDD_INPUT, 186, 81, QString(), pParent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    m_pValue = new QLineEdit;
    Place(m_pValue, 14, 52, 156, 13, IDC_VALUE);
    m_pValue->setObjectName(QString::number(IDC_VALUE));

    m_pPrompt = new QLabel;
    m_pPrompt->setWordWrap(true);
    m_pPrompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(m_pPrompt, 7, 7, 119, 29, IDC_PROMPT);
    m_pPrompt->setObjectName(QString::number(IDC_PROMPT));

    QPushButton* ok = MakeButton(this, QStringLiteral("OK"), 129, 7, IDOK);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    QPushButton* cancel = MakeButton(this, QStringLiteral("Cancel"), 129, 24, IDCANCEL);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

bool CInputDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    if (!m_strCaption.isEmpty())
        setWindowTitle(m_strCaption);
    return true;
}

void CInputDialog::DoDataExchange(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        m_strPrompt = m_pPrompt->text();
        m_strValue = m_pValue->text();
    } else {
        m_pPrompt->setText(m_strPrompt);
        m_pValue->setText(m_strValue);
    }
}
