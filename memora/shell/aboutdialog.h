// The About box, dialog 100: program icon, product name and version.
#pragma once

#include "memora/framework/dialog.h"

class CAboutDialog : public CDialog {
public:
    CAboutDialog();

    QString m_strVersion; // "1.01", shown in control 1002
};
