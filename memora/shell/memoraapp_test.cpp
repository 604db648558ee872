// The application as the user meets it: start-up, the two menu states, the
// tool bar, keys, recent files, About, dropped files, the status bar,
// shell open requests, and the end by a signal.

#include "memora/framework/document.h"
#include "memora/framework/mdichild.h"
#include "memora/framework/recentfilelist.h"
#include "memora/framework/stringtable.h"
#include "memora/framework/view.h"
#include "memora/knowledge/engineoptions.h"
#include "memora/shell/aboutdialog.h"
#include "memora/shell/directorydialog.h"
#include "memora/shell/inputdialog.h"
#include "memora/shell/mainframe.h"
#include "memora/shell/memoraview.h"
#include "memora/shell/progressdialog.h"
#include "memora/shell/resources.h"
#include "memora/shell/shellfixture_test.h"
#include "memora/shell/shellopen.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <csignal>
#include <cstring>
#include <signal.h>

namespace {

// How long a wait for another process or a later event may last: only a
// safety net against a hang, never a time a test counts on.
const int kHangLimitMs = 60000;

// Reads the menu bar as it stands now, in bar order and with the ampersands kept ("&File"). The
// frame changes its menus with the document windows, so a test calls this again after opening or
// closing one.
QStringList MenuTitles(CMDIFrameWnd* pFrame) {
    QStringList titles;
    for (QAction* pAction : pFrame->menuBar()->actions())
        titles << pAction->text();
    return titles;
}

// The title must match exactly, ampersand included. The answer is null when the bar does not hold
// the menu at the moment, as with "&Window" while no document is open.
QMenu* TopMenu(CMDIFrameWnd* pFrame, const QString& title) {
    for (QAction* pAction : pFrame->menuBar()->actions())
        if (pAction->text() == title)
            return pAction->menu();
    return nullptr;
}

// WriteOnly creates the file or empties one already there, so the documents in these tests start
// from a file of zero bytes. Returning the path lets the call stand inside OpenDocumentFile or a
// list.
QString MakeFile(const QString& path) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    return path;
}

// The event goes straight to the widget and is handled before sendEvent returns, so the message
// pane can be read on the next line. The real mouse pointer does not move.
void Hover(QWidget* w) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &enter);
}

// Counterpart of Hover, equally immediate.
void Leave(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

} // namespace

TEST_F(ShellTest, CommandLineOpensNothingButAShellOpenRequestDoes) {
    const QString doc = MakeFile(Path("a.mdb"));
    struct Case {
        QStringList args;
        size_t nDocuments;
    } cases[] = {
        {{doc}, 0},
        {{QStringLiteral("/p"), doc}, 0},
        {{QStringLiteral("--shell-open"), doc}, 1},
    };
    // The same file is named in each case, so what differs is the option before it: bare and after
    // "/p" it opens nothing, after "--shell-open" it opens once.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        // The test framework has already run SetUp for the body and will run TearDown after it.
        // Taking down first keeps the two paired, and each case starts with a fresh application.
        TearDown();
        SetUp();
        Start(c.args);
        // A count of 1 can be waited for, but a count of 0 holds from the beginning and would
        // prove nothing at once. The other cases therefore wait for an event instead of a count.
        if (c.nDocuments > 0) {
            WaitFor([&] { return DocumentCount() == c.nDocuments; });
        } else {
            // Queued after anything the start-up queued, so it runs after it.
            bool bQueuedRan = false;
            QTimer::singleShot(0, Frame(), [&] { bQueuedRan = true; });
            ASSERT_TRUE(WaitFor([&] { return bQueuedRan; }));
        }
        // The result of the wait above is not checked, so a document that never opened is reported
        // here.
        EXPECT_EQ(DocumentCount(), c.nDocuments);
        EXPECT_EQ(Frame()->GetShownMenuResource(), c.nDocuments ? IDR_MEMORATYPE : IDR_MAINFRAME);
    }
}

TEST_F(ShellTest, WithoutDocumentOnlyTheApplicationCommandsAreEnabled) {
    Start();
    EXPECT_EQ(MenuTitles(Frame()), QStringList({"&File", "&Compare", "&View", "&Help"}));
    // The "&Know" menu is not in the bar now, but the tool bar shows these commands with or
    // without a document, so their disabled state is visible to the user.
    for (unsigned nID :
         {ID_KNOW_ADD_FILES, ID_KNOW_ADD_DIRECTORY, ID_KNOW_CHECK_FILES, ID_KNOW_CHECK_DIRECTORY,
          ID_KNOW_EMPTY_LEFT, ID_KNOW_EMPTY_RIGHT, ID_KNOW_ADD_RIGHT_TO_LEFT})
        EXPECT_FALSE(ActionEnabled(nID)) << nID;
    for (unsigned nID : {ID_FILE_NEW, ID_FILE_OPEN, ID_APP_ABOUT, ID_APP_EXIT})
        EXPECT_TRUE(ActionEnabled(nID)) << nID;
}

TEST_F(ShellTest, MenusSwitchWithTheDocumentWindows) {
    Start();
    ASSERT_TRUE(m_app->OpenDocumentFile(MakeFile(Path("a.mdb"))));
    // "&Know" and "&Window" come with the first document window and go with the last one, as the
    // same list after the close shows.
    EXPECT_EQ(MenuTitles(Frame()),
              QStringList({"&File", "&Know", "&Compare", "&View", "&Window", "&Help"}));
    EXPECT_EQ(Frame()->windowTitle(), QStringLiteral("Memora - a.mdb"));
    EXPECT_TRUE(Frame()->DispatchCommand(ID_FILE_CLOSE));
    EXPECT_EQ(DocumentCount(), 0u);
    EXPECT_EQ(MenuTitles(Frame()), QStringList({"&File", "&Compare", "&View", "&Help"}));
    EXPECT_EQ(Frame()->windowTitle(), QStringLiteral("Memora"));
}

