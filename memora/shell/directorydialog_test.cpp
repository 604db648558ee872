// Tests of the directory chooser and the input dialog, driven through their
// controls on the offscreen platform.
#include "memora/shell/directorydialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <functional>

#include "memora/framework/pathtext.h"
#include "memora/knowledge/treefixture_test.h"
#include "memora/shell/inputdialog.h"
#include "memora/shell/resource.h"

// Lets failures print texts.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Controls are found by their resource ID written in decimal as the object name. The result is
// null unless a child has both that name and type T, so T must fit the control's real class.
template <class T> T* Control(QWidget* dialog, unsigned nID) {
    return dialog->findChild<T*>(QString::number(nID));
}

QStringList Entries(CDirectoryDialog& dialog) {
    QStringList entries;
    QListWidget* list = Control<QListWidget>(&dialog, IDC_DIRECTORY_LIST);
    for (int i = 0; i < list->count(); ++i)
        entries << list->item(i)->text();
    return entries;
}

QString Shown(CDirectoryDialog& dialog) {
    return Control<QLabel>(&dialog, IDC_PATH)->text();
}

// The entry must be given as the list shows it, with brackets and escapes, and occur exactly once.
// A failed ASSERT leaves only this helper, so the test goes on after it. Item rectangles are in
// viewport coordinates, which is why the clicks go to the viewport and not to the list.
void DoubleClick(CDirectoryDialog& dialog, const QString& entry) {
    QListWidget* list = Control<QListWidget>(&dialog, IDC_DIRECTORY_LIST);
    QList<QListWidgetItem*> items = list->findItems(entry, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << entry.toStdString();
    QRect rect = list->visualItemRect(items.first());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

void Click(QWidget* dialog, unsigned nID) {
    Control<QPushButton>(dialog, nID)->click();
}

// Runs action once the modal widget on top is another than outer, looking
// again at each turn of the event loop.
void WhenModalAbove(QWidget* outer, std::function<void(QWidget*)> action) {
    // The timer fires once and sets itself anew until another modal widget is found, so the call
    // returns at once and the looking is done by whichever event loop runs next. No modal widget
    // at all also means waiting on. The action is captured by copy, since the caller's copy is
    // gone by then.
    QTimer::singleShot(0, [outer, action] {
        QWidget* top = QApplication::activeModalWidget();
        if (top == nullptr || top == outer)
            WhenModalAbove(outer, action);
        else
            action(top);
    });
}

// Opens the chooser modally, runs steps inside it, returns DoModal's result.
int RunChooser(CDirectoryDialog& dialog, std::function<void()> steps) {
    // Queued before DoModal because DoModal returns only when the dialog ends; the steps then run
    // inside its event loop. They must lead to the dialog being closed, or the test never gets
    // past DoModal.
    QTimer::singleShot(0, [steps] { steps(); });
    return dialog.DoModal();
}

// Each test gets a fresh folder "work" holding the empty folder "src" and the file "a.txt", so a
// chooser opened on it lists "[..]", "[src]" and "a.txt".
class DirectoryDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        work = tree.Dir("work");
        tree.Dir("work/src");
        tree.File("work/a.txt");
    }
    QString Q(const std::string& path) { return QString::fromStdString(path); }

    CTreeFixture tree;
    std::string work;
};

} // namespace

// In "/a/b/../" the last slash goes first, then ".." takes "b" with it, which leaves "/a". The
// parent of the root is the root itself, and a relative path stays relative.
TEST(DirectoryDialog, NormalizesPaths) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"/a/", "/a"},  {"/a/b/../", "/a"}, {"/a/./", "/a"}, {"/../", "/"},
                 {"/", "/"},     {"/a/b", "/a/b"},   {"/a//", "/a"},  {"/a/b/..", "/a"},
                 {"/a/..", "/"}, {"rel/", "rel"}};
    for (const Case& c : cases)
        EXPECT_EQ(CDirectoryDialog::NormalizePath(c.in), c.out) << c.in;
}

TEST_F(DirectoryDialogTest, OpensOnTheInitialDirectory) {
    CDirectoryDialog dialog(Q(work + "/"), "Pick one");
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Pick one");
    EXPECT_EQ(Shown(dialog), Q(work));
    EXPECT_EQ(Entries(dialog), (QStringList{"[..]", "[src]", "a.txt"}));
    EXPECT_EQ(dialog.focusWidget(), Control<QListWidget>(&dialog, IDC_DIRECTORY_LIST));
    // Works out the expected drive from the machine's own mounts: the longest root that holds
    // work. Adding "/" before comparing keeps a root "/ho" from matching "/home/x"; "/" is tested
    // apart because "//" would match no such path.
    QString best;
    for (const QString& root : CDirectoryDialog::MountedRoots())
        if ((root == "/" || Q(work).startsWith(root + "/")) && root.size() > best.size())
            best = root;
    EXPECT_EQ(Control<QComboBox>(&dialog, IDC_DRIVE_COMBO)->currentText(), "[-" + best + "-]");
    dialog.OnCancel();
}

