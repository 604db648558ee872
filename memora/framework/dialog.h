// The dialog base: a modal QDialog laid out in dialog units, with the data
// exchange between members and controls.
//
// Dialog units convert to pixels through the desktop's UI font (the stand-in
// for "MS Sans Serif" 8 pt): x * average character width / 4 and
// y * character height / 8. Controls are placed at fixed positions, as the
// dialog templates give them; a derived dialog creates its controls in its
// constructor with Place(), fills them in OnInitDialog and reads them back in
// DoDataExchange. The base does not create controls.
#pragma once

#include <QDialog>
#include <QRect>

class QFont;

// The window flags of every dialog and message box: a title and a close
// button, no minimise or maximise button. Window managers that follow the
// Motif hints drop the two buttons; others (openbox) go by the fixed size of
// the dialog alone and refuse to maximise it.
constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowCloseButtonHint;

class CDialogUnits {
public:
    // Units of font (the application's UI font by default).
    CDialogUnits();
    explicit CDialogUnits(const QFont& font);

    int X(int x) const { return x * m_nBaseX / 4; }
    int Y(int y) const { return y * m_nBaseY / 8; }
    QRect Rect(int x, int y, int cx, int cy) const { return {X(x), Y(y), X(cx), Y(cy)}; }

private:
    int m_nBaseX;
    int m_nBaseY;
};

class CDialog : public QDialog {
public:
    // A dialog of cx by cy dialog units titled strCaption. With no parent the
    // dialog is modal to the whole application (the main window is
    // disabled while it is open).
    CDialog(unsigned nIDTemplate, int cx, int cy, const QString& strCaption,
            QWidget* pParent = nullptr);

    const CDialogUnits& Units() const { return m_units; }

    // Shows the dialog modally; IDOK or IDCANCEL (or the code given to
    // EndDialog).
    virtual int DoModal();
    // Closes the dialog with result nResult.
    void EndDialog(int nResult);

    // Moves members to controls (bSaveAndValidate false) or controls to
    // members (true). The base does nothing.
    virtual void DoDataExchange(bool bSaveAndValidate);
    bool UpdateData(bool bSaveAndValidate = true);

    // Opening: the base calls UpdateData(false). Returns true to let the
    // first tab stop take the focus.
    virtual bool OnInitDialog();
    // OK: the base reads the controls and closes with IDOK.
    virtual void OnOK();
    // Cancel (button, Escape, close box): the base closes with IDCANCEL.
    virtual void OnCancel();

    // Places w at the dialog-unit rectangle x, y, cx, cy and gives it the id
    // nID (kept in the widget's "controlId" property; 0 for none).
    void Place(QWidget* w, int x, int y, int cx, int cy, unsigned nID = 0);
    // The control with id nID; nullptr when there is none.
    QWidget* GetDlgItem(unsigned nID) const;

    // QDialog's accept and reject: the OK and Cancel paths (OnOK, OnCancel).
    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    // Room for the caption in the title bar (after OnInitDialog set it).
    void FitCaption();

private:
    unsigned m_nIDTemplate;
    CDialogUnits m_units;
    bool m_bInitDone = false;
    // Title-bar heights kept for the window icon and the buttons beside the caption.
    static constexpr int kTitleBarButtons = 6;
};