TEST_F(ShellTest, CommandsWithoutHandlerAreDisabledInBothMenus) {
    Start();
    // Counts the menus of the present bar that hold the command's action; contains() adds 0 or 1
    // for each menu. An action can exist in the frame without being in any menu shown, hence the
    // search from the bar.
    auto inMenus = [this](unsigned nID) {
        QAction* pAction = Frame()->FindCommandAction(nID);
        int n = 0;
        for (QAction* pTop : Frame()->menuBar()->actions())
            n += pTop->menu()->actions().contains(pAction);
        return n;
    };
    // The order matters: the pass without a document has to come first, because the second pass
    // opens one and leaves it open.
    for (bool bDocument : {false, true}) {
        SCOPED_TRACE(bDocument ? "menu 129" : "menu 128");
        if (bDocument) {
            ASSERT_TRUE(m_app->OpenDocumentFile(MakeFile(Path("a.mdb"))));
        }
        EXPECT_EQ(inMenus(ID_COMPARE_FILES), 1);
        EXPECT_FALSE(ActionEnabled(ID_COMPARE_FILES));
        // This close entry belongs to the menu without a document, where it stands disabled;
        // ID_FILE_CLOSE is the one that works once a document is open.
        EXPECT_EQ(inMenus(ID_FILE_CLOSE_NODOC), bDocument ? 0 : 1);
        EXPECT_FALSE(ActionEnabled(ID_FILE_CLOSE_NODOC));
        EXPECT_EQ(ActionEnabled(ID_FILE_CLOSE), bDocument);
        // A disabled command is refused on dispatch too, not merely greyed in the menu.
        EXPECT_FALSE(Frame()->DispatchCommand(ID_COMPARE_FILES));
    }
}

