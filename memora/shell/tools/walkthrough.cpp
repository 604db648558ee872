// A first session with memora, played through its menus and dialogs on a
// real display (run it under Xvfb), with a picture of the whole screen at
// each step:
//   1. start; File > New names a knowledge database; Know > Add directory
//      learns a folder of a few hundred files;
//   2. Know > Check directory checks a second folder holding copies, changed
//      files and new ones;
//   3. the two lists and their counts;
//   4. Know > Delete files in left box, answered Yes;
//   5. Compare > Find duplicates over a tree;
//   6.-13. acting on a pair, Export, a comparison, a stopped check, Open
//      Server, a walk that passed over a file, Help > About, and the
//      chooser's New directory given a name it refuses.
// With each picture of a dialog the walkthrough prints what the window
// manager lets the user do from the dialog's title bar.
// The files live in the folder given as the first argument, the pictures go
// to the second. Directories are entered in the chooser as a user does: its
// list is shown and OK pressed. Exit code 0 when every step saw what it
// expected.

#include "memora/framework/mdichild.h"
#include "memora/framework/mdiframe.h"
#include "memora/shell/aboutdialog.h"
#include "memora/shell/directorydialog.h"
#include "memora/shell/inputdialog.h"
#include "memora/shell/memoraapp.h"
#include "memora/shell/memoradoc.h"
#include "memora/shell/memoraview.h"
#include "memora/shell/progressdialog.h"
#include "memora/shell/resource.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <cstdio>
#include <functional>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

QString g_strShots; // folder of the pictures
int g_nShot = 0;
bool g_bOk = true;

