// CInputDialog, dialog 155: one line of input under a prompt, with OK and
// Cancel. The caller fills the caption, the prompt and, for a preset, the
// value before DoModal, and reads the value after IDOK. The dialog has no
// caption text of its own and no system menu. Made with a password line, it
// has a second edit box below, whose text never shows.
#pragma once

#include "memora/framework/dialog.h"

class QLabel;
class QLineEdit;

class CInputDialog : public CDialog {
public:
    enum class Lines { Value, ValueAndPassword };
    explicit CInputDialog(QWidget* pParent = nullptr, Lines lines = Lines::Value);

    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;

    QString m_strPrompt;   // text of label 1057
    QString m_strValue;    // text of edit box 1058, read back on OK
    QString m_strCaption;  // the window's caption; empty leaves none
    QString m_strPassword; // text of edit box 1059, read back on OK; empty without it

private:
    QLineEdit* m_pValue;              // edit box 1058
    QLabel* m_pPrompt;                // label 1057
    QLineEdit* m_pPassword = nullptr; // edit box 1059, or null
};