TEST_F(ShellTest, RecentFileListKeepsNineAndDropsTheOldest) {
    Start();
    QStringList opened;
    // One file more than the list holds. Each document is closed again, so that the later command
    // for a recent file has to reopen it rather than activate an open window.
    for (int i = 1; i <= 10; ++i) {
        opened << MakeFile(Path(QStringLiteral("k%1.mdb").arg(i)));
        ASSERT_TRUE(m_app->OpenDocumentFile(opened.back()));
        EXPECT_TRUE(Frame()->DispatchCommand(ID_FILE_CLOSE));
    }
    const CRecentFileList& list = *m_app->GetRecentFileList();
    ASSERT_EQ(list.GetCount(), 9);
    // The list runs from newest to oldest: list[0] is opened[9] (k10.mdb) and list[8] is opened[1]
    // (k2.mdb). k1.mdb, the first opened, has fallen off.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(list[i], opened[9 - i]);

    // Reopening an entry moves it to the front and keeps nine.
    EXPECT_TRUE(Frame()->DispatchCommand(ID_FILE_MRU_FILE1 + 8));
    // The ninth entry was k2.mdb, so the order is now k2, k10, k9 and so on down to k3. The File1
    // and File9 checks at the end of the test rest on this order.
    EXPECT_EQ(list[0], opened[1]);
    EXPECT_EQ(list.GetCount(), 9);

    // The menu shows the entries in place of the placeholder.
    QMenu* pFile = TopMenu(Frame(), QStringLiteral("&File"));
    // Emitting the signal by hand runs what the frame does when the menu opens, without a popup on
    // the screen.
    emit pFile->aboutToShow();
    // The entry carries its number as the access key, followed here by the whole path.
    EXPECT_EQ(Frame()->FindCommandAction(ID_FILE_MRU_FILE1)->text(),
              QStringLiteral("&1 ") + opened[1]);
    EXPECT_TRUE(Frame()->FindCommandAction(ID_FILE_MRU_FILE9)->isVisible());

    // Exit writes them to the profile, newest as File1.
    m_app->ExitInstance();
    QFile ini(CWinApp::ProfilePath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    // The section header is part of the expected text, so File1 has to be the first line of its
    // section.
    EXPECT_TRUE(text.contains(QStringLiteral("[Recent File List]\nFile1=") + opened[1] + "\n"))
        << text.toStdString();
    // File9 is opened[2], k3.mdb: it became the oldest when k2.mdb moved from the last place to
    // the first.
    EXPECT_TRUE(text.contains(QStringLiteral("File9=") + opened[2] + "\n")) << text.toStdString();
}

// With no entries, the first action keeps its placeholder text and is disabled, while the next one
// is hidden.
TEST_F(ShellTest, RecentFilePlaceholderIsGreyWhileTheListIsEmpty) {
    Start();
    QMenu* pFile = TopMenu(Frame(), QStringLiteral("&File"));
    emit pFile->aboutToShow();
    QAction* pFirst = Frame()->FindCommandAction(ID_FILE_MRU_FILE1);
    EXPECT_EQ(pFirst->text(), QStringLiteral("Recent File"));
    EXPECT_FALSE(ActionEnabled(ID_FILE_MRU_FILE1));
    EXPECT_FALSE(Frame()->FindCommandAction(ID_FILE_MRU_FILE1 + 1)->isVisible());
}

TEST_F(ShellTest, EditingKeysDoNothing) {
    Start();
    ASSERT_TRUE(m_app->OpenDocumentFile(MakeFile(Path("a.mdb"))));
    Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
    // The keys reach no control either: a list box of the view has the focus.
    if (auto* pList = Frame()->GetActiveView()->findChild<QListWidget*>()) {
        // A current item gives the copy, cut and delete keys something to act on. With an empty
        // list, an untouched clipboard would prove little.
        pList->addItem(QStringLiteral("/data/a.txt"));
        pList->setCurrentRow(0);
        pList->setFocus();
    }
    // A known text, so that a copy or a cut by any of the keys would show as a change.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    // The usual editing shortcuts in both their forms, for example Ctrl+C and Ctrl+Insert, and
    // then F6 and Shift+F6 for moving between panes.
    const QKeyCombination keys[] = {Qt::CTRL | Qt::Key_C,        Qt::CTRL | Qt::Key_Insert,
                                    Qt::CTRL | Qt::Key_X,        Qt::SHIFT | Qt::Key_Delete,
                                    Qt::CTRL | Qt::Key_V,        Qt::SHIFT | Qt::Key_Insert,
                                    Qt::CTRL | Qt::Key_Z,        Qt::ALT | Qt::Key_Backspace,
                                    Qt::Key_F6 | Qt::NoModifier, Qt::SHIFT | Qt::Key_F6};
    for (QKeyCombination key : keys)
        QTest::keyClick(Frame(), key.key(), key.keyboardModifiers());
    QCoreApplication::processEvents();
    // These checks together cover what a key could have set off: a message, a clipboard change, a
    // print or a closed document. The print count of 0 is also the base for the Ctrl+P check
    // below.
    EXPECT_TRUE(m_app->m_messages.empty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    EXPECT_EQ(m_app->m_nPrintDialogs, 0);
    EXPECT_EQ(DocumentCount(), 1u);
    for (unsigned nID :
         {ID_EDIT_COPY, ID_EDIT_CUT, ID_EDIT_PASTE, ID_EDIT_UNDO, ID_NEXT_PANE, ID_PREV_PANE})
        EXPECT_FALSE(Frame()->QueryCommand(nID).m_bEnabled) << nID;

    // Ctrl+P prints the active view, and the print reaches the printer.
    QTest::keyClick(Frame(), Qt::Key_P, Qt::ControlModifier);
    // The test application counts the print dialogs and names the file that the output goes to. A
    // file of more than 0 bytes shows that printing went past the dialog.
    EXPECT_EQ(m_app->m_nPrintDialogs, 1);
    EXPECT_GT(QFile(m_app->m_strPdf).size(), 0);
}

TEST_F(ShellTest, AboutBoxShowsTheVersion) {
    CAboutDialog about;
    EXPECT_EQ(about.m_strVersion, QStringLiteral("1.01"));
    auto* pVersion = qobject_cast<QLabel*>(about.GetDlgItem(IDC_VERSION));
    ASSERT_NE(pVersion, nullptr);
    EXPECT_EQ(pVersion->text(), QStringLiteral("1.01"));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About memora"));
    // Sizes and positions are given in dialog units and converted by the dialog itself, so the
    // expected pixels follow the font in use instead of being fixed numbers.
    EXPECT_EQ(about.size(), QSize(about.Units().X(217), about.Units().Y(55)));
    EXPECT_EQ(pVersion->geometry(), about.Units().Rect(79, 7, 31, 13));

    // The About command reaches the application and shows the box modally.
    Start();
    QString shown;
    // The timer has to be set before the command is dispatched: the box runs its own event loop,
    // and DispatchCommand returns only after it closes. The timer fires inside that loop, reads
    // the label and ends the box. If no About box is up, "shown" stays empty and the last check
    // fails.
    QTimer::singleShot(0, [&] {
        if (auto* pBox = dynamic_cast<CAboutDialog*>(QApplication::activeModalWidget())) {
            shown = qobject_cast<QLabel*>(pBox->GetDlgItem(IDC_VERSION))->text();
            pBox->OnOK();
        }
    });
    EXPECT_TRUE(Frame()->DispatchCommand(ID_APP_ABOUT));
    EXPECT_EQ(shown, QStringLiteral("1.01"));
}

// Dialogs have a title and a close button, never a minimise or maximise one.
// Their size is fixed, also once shown (a long caption widens them): window
// managers that read no button hints, openbox among them, refuse to
// maximise a window of fixed size.
TEST_F(ShellTest, DialogsHaveNoMinimiseOrMaximiseButton) {
    Start();
    CAboutDialog about;
    CInputDialog input;
    // Set before the dialog is shown, so that the widening for the caption happens in show() and
    // the size checks see the widened dialog.
    input.m_strCaption =
        QStringLiteral("a caption far longer than the dialog is wide, to widen it");
    CDirectoryDialog chooser(QStringLiteral("/"), QStringLiteral("choose"));
    CProgressDialog progress(nullptr);
    // The list's type is written out because the four addresses have different types, from which
    // the loop could not deduce a common one.
    for (QDialog* pDialog : std::initializer_list<QDialog*>{&about, &input, &chooser, &progress}) {
        SCOPED_TRACE(pDialog->metaObject()->className());
        const Qt::WindowFlags flags = pDialog->windowFlags();
        // Without this flag Qt may add its default title-bar buttons, and the absence of the two
        // hints below would say little about the real window.
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        pDialog->show();
        // Equal minimum and maximum sizes are what makes the size fixed. The next check makes sure
        // that the shown dialog really has that size.
        EXPECT_EQ(pDialog->minimumSize(), pDialog->maximumSize());
        EXPECT_EQ(pDialog->size(), pDialog->maximumSize());
        pDialog->hide();
    }
    // Shows that the long caption did widen the dialog beyond its 186 units, so the checks in the
    // loop covered that case.
    EXPECT_GT(input.width(), input.Units().X(186));
}

// A message box has the dialogs' title bar and a fixed size, with its
// details shown as well as hidden.
TEST_F(ShellTest, MessageBoxesHaveNoMinimiseOrMaximiseButton) {
    Start();
    Qt::WindowFlags flags;
    // Gets one entry with the details hidden and one with them shown. If no message box appears it
    // stays empty, and the comparison with two true values fails.
    std::vector<bool> fixed;
    QTimer::singleShot(0, [&] {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!pBox)
            return;
        flags = pBox->windowFlags();
        fixed.push_back(pBox->minimumSize() == pBox->maximumSize());
        // The details button is found by its role, since its label depends on the state and the
        // language. The click resizes the box, which must then be fixed at its new size.
        for (QAbstractButton* pButton : pBox->buttons())
            if (pBox->buttonRole(pButton) == QMessageBox::ActionRole)
                pButton->click(); // Show Details...
        fixed.push_back(pBox->minimumSize() == pBox->maximumSize());
        pBox->close();
    });
    // Naming CWinApp calls the framework's version and so shows a real box. The test application's
    // own version collects the texts in m_messages instead. The call returns after the timer has
    // closed the box.
    m_app->CWinApp::DoMessageBox(QStringLiteral("Some files were passed over"), MB_OK,
                                 QStringLiteral("1 not read"),
                                 QStringLiteral("/tmp/disk.img (File too large)"));
    EXPECT_EQ(flags, kDialogFlags);
    EXPECT_EQ(fixed, std::vector<bool>({true, true}));
}

TEST_F(ShellTest, DroppedFilesOpenEachAsADocument) {
    Start();
    const QStringList files = {MakeFile(Path("one.mdb")), MakeFile(Path("two.mdb"))};
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(files[0]), QUrl::fromLocalFile(files[1])});
    // Qt offers a drop only to a widget that accepted the drag on entry, so the frame's acceptance
    // is checked as well as the drop itself.
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Frame(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Frame(), &drop);
    EXPECT_TRUE(Frame()->acceptDrops());
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(m_app->m_messages, std::vector<QString>());
    // No wait is needed here: dropped files are opened while the drop is handled, unlike dropped
    // folders, whose comparison starts after it.
    ASSERT_EQ(DocumentCount(), 2u);
    QStringList paths;
    // The documents are listed in the order they were opened, so the comparison with "files" also
    // checks that the order of the drop is kept.
    for (CDocument* pDoc : m_app->GetDocTemplates().front()->GetDocuments())
        paths << pDoc->GetPathName();
    EXPECT_EQ(paths, files);
}

