// The About box.

#include "memora/shell/aboutdialog.h"

#include "memora/shell/resource.h"
#include "memora/shell/resources.h"

#include <QLabel>
#include <QPushButton>

namespace {
// Builds the whole About box in the constructor: it formats the version, then places icon, name,
// version panel and OK button at fixed dialog-unit rectangles.
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 1;
} // namespace

CAboutDialog::CAboutDialog() : CDialog(IDD_ABOUTBOX, 217, 55, QStringLiteral("About memora")) {
    // The minor number is padded to two digits, so 1 and 1 give "1.01", while a minor of 10 would
    // give "1.10".
    m_strVersion = QString::asprintf("%d.%02d", kVersionMajor, kVersionMinor);

    auto* pIcon = new QLabel;
    pIcon->setPixmap(IconResource(IDR_MAINFRAME).pixmap(32, 32));
    Place(pIcon, 11, 17, 20, 20);

    auto* pName = new QLabel(QStringLiteral("Memora"));
    Place(pName, 40, 10, 38, 8);

    auto* pVersion = new QLabel(m_strVersion);
    pVersion->setAlignment(Qt::AlignCenter);
    pVersion->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Place(pVersion, 79, 7, 31, 13, IDC_VERSION);

    auto* pOk = new QPushButton(QStringLiteral("OK"));
    pOk->setDefault(true);
    Place(pOk, 178, 7, 32, 14, IDOK);
    QObject::connect(pOk, &QPushButton::clicked, this, [this] { OnOK(); });
}