TEST_F(DirectoryDialogTest, KeepsItsCaptionWhenNoneIsGiven) {
    CDirectoryDialog dialog(Q(work), "");
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Directory chooser");
    dialog.OnCancel();
}

TEST_F(DirectoryDialogTest, RootHasNoParentEntry) {
    CDirectoryDialog dialog("/", "");
    dialog.show();
    EXPECT_EQ(Shown(dialog), "/");
    // What the root holds depends on the machine, so only the first entry is checked, and the list
    // must not be empty before first() is called on it.
    ASSERT_FALSE(Entries(dialog).isEmpty());
    EXPECT_NE(Entries(dialog).first(), "[..]");
    dialog.OnCancel();
}

TEST_F(DirectoryDialogTest, DoubleClickEntersDirectoriesOnly) {
    CDirectoryDialog dialog(Q(work), "");
    dialog.show();
    DoubleClick(dialog, "a.txt");
    EXPECT_EQ(Shown(dialog), Q(work));
    DoubleClick(dialog, "[src]");
    EXPECT_EQ(Shown(dialog), Q(work + "/src"));
    EXPECT_EQ(Entries(dialog), QStringList{"[..]"});
    // The first "[..]" leads from src back to work, the second from work to the root of the
    // fixture's tree.
    DoubleClick(dialog, "[..]");
    DoubleClick(dialog, "[..]");
    EXPECT_EQ(Shown(dialog), Q(tree.Root()));
    dialog.OnCancel();
}

// Byte order puts capitals before small letters, so "Zeta" comes before "alpha". "B.txt" still
// follows "[src]" because the files are a group of their own after the directories.
TEST_F(DirectoryDialogTest, ListsGroupsInByteOrder) {
    for (const char* name : {"beta", "Alpha", "Zeta", "alpha"})
        tree.Dir(std::string("work/") + name);
    tree.File("work/B.txt");
    CDirectoryDialog dialog(Q(work), "");
    dialog.show();
    EXPECT_EQ(Entries(dialog), (QStringList{"[..]", "[Alpha]", "[Zeta]", "[alpha]", "[beta]",
                                            "[src]", "B.txt", "a.txt"}));
    dialog.OnCancel();
}

TEST_F(DirectoryDialogTest, DriveChoiceShowsItsRoot) {
    CDirectoryDialog dialog(Q(work + "/src"), "");
    dialog.show();
    QComboBox* drives = Control<QComboBox>(&dialog, IDC_DRIVE_COMBO);
    int index = drives->findText("[-/-]");
    ASSERT_GE(index, 0);
    drives->setCurrentIndex(index);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex, so
    // the test emits it itself.
    emit drives->activated(index);
    EXPECT_EQ(Shown(dialog), "/");
    EXPECT_EQ(dialog.GetPathName(), Q(work + "/src/")); // shown when the choice was made
    dialog.OnCancel();
}