// Dropped folders start a search: one folder for its duplicates, two
// compared; a knowledge base dropped with them still opens; three folders
// are refused.
TEST_F(ShellTest, DroppedFoldersAreSearchedOrCompared) {
    Start();
    // Three files of equal content: one/a and one/b are duplicates within one folder, and two/c
    // matches them from the other. Both kinds of search therefore have something to find.
    for (const char* name : {"one/a", "one/b", "two/c"}) {
        QDir().mkpath(QFileInfo(Path(name)).path());
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("same");
    }
    const QString strDb = MakeFile(Path("k.mdb"));
    // Sends the drag and the drop as one step. The mime data lives on the stack, which is enough
    // because both events are handled before sendEvent returns.
    auto drop = [this](const QStringList& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(Frame(), &enter);
        QDropEvent event(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Frame(), &event);
    };
    auto titles = [this] {
        QStringList shown;
        for (CDocument* pDoc : m_app->GetDocTemplates().front()->GetDocuments())
            shown << pDoc->GetTitle();
        return shown;
    };
    drop({Path("one")});
    // The search starts once the drop is over, so its document appears later. If none comes, the
    // first message the application gave is printed as the likely reason.
    ASSERT_TRUE(WaitFor([&] { return DocumentCount() == 1; }))
        << (m_app->m_messages.empty() ? "" : m_app->m_messages.front().toStdString());
    // The folder was dropped without a final slash; the title shows it with one, the form that
    // CompareDirectories needs.
    EXPECT_EQ(titles(), QStringList({"Duplicates in " + Path("one") + "/"}));
    // The knowledge base lies between the two folders, so the folders have to be sorted out from
    // the files and still be paired in their order. The count goes from 1 to 3: k.mdb and one
    // result.
    drop({Path("one"), strDb, Path("two")});
    ASSERT_TRUE(WaitFor([&] { return DocumentCount() == 3; }));
    // mid(1) skips the result of the first drop. k.mdb comes before the comparison although it was
    // dropped after the first folder, because it opens during the drop and the comparison waits
    // for the end of it.
    EXPECT_EQ(titles().mid(1),
              QStringList({"k.mdb", Path("one") + "/ compared with " + Path("two") + "/"}));
    EXPECT_TRUE(m_app->m_messages.empty());
    // The same folder twice still counts as two, so this makes three folders. The refusal comes
    // during the drop, and the message can be checked at once.
    drop({Path("one"), Path("two"), Path("one")});
    EXPECT_EQ(
        m_app->m_messages,
        std::vector<QString>{"Drop one folder to find its duplicates, or two to compare them."});
    // Gives a comparison that was queued in spite of the message the chance to run, before the
    // count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(DocumentCount(), 3u);
}

TEST_F(ShellTest, StatusTextStaysUntilAPromptOrTheIdleTextReplacesIt) {
    Start();
    // Shared, because the handler stays with the application after the test body has ended; a
    // reference to a local counter would then dangle.
    auto pUpdates = std::make_shared<int>(0); // runs of the frame's update of the states
    m_app->MapTestUpdate(ID_APP_ABOUT, [pUpdates](CCmdUI& cmdUI) {
        ++*pUpdates;
        cmdUI.Enable(true);
    });
    m_app->ShowStatusText(QStringLiteral("/data/photos"));
    // Counts from after the text was set, so the three updates waited for are ones that could have
    // overwritten it.
    const int nBefore = *pUpdates;
    ASSERT_TRUE(WaitFor([&] { return *pUpdates >= nBefore + 3; })) << "three idle updates";
    EXPECT_EQ(Frame()->GetMessagePaneText(), QStringLiteral("/data/photos"));

    QToolBar* pBar = static_cast<CMainFrame*>(Frame())->GetToolBar();
    QWidget* pNew = pBar->widgetForAction(Frame()->FindCommandAction(ID_FILE_NEW));
    Hover(pNew);
    EXPECT_EQ(Frame()->GetMessagePaneText(), QStringLiteral("Create a new document"));
    Leave(pNew);
    // Leaving the button brings back the idle text, not the path that stood there before the
    // hover.
    EXPECT_EQ(Frame()->GetMessagePaneText(), QStringLiteral("Ready"));

    m_app->ShowStatusMessage(IDS_COMPARING_FILES);
    EXPECT_EQ(Frame()->GetMessagePaneText(), QStringLiteral("Comparing files, please wait ..."));
}

