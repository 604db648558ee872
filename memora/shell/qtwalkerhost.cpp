// CQtWalkerHost: the walks' pump and status bar.
#include "memora/shell/qtwalkerhost.h"

#include <QCoreApplication>
#include <QFile>

#include "memora/framework/winapp.h"
#include "memora/shell/memoraapp.h"

// Links a running walk to the application: the constructor installs this host and keeps the
// earlier one, which the destructor puts back, so nested hosts must be destroyed in reverse order
// of creation.
CQtWalkerHost::CQtWalkerHost() : m_pPrevious(Install(this)) {}

CQtWalkerHost::~CQtWalkerHost() {
    Install(m_pPrevious);
}

bool CQtWalkerHost::DeliverPending() {
    if (CWinApp* app = AfxGetApp())
        return app->PumpMessage();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
}

void CQtWalkerHost::ShowStatusText(const std::string& text) {
    if (CMemoraApp* app = GetMemoraApp())
        app->ShowStatusText(QFile::decodeName(QByteArray::fromStdString(text)));
}