void Settle(int nMs = 300) {
    QDeadlineTimer deadline(nMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

void Check(bool bCondition, const char* what) {
    std::printf("%s: %s\n", bCondition ? "ok" : "FAILED", what);
    g_bOk = g_bOk && bCondition;
}

// Waits for pred while events are delivered; false after ten seconds.
bool WaitFor(const std::function<bool()>& pred) {
    QDeadlineTimer deadline(10000);
    while (!pred() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return pred();
}

Display* ApplicationDisplay() {
    auto* pX11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return pX11 ? pX11->display() : nullptr;
}

// The 32-bit items of a window's property of type type; empty when the
// window has none.
std::vector<unsigned long> Property(Display* pDisplay, Window window, const char* pszName,
                                    Atom type) {
    Atom actualType = 0;
    int nFormat = 0;
    unsigned long nItems = 0, nAfter = 0;
    unsigned char* pData = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(pDisplay, window, XInternAtom(pDisplay, pszName, False), 0, 64, False,
                           type, &actualType, &nFormat, &nItems, &nAfter, &pData) == Success &&
        pData && nFormat == 32) {
        const auto* pItems = reinterpret_cast<const unsigned long*>(pData);
        items.assign(pItems, pItems + nItems);
    }
    if (pData)
        XFree(pData);
    return items;
}

// The names of the atoms in a window's property of type ATOM.
QStringList AtomNames(Display* pDisplay, Window window, const char* pszName) {
    QStringList names;
    for (unsigned long atom : Property(pDisplay, window, pszName, XA_ATOM)) {
        char* pszAtom = XGetAtomName(pDisplay, atom);
        names << QString::fromLatin1(pszAtom);
        XFree(pszAtom);
    }
    return names;
}

// True when an EWMH window manager runs on the display: it names its check
// window on the root.
bool WindowManagerRuns(Display* pDisplay) {
    return !Property(pDisplay, DefaultRootWindow(pDisplay), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW)
                .empty();
}

// Prints the actions the window manager allows on the dialog pictured (it
// sets _NET_WM_ALLOWED_ACTIONS itself, from the size hints, the window type
// and its own rules). Every dialog and message box but the resizable file
// prompts must be refused maximising and resizing. Openbox allows
// minimising every dialog, whatever the program asks, and minimises the
// main window with it.
void CheckTitleBar(const QString& strShot, QWidget* pDialog) {
    Display* pDisplay = ApplicationDisplay();
    if (!pDisplay || !WindowManagerRuns(pDisplay))
        return;
    const Window window = pDialog->winId();
    QStringList actions;
    WaitFor([&] {
        actions = AtomNames(pDisplay, window, "_NET_WM_ALLOWED_ACTIONS");
        return !actions.isEmpty();
    });
    actions.replaceInStrings(QStringLiteral("_NET_WM_ACTION_"), QString());
    const bool bFixed = pDialog->minimumSize() == pDialog->maximumSize();
    std::printf("%s: \"%s\", %s, %s; allowed: %s\n", qPrintable(strShot),
                qPrintable(pDialog->windowTitle()), bFixed ? "fixed size" : "resizable",
                qPrintable(AtomNames(pDisplay, window, "_NET_WM_WINDOW_TYPE").join(' ')),
                qPrintable(actions.join(' ')));
    if (qobject_cast<QFileDialog*>(pDialog))
        return;
    Check(!actions.contains(QStringLiteral("MAXIMIZE_HORZ")) &&
              !actions.contains(QStringLiteral("MAXIMIZE_VERT")) &&
              !actions.contains(QStringLiteral("RESIZE")),
          qPrintable(strShot + QStringLiteral(": the window manager refuses to maximise or "
                                              "resize the dialog")));
}

void Shot(const QString& name) {
    Settle(200);
    const QString path = QStringLiteral("%1/%2-%3.png").arg(g_strShots).arg(++g_nShot).arg(name);
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    std::printf("%s\n", qPrintable(path));
    if (QWidget* pModal = QApplication::activeModalWidget())
        CheckTitleBar(QFileInfo(path).fileName(), pModal);
}

template <class Dialog> Dialog* VisibleModal() {
    auto* p = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
    return p && p->isVisible() ? p : nullptr;
}

// Runs after nMs inside whatever dialog loop is running then.
void Later(int nMs, std::function<void()> fn) {
    QTimer::singleShot(nMs, qApp, std::move(fn));
}

// Clicks the menu bar's menu title, then its item text, as the mouse does.
// inDialog runs inside the dialog loop that the command starts.
void ChooseMenu(CMDIFrameWnd* pFrame, const QString& title, const QString& item,
                std::function<void()> inDialog = {}) {
    QMenuBar* pBar = pFrame->menuBar();
    for (QAction* pTop : pBar->actions()) {
        if (pTop->text().remove('&') != title)
            continue;
        QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->actionGeometry(pTop).center());
        QMenu* pMenu = pTop->menu();
        WaitFor([pMenu] { return pMenu->isVisible(); });
        Settle(150);
        for (QAction* pItem : pMenu->actions()) {
            if (pItem->text().remove('&').section('\t', 0, 0) == item) {
                Shot(QStringLiteral("menu-") + title.toLower());
                if (inDialog)
                    Later(100, inDialog);
                QTest::mouseClick(pMenu, Qt::LeftButton, {}, pMenu->actionGeometry(pItem).center());
                return;
            }
        }
    }
    Check(false, qPrintable(QStringLiteral("menu item ") + item));
}

// Pictures the progress window once it shows its figures, from inside the
// walk's event pump.
void PictureProgress(const QString& strShot) {
    auto* pPoll = new QTimer(qApp);
    QObject::connect(pPoll, &QTimer::timeout, [pPoll, strShot] {
        CProgressDialog* pProgress = VisibleModal<CProgressDialog>();
        auto* pFigures =
            pProgress ? static_cast<QLabel*>(pProgress->GetDlgItem(IDC_PROGRESS_FIGURES)) : nullptr;
        if (pFigures && !pFigures->text().isEmpty()) {
            pPoll->stop();
            pPoll->deleteLater();
            Shot(strShot);
        }
    });
    pPoll->start(0);
}

// Answers the directory chooser: shows strDirectory, pictures it and presses
// OK; then pictures the progress window when strProgressShot is given.
std::function<void()> AnswerChooser(const QString& strDirectory, const QString& strShot,
                                    const QString& strProgressShot = {}) {
    return [strDirectory, strShot, strProgressShot] {
        if (!WaitFor([] { return VisibleModal<CDirectoryDialog>() != nullptr; })) {
            Check(false, "directory chooser opened");
            return;
        }
        CDirectoryDialog* pChooser = VisibleModal<CDirectoryDialog>();
        pChooser->ShowDirectory(strDirectory);
        Shot(strShot);
        auto* pOk = static_cast<QPushButton*>(pChooser->GetDlgItem(IDOK));
        QTest::mouseClick(pOk, Qt::LeftButton);
        if (!strProgressShot.isEmpty())
            Later(300, [strProgressShot] { PictureProgress(strProgressShot); });
    };
}

void WriteFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
}

QByteArray Content(int n) {
    QByteArray bytes;
    for (int i = 0; i < 200 + (n * 37) % 3000; ++i)
        bytes += char((n * 31 + i * 7) & 0xFF);
    return bytes;
}