TEST_F(ShellTest, ToolBarButtonsShowTheirPromptWhileHovered) {
    struct Entry {
        unsigned nID;
        const char* prompt;
        const char* tooltip;
    } const entries[] = {
        {ID_FILE_NEW, "Create a new document", "New"},
        {ID_FILE_OPEN, "Open an existing document", "Open"},
        {ID_KNOW_EMPTY_LEFT, "clear the content of the listbox on left side", "Clear left"},
        {ID_KNOW_EMPTY_RIGHT, "Clear content of listbox at right side", "Clear right"},
        {ID_KNOW_ADD_RIGHT_TO_LEFT, "add files from right list box to left list",
         "Add right to left"},
        {ID_KNOW_ADD_FILES, "add selected files from open dialog to known", "add files"},
        {ID_KNOW_ADD_DIRECTORY, "add files from a directory into knowledge", "add directory"},
        {ID_KNOW_CHECK_FILES, "compare files against knowledge", "compare files"},
        {ID_KNOW_CHECK_DIRECTORY, "compare all files in directory against known files",
         "compare directory"},
        {ID_APP_ABOUT, "Display program information, version number and copyright", "About"},
    };
    Start();
    QToolBar* pBar = static_cast<CMainFrame*>(Frame())->GetToolBar();
    std::vector<unsigned> shown;
    // A separator carries no command of its own, so it is entered as ID_SEPARATOR. That makes the
    // list comparable with the tool-bar resource, position by position.
    for (QAction* pAction : pBar->actions())
        shown.push_back(pAction->isSeparator() ? ID_SEPARATOR : pAction->data().toUInt());
    // Checks the full order against the resource; the table above serves for the texts alone.
    EXPECT_EQ(shown, ToolBarResource(IDR_MAINFRAME));
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.nID);
        QWidget* pButton = pBar->widgetForAction(Frame()->FindCommandAction(e.nID));
        ASSERT_NE(pButton, nullptr);
        EXPECT_EQ(pButton->toolTip(), QString::fromUtf8(e.tooltip));
        Hover(pButton);
        // No document is open, so the buttons of the knowledge commands are disabled here, and
        // they must show their prompts all the same.
        EXPECT_EQ(Frame()->GetMessagePaneText(), QString::fromUtf8(e.prompt));
        Leave(pButton);
    }
}

TEST_F(ShellTest, ToolBarAndStatusBarCarryCheckMarks) {
    Start();
    auto* pFrame = static_cast<CMainFrame*>(Frame());
    // Each pass hides its bar with the first dispatch and shows it again with the second, so the
    // next pass finds both bars visible.
    for (unsigned nID : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR}) {
        QWidget* pBar = pFrame->GetToolBar();
        if (nID == ID_VIEW_STATUS_BAR)
            pBar = pFrame->GetStatusBar();
        EXPECT_TRUE(Frame()->QueryCommand(nID).m_bChecked);
        EXPECT_TRUE(Frame()->DispatchCommand(nID));
        // Asks whether the bar itself was hidden, whatever the state of the frame around it.
        EXPECT_FALSE(pBar->isVisibleTo(pFrame));
        EXPECT_FALSE(Frame()->QueryCommand(nID).m_bChecked);
        // The check mark is looked at twice: in the command's state as queried, and in the action
        // that the menu displays. They are separate and have to agree.
        EXPECT_FALSE(Frame()->FindCommandAction(nID)->isChecked());
        EXPECT_TRUE(Frame()->DispatchCommand(nID));
        EXPECT_TRUE(Frame()->FindCommandAction(nID)->isChecked());
    }
}

TEST_F(ShellTest, WindowMenuListsTheDocumentWindows) {
    Start();
    ASSERT_TRUE(m_app->OpenDocumentFile(MakeFile(Path("a.mdb"))));
    ASSERT_TRUE(m_app->OpenDocumentFile(MakeFile(Path("b.mdb"))));
    EXPECT_TRUE(Frame()->DispatchCommand(ID_WINDOW_NEW)); // a second window on b.mdb
    QMenu* pWindow = TopMenu(Frame(), QStringLiteral("&Window"));
    ASSERT_NE(pWindow, nullptr);
    emit pWindow->aboutToShow();
    QStringList entries;
    // The first five actions are the menu's fixed ones; the window list follows. A star is added
    // for the checked entry, which is the active window, here the one made last.
    for (QAction* pAction : pWindow->actions().mid(5))
        entries << pAction->text() + (pAction->isChecked() ? "*" : "");
    EXPECT_EQ(entries, QStringList({"&1 a.mdb", "&2 b.mdb:1", "&3 b.mdb:2*"}));

    // Closing one of b's windows keeps b; its last window closes it.
    Frame()->MDIGetActive()->close();
    // The active window was b.mdb:2. b.mdb:1 still shows the document, so both documents remain
    // open until it is closed as well.
    EXPECT_EQ(DocumentCount(), 2u);
    Frame()->MDIGetActive()->close();
    EXPECT_EQ(DocumentCount(), 1u);
}