TEST_F(DirectoryDialogTest, NewDirectoryRefusesIllegalNames) {
    CDirectoryDialog dialog(Q(work), "");
    QString message;
    int result = RunChooser(dialog, [&] {
        // The watcher has to be set before the button is clicked at the end of these steps: that
        // click does not return until the input dialog has been dealt with.
        WhenModalAbove(&dialog, [&](QWidget* input) {
            EXPECT_EQ(input->windowTitle(), "Create a new directory");
            EXPECT_EQ(Control<QLabel>(input, IDC_PROMPT)->text(), "Enter name of new directory");
            Control<QLineEdit>(input, IDC_VALUE)->setText("what?");
            // Set before OK for the same reason. When it first looks, the input dialog has closed
            // and the message box is the modal widget on top.
            WhenModalAbove(input, [&](QWidget* box) {
                message = static_cast<QMessageBox*>(box)->text();
                EXPECT_EQ(box->parentWidget(), &dialog) << "the message stays above the chooser";
                static_cast<QMessageBox*>(box)->accept();
                // Queued and not clicked here, so that this callback returns and the box can end
                // before the chooser is closed.
                QTimer::singleShot(0, [&] { Click(&dialog, IDCANCEL); });
            });
            Click(input, IDOK);
        });
        Click(&dialog, IDC_NEW_DIRECTORY);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(message, "Name contains illegal characters");
    EXPECT_FALSE(std::filesystem::exists(tree.Path("work/what?")));
}

TEST_F(DirectoryDialogTest, NewDirectoryIsCreatedAndListed) {
    CDirectoryDialog dialog(Q(work), "");
    QStringList entries;
    QString shown;
    RunChooser(dialog, [&] {
        WhenModalAbove(&dialog, [&](QWidget* input) {
            Control<QLineEdit>(input, IDC_VALUE)->setText("new");
            // Queued before OK is clicked, but it runs only when control is back in an event loop.
            // By then the directory has been made and the list filled again, so the entries read
            // here include "[new]".
            QTimer::singleShot(0, [&] {
                entries = Entries(dialog);
                shown = Shown(dialog);
                Click(&dialog, IDCANCEL);
            });
            Click(input, IDOK);
        });
        Click(&dialog, IDC_NEW_DIRECTORY);
    });
    EXPECT_TRUE(std::filesystem::is_directory(tree.Path("work/new")));
    EXPECT_EQ(entries, (QStringList{"[..]", "[new]", "[src]", "a.txt"}));
    EXPECT_EQ(shown, Q(work));
    EXPECT_EQ(dialog.GetPathName(), Q(work + "/")); // the accepted name read the controls
}

// A directory whose name is not UTF-8 is listed, entered, extended and
// chosen by its bytes.
// A name with a newline is one entry on one line, and is entered as it is.
TEST_F(DirectoryDialogTest, OddNamesAreOneEntryEach) {
    tree.File("work/new\nline/inside");
    CDirectoryDialog dialog(Q(work), "");
    QStringList entries;
    RunChooser(dialog, [&] {
        entries = Entries(dialog);
        // The entry is found by its escaped text, a backslash and an "n", while the path returned
        // below must hold the real newline: the shown text is never used as the name.
        DoubleClick(dialog, "[new\\nline]");
        Click(&dialog, IDOK);
    });
    EXPECT_EQ(entries, (QStringList{"[..]", "[new\\nline]", "[src]", "a.txt"}));
    EXPECT_EQ(PathBytes(dialog.GetPathName()), work + "/new\nline/");
}

// Type-ahead finds names past the "[" of directories, and Enter takes the
// entry it highlighted; a pasted path is gone to.
TEST_F(DirectoryDialogTest, TypeAheadEnterAndPaste) {
    tree.Dir("work/tmp");
    tree.Dir("work/tools");
    // With tmp and tools both present, "t" stops at tmp, the first in byte order, and "to" moves
    // on to tools. "S" finds src, so case does not matter. "a" highlights a.txt, which is no
    // directory, so Enter gives work itself.
    const struct {
        const char* pszKeys; // typed in the list, then Enter
        const char* pszChosen;
    } cases[] = {
        {"t", "/tmp/"},
        {"to", "/tools/"},
        {"S", "/src/"},
        {"a", "/"}, // a file: the shown directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszKeys);
        // A new chooser for each case starts in work again, with no keys left over from the case
        // before.
        CDirectoryDialog dialog(Q(work), "");
        const int nResult = RunChooser(dialog, [&] {
            QListWidget* pList = Control<QListWidget>(&dialog, IDC_DIRECTORY_LIST);
            pList->setFocus();
            QTest::keyClicks(pList, c.pszKeys);
            // Enter alone closes the chooser with OK, so these steps click no button.
            QTest::keyClick(pList, Qt::Key_Return);
        });
        EXPECT_EQ(nResult, IDOK);
        EXPECT_EQ(PathBytes(dialog.GetPathName()), work + c.pszChosen);
    }

    CDirectoryDialog dialog(Q(work), "");
    QString strShown;
    RunChooser(dialog, [&] {
        // The text ends in a newline, as a copied line often does; it must not become part of the
        // folder's name.
        QApplication::clipboard()->setText(Q(work) + "/tools\n");
        QTest::keyClick(Control<QListWidget>(&dialog, IDC_DIRECTORY_LIST), Qt::Key_V,
                        Qt::ControlModifier);
        strShown = Shown(dialog);
        Click(&dialog, IDCANCEL);
    });
    EXPECT_EQ(strShown, Q(work) + "/tools");
}

TEST_F(DirectoryDialogTest, ByteNamesPassUnchanged) {
    // The byte 0xFF occurs in no valid UTF-8 text, so this name survives only if it is carried as
    // bytes. The list shows it as a backslash and "xFF".
    const std::string bytes = work + "/d\xff";
    tree.File("work/d\xff/one");
    tree.File("work/d\xff/two");
    CDirectoryDialog dialog(Q(work), "");
    QStringList entries;
    int result = RunChooser(dialog, [&] {
        DoubleClick(dialog, "[d\\xFF]");
        entries = Entries(dialog);
        WhenModalAbove(&dialog, [&](QWidget* input) {
            Control<QLineEdit>(input, IDC_VALUE)->setText("sub");
            // Queued before the input dialog's OK, so the chooser is accepted only after "sub" has
            // been created.
            QTimer::singleShot(0, [&] { Click(&dialog, IDOK); });
            Click(input, IDOK);
        });
        Click(&dialog, IDC_NEW_DIRECTORY);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(entries, (QStringList{"[..]", "one", "two"}));
    EXPECT_TRUE(std::filesystem::is_directory(bytes + "/sub"));
    // Creating a directory does not enter it: the result is the directory the chooser showed,
    // without "sub".
    EXPECT_EQ(PathBytes(dialog.GetPathName()), bytes + "/");
}

// A long list starts at its top after each move, so "[..]" is in sight.
TEST_F(DirectoryDialogTest, EachDirectoryIsShownFromTheTopOfItsList) {
    // Makes s10 to s49 in work and t10 to t49 in s49, so both lists are too long to be seen whole.
    // Two-digit numbers keep byte order equal to number order.
    for (int i = 0; i < 40; ++i) {
        tree.Dir("work/s" + std::to_string(10 + i));
        tree.Dir("work/s49/t" + std::to_string(10 + i));
    }
    CDirectoryDialog dialog(Q(work), "");
    dialog.show();
    QListWidget* list = Control<QListWidget>(&dialog, IDC_DIRECTORY_LIST);
    // Brings "[s49]" into view for the double-click and leaves the list scrolled down, an offset
    // that must not carry over to the next directory.
    list->scrollToBottom();
    DoubleClick(dialog, "[s49]");
    EXPECT_EQ(Shown(dialog), Q(work + "/s49"));
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->item(0))));
    dialog.OnCancel();
}

TEST_F(DirectoryDialogTest, IsWideEnoughForItsCaption) {
    const QString caption = "Choose second directory to compare files by content";
    CDirectoryDialog dialog(Q(work), caption);
    dialog.show();
    // The window manager puts an icon and buttons beside the caption.
    const int nTitleBar = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    EXPECT_GE(dialog.width(), dialog.fontMetrics().horizontalAdvance(caption) + 4 * nTitleBar);
    dialog.OnCancel();
}

TEST_F(DirectoryDialogTest, CancelAndOkGiveTheirDirectories) {
    // Entering src reads the controls before the move, so m_strPath still names work and Cancel
    // gives "work/". OK reads the label again and gives "work/src/".
    struct Case {
        const char* name;
        bool navigate;
        unsigned button;
        int result;
        std::string expected;
    } cases[] = {
        {"cancel at once", false, IDCANCEL, IDCANCEL, work + "/"},
        {"cancel after navigating", true, IDCANCEL, IDCANCEL, work + "/"},
        {"ok after navigating", true, IDOK, IDOK, work + "/src/"},
    };
    for (const Case& c : cases) {
        CDirectoryDialog dialog(Q(work), "");
        int result = RunChooser(dialog, [&] {
            if (c.navigate)
                DoubleClick(dialog, "[src]");
            Click(&dialog, c.button);
        });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(dialog.GetPathName(), Q(c.expected)) << c.name;
    }
}

TEST(InputDialog, ReadsTheValueBackOnOkOnly) {
    for (unsigned button : {unsigned(IDOK), unsigned(IDCANCEL)}) {
        CInputDialog dialog;
        dialog.m_strCaption = "Caption";
        dialog.m_strPrompt = "Prompt";
        dialog.m_strValue = "preset";
        // Runs inside DoModal's loop, after OnInitDialog has set the caption. "typed" then
        // replaces the preset in the edit box alone; m_strValue takes it only when OK reads the
        // controls, and Cancel leaves "preset".
        QTimer::singleShot(0, [&] {
            EXPECT_EQ(dialog.windowTitle(), "Caption");
            EXPECT_EQ(dialog.focusWidget(), Control<QLineEdit>(&dialog, IDC_VALUE));
            Control<QLineEdit>(&dialog, IDC_VALUE)->setText("typed");
            Click(&dialog, button);
        });
        int result = dialog.DoModal();
        EXPECT_EQ(result, int(button));
        EXPECT_EQ(dialog.m_strValue, button == IDOK ? "typed" : "preset");
    }
}