// photos: 300 files; incoming: 40 copies, 20 changed at the same length, 15
// new; archive: 60 files of which 12 are copies of others; backups: a copy
// and a 3 GiB disk image.
void MakeFiles(const QString& root) {
    QDir(root).removeRecursively();
    for (int i = 0; i < 300; ++i)
        WriteFile(QStringLiteral("%1/photos/album%2/img%3.jpg")
                      .arg(root)
                      .arg(i / 50)
                      .arg(i, 3, 10, QLatin1Char('0')),
                  Content(i));
    for (int i = 0; i < 40; ++i)
        WriteFile(QStringLiteral("%1/incoming/copy%2.jpg").arg(root).arg(i), Content(i * 7));
    for (int i = 0; i < 20; ++i) {
        QByteArray changed = Content(i * 11 + 1);
        changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x55);
        WriteFile(QStringLiteral("%1/incoming/changed%2.jpg").arg(root).arg(i), changed);
    }
    for (int i = 0; i < 15; ++i)
        WriteFile(QStringLiteral("%1/incoming/new%2.jpg").arg(root).arg(i), Content(1000 + i));
    for (int i = 0; i < 60; ++i)
        WriteFile(
            QStringLiteral("%1/archive/%2/doc%3.txt").arg(root).arg(i % 3 ? "old" : "new").arg(i),
            Content(2000 + (i < 12 ? i + 20 : i)));
    WriteFile(root + "/backups/notes.txt", Content(3000));
    WriteFile(root + "/backups/notes-copy.txt", Content(3000));
    QFile image(root + "/backups/disk.img"); // sparse: takes no room on the disk
    if (image.open(QIODevice::WriteOnly))
        image.resize(qint64(3) << 30);
}

} // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: memora_walkthrough FILES-FOLDER PICTURES-FOLDER\n");
        return 2;
    }
    const QString root = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    g_strShots = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(g_strShots);
    MakeFiles(root);
    const QString database = root + QStringLiteral("/photos.mdb");

    CMemoraApp app;
    if (!app.InitInstance())
        return 1;
    CMDIFrameWnd* pFrame = app.m_pMainWnd;
    pFrame->setGeometry(20, 20, 980, 720);
    pFrame->activateWindow();
    Settle(500);
    Shot("start");

    // 1. File > New: the Save As prompt gets the name typed, then Enter.
    ChooseMenu(pFrame, "File", "New", [database] {
        if (!WaitFor([] { return VisibleModal<QFileDialog>() != nullptr; })) {
            Check(false, "save-as prompt opened");
            return;
        }
        QFileDialog* pPrompt = VisibleModal<QFileDialog>();
        auto* pName = pPrompt->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        pPrompt->setDirectory(QFileInfo(database).path());
        pName->setFocus();
        QTest::keyClicks(pName, QFileInfo(database).fileName());
        Shot("new-save-as");
        QTest::keyClick(pName, Qt::Key_Return);
    });
    WaitFor([pFrame] { return pFrame->GetActiveDocument() != nullptr; });
    auto* pDoc = dynamic_cast<CMemoraDoc*>(pFrame->GetActiveDocument());
    Check(pDoc && QFile::exists(database), "File > New made photos.mdb");
    if (!pDoc)
        return 1;
    if (CMDIChildWnd* pChild = pFrame->MDIGetActive())
        pChild->showMaximized();
    Shot("new-document");

    ChooseMenu(pFrame, "Know", "Add directory to knowledge",
               AnswerChooser(root + "/photos", "add-chooser", "add-progress"));
    WaitFor([] { return QApplication::activeModalWidget() == nullptr; });
    Check(pDoc->GetRecordCount() == 300, "300 files known");
    Shot("added");

    // 2. Check the second directory.
    ChooseMenu(pFrame, "Know", "Check directory for known files",
               AnswerChooser(root + "/incoming", "check-chooser"));
    WaitFor([] { return QApplication::activeModalWidget() == nullptr; });

    // 3. The lists and their counts.
    Check(pDoc->GetLeftList().size() == 40, "40 copies known (left)");
    Check(pDoc->GetRightList().size() == 35, "20 changed and 15 new unknown (right)");
    Shot("checked");

    // 4. Delete the known files, after the confirmation.
    ChooseMenu(pFrame, "Know", "Delete files in left box", [] {
        if (!WaitFor([] { return VisibleModal<QMessageBox>() != nullptr; })) {
            Check(false, "confirmation shown");
            return;
        }
        QMessageBox* pBox = VisibleModal<QMessageBox>();
        Check(pBox->text() == QStringLiteral("Really delete the files?"), "confirmation text");
        Shot("delete-confirm");
        QTest::mouseClick(pBox->button(QMessageBox::Yes), Qt::LeftButton);
    });
    WaitFor([] { return QApplication::activeModalWidget() == nullptr; });
    Check(pDoc->GetLeftList().empty() && !QFile::exists(root + "/incoming/copy0.jpg") &&
              QFile::exists(root + "/incoming/new0.jpg"),
          "the 40 copies are deleted, the others stay");
    Shot("deleted");

    // 5. Find duplicates over a tree.
    ChooseMenu(pFrame, "Compare", "Find duplicates in a directory",
               AnswerChooser(root + "/archive", "duplicates-chooser"));
    WaitFor([pFrame, pDoc] { return pFrame->GetActiveDocument() != pDoc; });
    auto* pResult = dynamic_cast<CMemoraDoc*>(pFrame->GetActiveDocument());
    Check(pResult && pResult->m_nDisplayMode == CMemoraDoc::ComparisonDisplay &&
              pResult->GetLeftList().size() == 12,
          "12 identical pairs found");
    if (CMDIChildWnd* pChild = pFrame->MDIGetActive())
        pChild->showMaximized();
    Shot("duplicates");

    // 6. Acting on a pair: the context menu of an entry, and its tooltip.
    if (auto* pView = dynamic_cast<CMemoraView*>(pFrame->GetActiveView())) {
        QListWidget* pLeft = pView->m_wndLeftList;
        const QPoint where = pLeft->visualItemRect(pLeft->item(1)).center();
        Later(300, [] {
            if (WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); })) {
                Shot("entry-menu");
                QApplication::activePopupWidget()->close();
            }
        });
        QContextMenuEvent menu(QContextMenuEvent::Mouse, pLeft->viewport()->mapTo(pLeft, where),
                               pLeft->viewport()->mapToGlobal(where));
        QApplication::sendEvent(pLeft, &menu);
        QHelpEvent tip(QEvent::ToolTip, where, pLeft->viewport()->mapToGlobal(where));
        QApplication::sendEvent(pLeft->viewport(), &tip);
        Check(WaitFor([] { return QToolTip::isVisible(); }), "an entry's tooltip shows");
        Shot("entry-status-line"); // the tooltip has gone by the time of the picture
    }

    // 7. File > Export as CSV.
    const QString csv = root + QStringLiteral("/duplicates.csv");
    ChooseMenu(pFrame, "File", "Export as CSV...", [csv] {
        if (!WaitFor([] { return VisibleModal<QFileDialog>() != nullptr; })) {
            Check(false, "export prompt opened");
            return;
        }
        QFileDialog* pPrompt = VisibleModal<QFileDialog>();
        auto* pName = pPrompt->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        pPrompt->setDirectory(QFileInfo(csv).path());
        pName->setFocus();
        pName->clear();
        QTest::keyClicks(pName, QFileInfo(csv).fileName());
        Shot("export-save-as");
        QTest::keyClick(pName, Qt::Key_Return);
    });
    WaitFor([] { return QApplication::activeModalWidget() == nullptr; });
    QFile exported(csv);
    Check(exported.open(QIODevice::ReadOnly) && exported.readAll().count('\n') == 13,
          "the 12 pairs exported as CSV");

    // 8. A comparison shows its figures and a Cancel button in the status bar.
    bool bPictured = false;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&app, &bPictured] {
        if (app.IsComparing() && !bPictured) {
            bPictured = true;
            Shot("comparison-status-bar");
        }
    });
    during.start(0);
    ChooseMenu(pFrame, "Compare", "Compare directories by content", [root] {
        AnswerChooser(root + "/photos", "compare-first-chooser")();
        Later(300, AnswerChooser(root + "/archive", "compare-second-chooser"));
    });
    WaitFor([&app] { return !app.IsComparing() && QApplication::activeModalWidget() == nullptr; });
    during.stop();
    Settle(300);
    if (CMDIChildWnd* pChild = pFrame->MDIGetActive())
        pChild->showMaximized();
    Shot("comparison-result");

    // 9. A check stopped with Cancel says so.
    for (CMDIChildWnd* pChild : pFrame->GetChildFrames())
        if (pChild->GetActiveDocument() == pDoc)
            pFrame->GetMdiArea()->setActiveSubWindow(pChild);
    ChooseMenu(pFrame, "Know", "Check directory for known files", [root] {
        AnswerChooser(root + "/photos", "chooser-recent-folders")();
        Later(100, [] {
            if (WaitFor([] { return VisibleModal<CProgressDialog>() != nullptr; }))
                QTest::mouseClick(static_cast<QPushButton*>(
                                      VisibleModal<CProgressDialog>()->GetDlgItem(IDCANCEL)),
                                  Qt::LeftButton);
        });
    });
    WaitFor([] { return QApplication::activeModalWidget() == nullptr; });
    Check(pDoc->IsWalkStopped(), "the stopped check says so");
    Shot("check-stopped");

    // 10. File > Open Server: the password in a masked line.
    ChooseMenu(pFrame, "File", "Open Server...", [] {
        if (!WaitFor([] { return QApplication::activeModalWidget() != nullptr; }))
            return;
        QWidget* pInput = QApplication::activeModalWidget();
        const QList<QLineEdit*> lines = pInput->findChildren<QLineEdit*>();
        for (QLineEdit* pLine : lines)
            QTest::keyClicks(pLine, pLine->echoMode() == QLineEdit::Password
                                        ? QStringLiteral("secret")
                                        : QStringLiteral("postgresql://ann@db.example/photos"));
        Shot("open-server");
        static_cast<QDialog*>(pInput)->reject();
    });
    WaitFor([] { return QApplication::activeModalWidget() == nullptr; });

    // 11. A walk that passed over a file names it: a disk image too large to
    // fingerprint, among two copies.
    ChooseMenu(pFrame, "Compare", "Find duplicates in a directory", [root] {
        AnswerChooser(root + "/backups", "skipped-chooser")();
        Later(100, [] {
            if (!WaitFor([] { return VisibleModal<QMessageBox>() != nullptr; })) {
                Check(false, "the passed-over message shown");
                return;
            }
            QMessageBox* pBox = VisibleModal<QMessageBox>();
            Check(pBox->informativeText().contains(QStringLiteral("disk.img (File too large)")),
                  "the message names the disk image and its reason");
            Shot("skipped-message");
            QTest::mouseClick(pBox->button(QMessageBox::Ok), Qt::LeftButton);
        });
    });
    WaitFor([&app] { return !app.IsComparing() && QApplication::activeModalWidget() == nullptr; });
    auto* pSkipped = dynamic_cast<CMemoraDoc*>(pFrame->GetActiveDocument());
    Check(pSkipped && pSkipped->GetSkippedCount() == 1, "the result says it is incomplete");
    if (CMDIChildWnd* pChild = pFrame->MDIGetActive())
        pChild->showMaximized();
    Settle(300);
    Shot("skipped-result");

    // 12. Help > About.
    ChooseMenu(pFrame, "Help", "About memora...", [] {
        if (!WaitFor([] { return VisibleModal<CAboutDialog>() != nullptr; })) {
            Check(false, "the About box opened");
            return;
        }
        Shot("about");
        QTest::mouseClick(static_cast<QPushButton*>(VisibleModal<CAboutDialog>()->GetDlgItem(IDOK)),
                          Qt::LeftButton);
    });
    WaitFor([] { return QApplication::activeModalWidget() == nullptr; });

    // 13. The chooser's New directory, with a name the chooser refuses; the
    // chooser is then cancelled.
    ChooseMenu(pFrame, "Know", "Add directory to knowledge", [root] {
        if (!WaitFor([] { return VisibleModal<CDirectoryDialog>() != nullptr; })) {
            Check(false, "directory chooser opened");
            return;
        }
        CDirectoryDialog* pChooser = VisibleModal<CDirectoryDialog>();
        pChooser->ShowDirectory(root + "/photos");
        Later(100, [] {
            if (!WaitFor([] { return VisibleModal<CInputDialog>() != nullptr; })) {
                Check(false, "the new directory's name asked");
                return;
            }
            CInputDialog* pInput = VisibleModal<CInputDialog>();
            QTest::keyClicks(pInput->GetDlgItem(IDC_VALUE), QStringLiteral("a/b"));
            Shot("new-directory");
            Later(100, [] {
                if (!WaitFor([] { return VisibleModal<QMessageBox>() != nullptr; })) {
                    Check(false, "the illegal name refused");
                    return;
                }
                QMessageBox* pBox = VisibleModal<QMessageBox>();
                Check(pBox->text() == QStringLiteral("Name contains illegal characters"),
                      "the illegal name refused");
                Shot("illegal-name");
                QTest::mouseClick(pBox->button(QMessageBox::Ok), Qt::LeftButton);
            });
            QTest::mouseClick(static_cast<QPushButton*>(pInput->GetDlgItem(IDOK)), Qt::LeftButton);
        });
        QTest::mouseClick(static_cast<QPushButton*>(pChooser->GetDlgItem(IDC_NEW_DIRECTORY)),
                          Qt::LeftButton);
        pChooser->OnCancel();
    });
    WaitFor([] { return QApplication::activeModalWidget() == nullptr; });
    Check(!QFileInfo::exists(root + "/photos/a"), "no directory made for the refused name");

    app.CloseAllDocuments();
    app.ExitInstance();
    return g_bOk ? 0 : 1;
}