TEST_F(ShellTest, ShellOpenRequestReachesTheRunningInstance) {
    Start();
    ASSERT_FALSE(m_app->ShellServerName().isEmpty());
    const QStringList files = {MakeFile(Path("x.mdb")), MakeFile(Path("y.mdb"))};
    ASSERT_TRUE(CShellOpenServer::Send(files, m_app->ShellServerName()));
    // The request travels over the local socket to the server in this same process, and is read
    // only when the event loop runs. Hence the wait rather than a direct check.
    EXPECT_TRUE(WaitFor([&] { return DocumentCount() == 2; }));

    // A second instance does not take over the socket of the first.
    CShellOpenServer second([](const QStringList&) {});
    // The first server is still listening on the name, so the second must fail to listen and leave
    // the socket as it is.
    EXPECT_FALSE(second.Listen(m_app->ShellServerName()));
}

TEST_F(ShellTest, ExitDuringAPumpWaitsUntilTheLongOperationReturns) {
    Start();
    ASSERT_TRUE(m_app->OpenDocumentFile(MakeFile(Path("a.mdb"))));
    // Posted, not sent: the close has to lie in the queue until the pump takes it out, as a click
    // during a walk would. Qt owns the posted event and deletes it.
    QCoreApplication::postEvent(Frame(), new QCloseEvent);
    // The walk's pump delivers the close; the walk is told to stop, and the
    // document it works on stays.
    EXPECT_FALSE(m_app->PumpMessage());
    EXPECT_EQ(DocumentCount(), 1u);
    // Back in the event loop, the program ends and closes its documents.
    EXPECT_TRUE(WaitFor([&] { return DocumentCount() == 0; }));
    // Once the end has been carried out, the pending mark is cleared again.
    EXPECT_FALSE(m_app->IsQuitPending());
}

TEST_F(ShellTest, MessageBoxesAreTitledWithTheApplicationTitle) {
    Start();
    QString title;
    QTimer::singleShot(0, [&] {
        // Accepts any modal window, as the title alone matters here. Closing it lets DoMessageBox
        // return.
        if (QWidget* pBox = QApplication::activeModalWidget()) {
            title = pBox->windowTitle();
            pBox->close();
        }
    });
    m_app->CWinApp::DoMessageBox(QStringLiteral("Really delete the files?"), MB_YESNO);
    // All in lower case, unlike the main window's title, which begins with "Memora".
    EXPECT_EQ(title, QStringLiteral("memora"));
}

// A prompt with a reason below a blank line shows the reason as the box's
// informative text, the first paragraph alone as its text.
TEST_F(ShellTest, AReasonBelowTheMessageIsTheInformativeText) {
    Start();
    QString text, informative;
    QTimer::singleShot(0, [&] {
        if (auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = pBox->text();
            informative = pBox->informativeText();
            pBox->close();
        }
    });
    // The blank line is the divider: what stands before it becomes the text, what follows becomes
    // the informative text, and the line itself appears in neither.
    m_app->CWinApp::DoMessageBox(QStringLiteral("Cannot open it\n\nnot a regular file"), MB_OK);
    EXPECT_EQ(text, QStringLiteral("Cannot open it"));
    EXPECT_EQ(informative, QStringLiteral("not a regular file"));
}
// Each box keeps at least 150 by 100 pixels beside its margins.
TEST_F(ShellTest, CascadedWindowsKeepRoomForTheirTwoBoxes) {
    Start();
    // A fixed size, so that the room the cascade has to share out does not depend on the screen.
    Frame()->resize(1000, 750);
    ASSERT_TRUE(m_app->OpenDocumentFile(MakeFile(Path("a.mdb"))));
    ASSERT_TRUE(m_app->OpenDocumentFile(MakeFile(Path("b.mdb"))));
    EXPECT_TRUE(Frame()->DispatchCommand(ID_WINDOW_CASCADE));
    for (CMDIChildWnd* pFrame : Frame()->GetChildFrames()) {
        SCOPED_TRACE(pFrame->windowTitle().toStdString());
        // Two boxes side by side and their margins: 2 * 150 + 40 = 340 pixels of width. The height
        // below needs one box and its margins: 50 + 100 + 10 = 160 pixels.
        EXPECT_GE(pFrame->GetActiveView()->width(), 2 * 150 + 40);
        EXPECT_GE(pFrame->GetActiveView()->height(), 50 + 100 + 10);
    }
}

TEST_F(ShellTest, TitleOfAMaximisedWindowGoesInBrackets) {
    Start();
    ASSERT_TRUE(m_app->OpenDocumentFile(MakeFile(Path("know1.mdb"))));
    EXPECT_EQ(Frame()->windowTitle(), QStringLiteral("Memora - know1.mdb"));
    Frame()->MDIGetActive()->showMaximized();
    QCoreApplication::processEvents();
    EXPECT_EQ(Frame()->windowTitle(), QStringLiteral("Memora - [know1.mdb]"));
    // A document opened while the active window is maximised gets a maximised window too, so its
    // title appears in brackets without a further step.
    ASSERT_TRUE(m_app->OpenDocumentFile(MakeFile(Path("know2.mdb"))));
    QCoreApplication::processEvents();
    EXPECT_EQ(Frame()->windowTitle(), QStringLiteral("Memora - [know2.mdb]"));
    Frame()->MDIGetActive()->showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(Frame()->windowTitle(), QStringLiteral("Memora - know2.mdb"));
}

TEST_F(ShellTest, ControlKeysMoveBetweenAndCloseTheDocumentWindows) {
    Start();
    ASSERT_TRUE(m_app->OpenDocumentFile(MakeFile(Path("a.mdb"))));
    ASSERT_TRUE(m_app->OpenDocumentFile(MakeFile(Path("b.mdb"))));
    ASSERT_TRUE(m_app->OpenDocumentFile(MakeFile(Path("c.mdb"))));
    Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
    // Pending events are handled first, so that a change of window caused by the last key has
    // taken effect before the title is read.
    auto active = [this] {
        QCoreApplication::processEvents();
        return Frame()->MDIGetActive()->windowTitle();
    };
    // Each step starts from the window that the step before left active. The windows were opened
    // as a, b, c, and c is active at first: going forward wraps round to a, then reaches b; going
    // back returns to a.
    struct Step {
        QKeyCombination key;
        const char* activeAfter;
    } const steps[] = {
        {Qt::CTRL | Qt::Key_F6, "a.mdb"},
        {Qt::CTRL | Qt::Key_F6, "b.mdb"},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_F6, "a.mdb"},
        {Qt::CTRL | Qt::Key_Tab, "b.mdb"},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, "a.mdb"},
    };
    EXPECT_EQ(active(), "c.mdb");
    for (const Step& step : steps) {
        // The key goes to the view inside the active document window, not to the frame, so the
        // shortcut has to work from where the user's focus normally is.
        QTest::keyClick(Frame()->MDIGetActive()->GetActiveView(), step.key.key(),
                        step.key.keyboardModifiers());
        EXPECT_EQ(active(), step.activeAfter) << QKeySequence(step.key).toString().toStdString();
    }
    // The last step left a.mdb active, so Ctrl+F4 closes that one. Two documents remain, and a.mdb
    // is no longer found among them.
    QTest::keyClick(Frame()->MDIGetActive()->GetActiveView(), Qt::Key_F4, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(DocumentCount(), 2u);
    EXPECT_EQ(m_app->GetDocTemplates().front()->FindOpenDocument(Path("a.mdb")), nullptr);
}

TEST_F(ShellTest, HighlightedMenuItemsShowTheirPromptEnabledOrNot) {
    Start();
    Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
    QMenu* pCompare = TopMenu(Frame(), QStringLiteral("&Compare"));
    ASSERT_NE(pCompare, nullptr);
    QMenuBar* pBar = Frame()->menuBar();
    // The menu is opened with a real click, because its items are highlighted by the mouse only
    // while it is visible.
    QTest::mouseClick(pBar, Qt::LeftButton, {},
                      pBar->actionGeometry(pCompare->menuAction()).center());
    ASSERT_TRUE(WaitFor([&] { return pCompare->isVisible(); }));
    struct Item {
        unsigned nID;
        const char* prompt;
    } const items[] = {
        {ID_COMPARE_DIRECTORIES, "compare files in directory trees by content in files"},
        {ID_COMPARE_FILES, "compare two sets of files by content"},
        {ID_FIND_DUPLICATES, "find duplicate files by content"},
    };
    // The middle item, ID_COMPARE_FILES, has no handler and is disabled; its prompt has to appear
    // like those of its neighbours.
    for (const Item& item : items) {
        QAction* pAction = Frame()->FindCommandAction(item.nID);
        QTest::mouseMove(pCompare, pCompare->actionGeometry(pAction).center());
        QCoreApplication::processEvents();
        EXPECT_EQ(Frame()->GetMessagePaneText(), QString::fromUtf8(item.prompt)) << item.nID;
    }
    // Closes the popup, which would otherwise go on taking the mouse and the keys.
    pCompare->close();
}

// A recent file that is gone is said to be gone and taken off the list; it
// is not made anew.
TEST_F(ShellTest, RecentFileThatIsGoneIsDroppedNotCreated) {
    Start();
    const QString gone = MakeFile(Path("gone.mdb"));
    const QString kept = MakeFile(Path("kept.mdb"));
    // The order decides the places in the list: "gone" is opened first and ends up second, "kept"
    // is first. Closing each window also closes its document, so the commands below must open the
    // files anew.
    for (const QString& path : {gone, kept}) {
        ASSERT_TRUE(m_app->OpenDocumentFile(path));
        Frame()->MDIGetActive()->close();
    }
    ASSERT_EQ((*m_app->GetRecentFileList())[1], gone);
    QFile::remove(gone);
    // The command counts as handled even though no document opens; the outcome shows in the
    // message and the list.
    EXPECT_TRUE(Frame()->DispatchCommand(ID_FILE_MRU_FILE1 + 1));
    EXPECT_FALSE(QFile::exists(gone));
    EXPECT_EQ(DocumentCount(), 0u);
    ASSERT_EQ(m_app->m_messages.size(), 1u);
    EXPECT_TRUE(m_app->m_messages[0].startsWith(gone + "\nThis file no longer exists."));
    EXPECT_EQ(m_app->GetRecentFileList()->GetCount(), 1);
    // The entry that remains still works after the other one was taken out.
    EXPECT_TRUE(Frame()->DispatchCommand(ID_FILE_MRU_FILE1));
    EXPECT_EQ(DocumentCount(), 1u);
}

// "Threads" in "Settings" sets the threads the walks fingerprint on, unless
// MEMORA_THREADS is set.
class ThreadsSettingTest : public ShellTest {
protected:
    // ThreadCount after a start with the setting and the variable (null:
    // unset).
    int ThreadsAfterStart(const char* setting, const char* variable) {
        // Clears a count that an earlier start may have left, so that the answer comes from the
        // two arguments alone.
        CEngineOptions::SetThreads(0);
        if (variable)
            setenv("MEMORA_THREADS", variable, 1);
        else
            unsetenv("MEMORA_THREADS");
        // Has to be written before Start, since the setting is read during start-up.
        m_app->WriteProfileString(QStringLiteral("Settings"), QStringLiteral("Threads"),
                                  QString::fromLatin1(setting));
        Start();
        // Taken before the lines below reset the count. The variable and the count belong to the
        // whole process, and left in place they would reach the tests that follow.
        int threads = CEngineOptions::Get().nThreads;
        unsetenv("MEMORA_THREADS");
        CEngineOptions::SetThreads(0);
        return threads;
    }
};

TEST_F(ThreadsSettingTest, TheSettingSetsTheCount) {
    EXPECT_EQ(ThreadsAfterStart("3", nullptr), 3);
}

TEST_F(ThreadsSettingTest, TheVariableWinsOverTheSetting) {
    // The two numbers differ, so the result tells which source was used.
    EXPECT_EQ(ThreadsAfterStart("3", "2"), 2);
}

TEST_F(ThreadsSettingTest, ZeroMeansOnePerProcessor) {
    unsetenv("MEMORA_THREADS");
    // The engine's own count with neither variable nor setting serves as the expected value, so
    // the test holds on machines with any number of processors.
    const int processors = CEngineOptions::Get().nThreads;
    EXPECT_EQ(ThreadsAfterStart("0", nullptr), processors);
}

// Without a display that answers, memora says so in one line and ends,
// instead of the toolkit aborting.
TEST(MemoraStart, WithoutADisplaySaysSoInOneLine) {
    // Two ways to have no display: the variable is missing, or it names a display where no server
    // answers. The cast gives both list elements one type.
    for (const char* display : {static_cast<const char*>(nullptr), ":4711"}) {
        SCOPED_TRACE(display ? display : "DISPLAY unset");
        QProcess memora;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // All three go, since a Wayland display or a chosen Qt platform such as "offscreen" would
        // let the program start after all.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        if (display)
            env.insert("DISPLAY", display);
        memora.setProcessEnvironment(env);
        memora.start(MEMORA_PATH, {});
        ASSERT_TRUE(memora.waitForFinished(kHangLimitMs));
        // An abort in the toolkit would count as a crash; NormalExit together with code 1 shows
        // that the program ended by itself.
        EXPECT_EQ(memora.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(memora.exitCode(), 1);
        const QByteArray err = memora.readAllStandardError();
        // Exactly one newline in the output means exactly one line, with nothing from the toolkit
        // around it.
        EXPECT_TRUE(err.startsWith("memora: no display") && err.count('\n') == 1)
            << err.toStdString();
    }
}

// --help and --version answer on standard output with exit 0, without a
// display; the files of --shell-open are never taken for options.
TEST(MemoraStart, HelpAndVersionNeedNoDisplay) {
    // The usage text is checked by its beginning only, the version by its complete first line,
    // newline included.
    const struct {
        QStringList args;
        QByteArray out; // standard output starts so
    } cases[] = {
        {{"--help"}, "Usage: "},
        {{"-h"}, "Usage: "},
        {{"--version"}, "memora " MEMORA_VERSION "\n"},
        {{"-v"}, "memora " MEMORA_VERSION "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess memora;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        memora.setProcessEnvironment(env);
        memora.start(MEMORA_PATH, c.args);
        ASSERT_TRUE(memora.waitForFinished(10000));
        EXPECT_EQ(memora.exitCode(), 0);
        EXPECT_TRUE(memora.readAllStandardOutput().startsWith(c.out));
        // Nothing on standard error, so the missing display is not complained about either.
        EXPECT_EQ(memora.readAllStandardError(), QByteArray());
    }
}

// A signal that ends the program while a comparison walks, or while its
// result document is open, removes the temporary database and its side
// files ("kn*") from $TMPDIR; the program still ends by the signal. The child is
// this test program in its comparison mode (see the tests' main), a
// process of its own with the application's real comparison.
TEST(MemoraSignals, EndingTheProgramLeavesNoTemporaryDatabase) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Forty files in four folders with ten different contents, so each content occurs four times:
    // files 0, 10, 20 and 30 all hold "0" a thousand times and lie in d0 and d2. The comparison
    // therefore has pairs to record.
    for (int i = 0; i < 40; ++i) {
        QDir().mkpath(dir.filePath(QStringLiteral("tree/d%1").arg(i % 4)));
        QFile file(dir.filePath(QStringLiteral("tree/d%1/f%2").arg(i % 4).arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(i % 10).repeated(1000));
    }
    int nRun = 0;
    for (const char* pszWhile : {"walking", "result"}) {
        for (int nSignal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(pszWhile) + " " + strsignal(nSignal));
            // Each of the six runs has its own directory, so a file left behind by one cannot be
            // mistaken for one of another.
            const QString strTmp = dir.filePath(QStringLiteral("tmp%1").arg(nRun++));
            ASSERT_TRUE(QDir().mkpath(strTmp));
            QProcess memora;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("TMPDIR", strTmp);
            memora.setProcessEnvironment(env);
            memora.start(QCoreApplication::applicationFilePath(),
                         {"--hold-comparison", pszWhile, dir.filePath("tree") + "/"});
            // The child prints the name of its state once it has reached it. Waiting for that
            // output, rather than for a span of time, makes sure the signal arrives in the
            // intended state.
            ASSERT_TRUE(memora.waitForReadyRead(kHangLimitMs))
                << memora.readAllStandardError().data();
            EXPECT_EQ(memora.readAllStandardOutput(), QByteArray(pszWhile) + "\n");
            // Shows that the temporary database exists just before the signal. Without this, the
            // empty directory at the end would prove nothing.
            EXPECT_EQ(QDir(strTmp).entryList({"kn*.mdb"}, QDir::Files).size(), 1);
            ::kill(memora.processId(), nSignal);
            ASSERT_TRUE(memora.waitForFinished(kHangLimitMs));
            // Qt reports a process killed by a signal as CrashExit and gives the signal's number
            // as the exit code. A program that caught the signal and then exited normally would
            // fail here.
            EXPECT_EQ(memora.exitStatus(), QProcess::CrashExit);
            EXPECT_EQ(memora.exitCode(), nSignal);
            // The pattern is wider than the one before the signal: it leaves out ".mdb" and
            // includes hidden files, so that side files are found as well.
            EXPECT_EQ(QDir(strTmp).entryList({"kn*"}, QDir::Files | QDir::Hidden), QStringList());
        }
    }
}
