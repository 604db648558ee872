// The file list view: its two boxes and their layout, the header texts and
// their colours, keeping the boxes in step with the lists, deleting the
// files of the left box, and printing the headers.

#include "memora/framework/mdichild.h"
#include "memora/framework/pathtext.h"
#include "memora/framework/stringtable.h"
#include "memora/knowledge/filewalker.h"
#include "memora/shell/documentfixture_test.h"
#include "memora/shell/listactions.h"

#include <QContextMenuEvent>
#include <QImage>
#include <QMdiSubWindow>
#include <QMenu>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

namespace {

// How long a wait for another process or a later event may last: only a
// safety net against a hang, never a time a test counts on.
const int kHangLimitMs = 60000;

// Makes a box hold exactly texts, each entry standing for the same path.
void Fill(QListWidget* pBox, const QStringList& texts) {
    CPathList list;
    for (const QString& text : texts)
        list.push_back(text.toStdString());
    pBox->clear();
    CMemoraView::SyncListBox(list, pBox);
}

// Whether some pixel of the band y0..y1 of image is close to colour.
bool HasColour(const QImage& image, int y0, int y1, QColor colour) {
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 60 &&
                std::abs(c.green() - colour.green()) < 60 &&
                std::abs(c.blue() - colour.blue()) < 60)
                return true;
        }
    return false;
}

} // namespace

TEST_F(DocumentTest, ViewPlacesTwoExtendedSelectionBoxesBelowTheHeaders) {
    ASSERT_TRUE(OpenKnowledge());
    CMemoraView* pView = ActiveView();
    for (QListWidget* pBox : {pView->m_wndLeftList, pView->m_wndRightList}) {
        EXPECT_EQ(pBox->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_FALSE(pBox->isSortingEnabled());
    }
    EXPECT_EQ(pView->m_wndLeftList->property("controlId").toUInt(), IDC_LEFT_LIST);
    EXPECT_EQ(pView->m_wndRightList->property("controlId").toUInt(), IDC_RIGHT_LIST);

    struct Case {
        QSize client;
        QRect left, right;
    } cases[] = {
        {{800, 600}, {10, 50, 380, 540}, {405, 50, 385, 540}},
        {{801, 61}, {10, 50, 380, 1}, {405, 50, 386, 1}},
        {{30, 50}, {10, 50, 1, 1}, {20, 50, 1, 1}}, // too small: one pixel each
    };
    for (const Case& c : cases) {
        pView->resize(c.client);
        EXPECT_EQ(pView->m_wndLeftList->geometry(), c.left) << c.client.width();
        EXPECT_EQ(pView->m_wndRightList->geometry(), c.right) << c.client.width();
    }
    const QRect before = pView->m_wndRightList->geometry();
    pView->resize(0, 0); // minimised: nothing moves
    EXPECT_EQ(pView->m_wndRightList->geometry(), before);
}

TEST_F(DocumentTest, HeaderTextsCountTheListsInRedAndBlueOnWhite) {
    Write("d/a", "1");
    Write("d/b", "2");
    ASSERT_TRUE(OpenKnowledge());
    CMemoraView* pView = ActiveView();
    EXPECT_EQ(pView->GetHeaderTexts(),
              QStringList({Path("k.mdb") + "   0 known file entries", "Known: 0", "Unknown: 0"}));
    App().m_openFiles.push_back({Path("d/a")});
    Run(ID_KNOW_ADD_FILES);
    App().m_openFiles.push_back({Path("d/a"), Path("d/b"), Path("d/a")});
    Run(ID_KNOW_CHECK_FILES);
    EXPECT_EQ(pView->GetHeaderTexts(),
              QStringList({Path("k.mdb") + "   1 known file entries", "Known: 2", "Unknown: 1"}));
    EXPECT_EQ(pView->GetLeftBoxBytesText(), "Left box: 1 bytes")
        << "a file listed twice counts once";

    pView->resize(800, 600);
    const QImage image = pView->grab().toImage();
    EXPECT_EQ(image.pixelColor(400, 5), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(797, 597), QColor(Qt::white));
    EXPECT_TRUE(HasColour(image, 10, 28, QColor(255, 0, 0)));
    EXPECT_TRUE(HasColour(image, 30, 48, QColor(0, 0, 255)));
    EXPECT_FALSE(HasColour(image, 30, 48, QColor(255, 0, 0)));
}

TEST_F(DocumentTest, HeaderTextsAfterAComparisonOfThreePairs) {
    for (const char* name : {"a1", "a2", "b1", "b2", "c1", "c2"})
        Write(QStringLiteral("p/") + name, QByteArray(1, name[0]) + "content");
    m_chooser.Add(Path("p"));
    Run(ID_FIND_DUPLICATES);
    CMemoraView* pView = ActiveView();
    ASSERT_TRUE(pView);
    const QString strDir = Path("p") + "/";
    EXPECT_EQ(pView->GetHeaderTexts(),
              QStringList({"Compare directories result: 3 identical files",
                           "First directory: " + strDir, "Second directory: " + strDir}));
    EXPECT_EQ(pView->GetLeftBoxBytesText(), "Left box: 24 bytes");
    EXPECT_EQ(Entries(pView->m_wndLeftList),
              QStringList({Path("p/a1"), Path("p/b1"), Path("p/c1")}));
    EXPECT_EQ(Entries(pView->m_wndRightList),
              QStringList({Path("p/a2"), Path("p/b2"), Path("p/c2")}));
}

// A result window is titled after the directories it compares, never after
// its temporary database.
TEST_F(DocumentTest, AResultWindowIsTitledAfterWhatItCompares) {
    Write("one/a", "same");
    Write("two/b", "same");
    const QString strOne = Path("one") + "/", strTwo = Path("two") + "/";
    const struct {
        unsigned nID;
        QStringList choices;
        QString strTitle;
    } cases[] = {
        {ID_FIND_DUPLICATES, {Path("one")}, "Duplicates in " + strOne},
        {ID_COMPARE_DIRECTORIES, {Path("one"), Path("two")}, strOne + " compared with " + strTwo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strTitle.toStdString());
        for (const QString& strChoice : c.choices)
            m_chooser.Add(strChoice);
        Run(c.nID);
        ASSERT_TRUE(ActiveDoc());
        EXPECT_EQ(ActiveDoc()->GetTitle(), c.strTitle);
        ASSERT_EQ(Frame()->GetChildFrames().size(), 1u);
        EXPECT_TRUE(Frame()->GetChildFrames().front()->windowTitle().startsWith(c.strTitle))
            << Frame()->GetChildFrames().front()->windowTitle().toStdString();
        EXPECT_FALSE(Frame()->windowTitle().contains(".mdb"))
            << Frame()->windowTitle().toStdString();
        Run(ID_FILE_CLOSE);
    }
}

// Records what the lists ask of the desktop.
class CRecordingDesktop : public CDesktop {
public:
    CRecordingDesktop() { Install(this); }
    ~CRecordingDesktop() override { Install(nullptr); }
    bool OpenFile(const QString& strPath) override {
        m_calls << "open " + strPath;
        return true;
    }
    bool ShowInFolder(const QString& strPath) override {
        m_calls << "show " + strPath;
        return true;
    }
    void CopyText(const QString& strText) override { m_calls << "copy " + strText; }

    QStringList m_calls;
};

// Opens the context menu on entry nIndex of pBox and picks item nID.
void PickFromContextMenu(QListWidget* pBox, int nIndex, unsigned nID) {
    QTimer pick;
    QObject::connect(&pick, &QTimer::timeout, [&] {
        if (auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            pick.stop();
            pMenu->findChild<QAction*>(QString::number(nID))->trigger();
            pMenu->close();
        }
    });
    pick.start(5);
    const QPoint where = pBox->visualItemRect(pBox->item(nIndex)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pBox->viewport()->mapTo(pBox, where),
                            pBox->mapToGlobal(where));
    QApplication::sendEvent(pBox, &event);
}

// An entry is opened by a double-click or from its context menu, shown in
// its folder, or its path copied (all selected paths when it is selected);
// the pairs of a result scroll together.
TEST_F(DocumentTest, EntriesOpenShowAndCopyAndPairsScrollTogether) {
    for (int i = 0; i < 60; ++i)
        Write(QStringLiteral("p/f%1a").arg(i, 2, 10, QLatin1Char('0')), QByteArray::number(i)),
            Write(QStringLiteral("p/f%1b").arg(i, 2, 10, QLatin1Char('0')), QByteArray::number(i));
    m_chooser.Add(Path("p"));
    Run(ID_FIND_DUPLICATES);
    CMemoraView* pView = ActiveView();
    ASSERT_TRUE(pView);
    pView->resize(600, 300);
    QListWidget* pLeft = pView->m_wndLeftList;
    QListWidget* pRight = pView->m_wndRightList;
    ASSERT_EQ(pLeft->count(), 60);
    CRecordingDesktop desktop;

    const QRect first = pLeft->visualItemRect(pLeft->item(0));
    QTest::mouseClick(pLeft->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(pLeft->viewport(), Qt::LeftButton, {}, first.center());
    pLeft->clearSelection();
    PickFromContextMenu(pRight, 1, ID_ENTRY_OPEN);
    PickFromContextMenu(pRight, 2, ID_ENTRY_SHOW_IN_FOLDER);
    PickFromContextMenu(pLeft, 3, ID_ENTRY_COPY_PATH);
    pLeft->item(4)->setSelected(true);
    pLeft->item(6)->setSelected(true);
    PickFromContextMenu(pLeft, 6, ID_ENTRY_COPY_PATH);
    EXPECT_EQ(desktop.m_calls, QStringList({"open " + Path("p/f00a"), "open " + Path("p/f01b"),
                                            "show " + Path("p/f02b"), "copy " + Path("p/f03a"),
                                            "copy " + Path("p/f04a") + "\n" + Path("p/f06a")}));

    pLeft->verticalScrollBar()->setValue(30);
    EXPECT_EQ(pRight->verticalScrollBar()->value(), 30);
    pRight->scrollToItem(pRight->item(59));
    EXPECT_EQ(pLeft->verticalScrollBar()->value(), pRight->verticalScrollBar()->value());
}

// The left box's bytes follow its list as it grows, shrinks or is replaced.
TEST_F(DocumentTest, TheLeftBoxBytesFollowItsList) {
    ASSERT_TRUE(OpenKnowledge());
    CMemoraView* pView = ActiveView();
    CPathList& left = ActiveDoc()->GetLeftList();
    const std::string a = Bytes(Write("a", QByteArray(1000, 'a')));
    const std::string b = Bytes(Write("b", QByteArray(20, 'b')));
    const struct {
        CPathList list;
        const char* pszShown;
    } steps[] = {
        {{a}, "Left box: 1,000 bytes"},
        {{a, b, a}, "Left box: 1,020 bytes"},
        {{a}, "Left box: 1,000 bytes"},
        {{b}, "Left box: 20 bytes"},
        {{}, ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.pszShown);
        left = step.list;
        EXPECT_EQ(pView->GetLeftBoxBytesText(), step.pszShown);
    }
}

// Sizes show as bytes; a file gone since says so.
TEST_F(DocumentTest, EntrySizesAreShownInBytes) {
    EXPECT_EQ(CListActions::SizeText(Bytes(Write("s", QByteArray(1234567, 'x')))),
              "1,234,567 bytes");
    EXPECT_EQ(CListActions::SizeText(Bytes(Write("e", ""))), "0 bytes");
    EXPECT_EQ(CListActions::SizeText(Bytes(Path("none"))), "gone");
}

// A name with a newline or bytes that are not UTF-8 is one line in a box,
// and two such names look different; the entry keeps the bytes.
TEST_F(DocumentTest, OddNamesShowOnOneLineAndApart) {
    ASSERT_TRUE(OpenKnowledge());
    const std::string base = Bytes(Path(""));
    const CPathList odd = {base + "new\nline", base + "caf\xe9", base + "caf\xe8"};
    ActiveDoc()->GetRightList() = odd;
    ActiveDoc()->UpdateAllViews();
    const QStringList entries = Entries(ActiveView()->m_wndRightList);
    const QString strBase = PathText(base);
    EXPECT_EQ(entries,
              QStringList({strBase + "new\\nline", strBase + "caf\\xE9", strBase + "caf\\xE8"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CMemoraView::EntryPath(ActiveView()->m_wndRightList, i), odd[size_t(i)]);
}

// A walk that hands the document a file and refreshes its views per step.
class CRefreshingWalker : public CFileWalker {
public:
    CRefreshingWalker(CMemoraDoc* pDoc, QStringList names) : m_pDoc(pDoc), m_names(names) {}
    void Walk() override {
        for (const QString& name : m_names) {
            m_pDoc->GetLeftList().push_back(name.toStdString());
            m_pDoc->UpdateAllViews();
        }
    }

private:
    CMemoraDoc* m_pDoc;
    QStringList m_names;
};

// A walk refreshes far more often than the boxes repaint: the boxes hold
// every entry at once, and the held repaint comes once the moment is over.
// Outside a walk nothing is held, so a window never shows without its boxes.
TEST_F(DocumentTest, RefreshesDuringAWalkHoldTheRepaintButNoEntry) {
    ASSERT_TRUE(OpenKnowledge());
    CMemoraView* pView = ActiveView();
    CMemoraDoc* pDoc = pView->GetDocument();

    for (const char* name : {"a", "b"}) {
        pDoc->GetLeftList().push_back(name);
        pDoc->UpdateAllViews();
        EXPECT_TRUE(pView->m_wndLeftList->updatesEnabled()) << name;
    }

    CRefreshingWalker walker(pDoc, {"x", "y"});
    walker.Run();
    EXPECT_EQ(Entries(pView->m_wndLeftList), QStringList({"a", "b", "x", "y"}));
    EXPECT_FALSE(pView->m_wndLeftList->updatesEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(pView->m_wndLeftList->updatesEnabled(), kHangLimitMs);
    EXPECT_TRUE(pView->m_wndRightList->updatesEnabled());

    walker.Run(); // held again, then released by the refresh after the walk
    EXPECT_FALSE(pView->m_wndLeftList->updatesEnabled());
    pDoc->UpdateAllViews();
    EXPECT_TRUE(pView->m_wndLeftList->updatesEnabled());
}

TEST_F(DocumentTest, SyncListBoxAppendsWhereItCanAndRebuildsOtherwise) {
    struct Case {
        const char* name;
        QStringList box, list;
        bool bKeepsSelection; // the selection on the first entry survives
    } cases[] = {
        {"longer list", {"a", "b"}, {"a", "b", "c"}, true},
        {"same list", {"a", "b"}, {"a", "b"}, true},
        {"entry removed in the middle", {"a", "b", "c"}, {"a", "c"}, false},
        {"shorter list", {"a", "b", "c"}, {"a", "b"}, false},
        {"letter case differs", {"a", "B"}, {"a", "b", "c"}, false},
        {"emptied", {"a"}, {}, false},
    };
    QListWidget box;
    box.setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(&box, c.box);
        box.item(0)->setSelected(true);
        CPathList list;
        for (const QString& text : c.list)
            list.push_back(text.toStdString());
        CMemoraView::SyncListBox(list, &box);
        EXPECT_EQ(Entries(&box), c.list);
        EXPECT_EQ(box.count() > 0 && box.item(0)->isSelected(), c.bKeepsSelection);
    }
}

TEST_F(DocumentTest, DeleteLeftFilesRemovesTheChosenFilesAfterAsking) {
    struct Case {
        const char* name;
        int nAnswer;
        std::vector<int> selected; // indexes of a, b, c, d
        bool bReadOnlyB;
        std::vector<bool> gone; // a, b, c, d deleted
        QStringList leftAfter;  // names left in the list
    } cases[] = {
        {"nothing selected", IDYES, {}, false, {true, true, true, true}, {}},
        {"two selected", IDYES, {1, 3}, false, {false, true, false, true}, {"a", "c"}},
        {"answered No", IDNO, {}, false, {false, false, false, false}, {"a", "b", "c", "d"}},
        // The read-only file stays listed, and the closing message names it.
        {"one read-only", IDYES, {}, true, {true, false, true, true}, {"b"}},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = QStringLiteral("del%1/").arg(nCase++);
        QStringList files, copies; // the knowledge holds the copies
        for (const char* name : {"a", "b", "c", "d"}) {
            files << Write(dir + name, QByteArray("content of ") + name);
            copies << Write(dir + "copies/" + name, QByteArray("content of ") + name);
        }
        if (c.bReadOnlyB)
            QFile::setPermissions(files[1], QFile::ReadOwner | QFile::ReadGroup);
        ASSERT_TRUE(OpenKnowledge(dir + "k.mdb"));
        App().m_openFiles.push_back(copies);
        Run(ID_KNOW_ADD_FILES);
        App().m_openFiles.push_back(files);
        Run(ID_KNOW_CHECK_FILES);
        CMemoraView* pView = ActiveView();
        ASSERT_EQ(pView->m_wndLeftList->count(), 4);
        for (int i : c.selected)
            pView->m_wndLeftList->item(i)->setSelected(true);

        m_app->m_messages.clear();
        m_app->m_informative.clear();
        m_app->m_nMessageAnswer = c.nAnswer;
        EXPECT_TRUE(Run(ID_KNOW_DELETE_LEFT));
        ASSERT_EQ(m_app->m_messages.size(), c.bReadOnlyB ? 2u : 1u);
        EXPECT_EQ(m_app->m_messages[0], "Really delete the files?");
        if (c.bReadOnlyB) {
            EXPECT_EQ(m_app->m_informative[1], files[1] + " (read-only)");
        }
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(!QFile::exists(files[i]), c.gone[i]) << i;
        QStringList left;
        for (const QString& name : c.leftAfter)
            left << Path(dir + name);
        EXPECT_EQ(ActiveDoc()->GetLeftList(), Paths(left));
        EXPECT_EQ(Entries(pView->m_wndLeftList), left);
        EXPECT_EQ(ActionEnabled(ID_KNOW_DELETE_LEFT), !left.isEmpty());
        Run(ID_FILE_CLOSE);
    }
}

// A result may be minutes old when the user acts on it: each file is checked
// again just before it is deleted, and what fails the check stays listed.
TEST_F(DocumentTest, DeleteLeftFilesChecksEachFileAgainJustBefore) {
    const QString kReally = AfxLoadString(IDS_REALLY_DELETE);
    m_app->m_nMessageAnswer = IDYES;

    // P with Q, then Q with P: the second deletion finds its partners gone.
    const QStringList p = {Write("P/x", "ex"), Write("P/y", "why")};
    const QStringList q = {Write("Q/x", "ex"), Write("Q/y", "why")};
    m_chooser.Add(Path("P"));
    m_chooser.Add(Path("Q"));
    Run(ID_COMPARE_DIRECTORIES);
    CMemoraView* pFirst = ActiveView();
    m_chooser.Add(Path("Q"));
    m_chooser.Add(Path("P"));
    Run(ID_COMPARE_DIRECTORIES);
    CMemoraView* pSecond = ActiveView();
    ASSERT_NE(pFirst, pSecond);
    m_app->m_messages.clear();
    pFirst->OnDeleteLeftFiles();
    EXPECT_EQ(m_app->m_messages, std::vector<QString>{kReally});
    EXPECT_FALSE(QFile::exists(p[0]) || QFile::exists(p[1]));
    m_app->m_messages.clear();
    pSecond->OnDeleteLeftFiles();
    EXPECT_TRUE(QFile::exists(q[0]) && QFile::exists(q[1]));
    EXPECT_EQ(m_app->m_messages,
              std::vector<QString>({kReally, "Not deleted: 2 of the files. Checked again just "
                                             "before deleting, the list no longer held for them:\n"
                                             "2 whose identical file is gone"}));
    EXPECT_EQ(pSecond->GetDocument()->GetLeftList(), Paths(q));
    EXPECT_EQ(Entries(pSecond->m_wndLeftList), q);

    // R1 with R2, then R2/a.bin changes and R2/b.bin goes.
    const QStringList r1 = {Write("R1/a.bin", "alpha"), Write("R1/b.bin", "bravo")};
    Write("R2/a.bin", "alpha");
    Write("R2/b.bin", "bravo");
    m_chooser.Add(Path("R1"));
    m_chooser.Add(Path("R2"));
    Run(ID_COMPARE_DIRECTORIES);
    Write("R2/a.bin", "alphA");
    QFile::remove(Path("R2/b.bin"));
    m_app->m_messages.clear();
    ActiveView()->OnDeleteLeftFiles();
    EXPECT_TRUE(QFile::exists(r1[0]) && QFile::exists(r1[1]));
    ASSERT_EQ(m_app->m_messages.size(), 2u);
    EXPECT_TRUE(m_app->m_messages[1].endsWith("\n1 whose identical file is gone\n"
                                              "1 no longer identical to their partner"))
        << m_app->m_messages[1].toStdString();
    EXPECT_EQ(Entries(ActiveView()->m_wndLeftList), r1);

    // X added to a knowledge base, then checked: each file is known only
    // through its own record. A copy elsewhere makes one deletable.
    const QStringList x = {Write("X/one", "first"), Write("X/two", "second")};
    const QString copy = Write("elsewhere/two", "second");
    ASSERT_TRUE(OpenKnowledge());
    m_chooser.Add(Path("X"));
    Run(ID_KNOW_ADD_DIRECTORY);
    App().m_openFiles.push_back({copy});
    Run(ID_KNOW_ADD_FILES);
    m_chooser.Add(Path("X"));
    Run(ID_KNOW_CHECK_DIRECTORY);
    ASSERT_EQ(ActiveDoc()->GetLeftList(), Paths(x));
    m_app->m_messages.clear();
    ActiveView()->OnDeleteLeftFiles();
    EXPECT_TRUE(QFile::exists(x[0]));
    EXPECT_FALSE(QFile::exists(x[1]));
    ASSERT_EQ(m_app->m_messages.size(), 2u);
    EXPECT_TRUE(m_app->m_messages[1].endsWith("\n1 known only through their own record"));
    EXPECT_EQ(ActiveDoc()->GetLeftList(), Paths({x[0]}));

    // Y holds a file and its copy, both added and checked: each is known
    // through the other's record, but once one of them is deleted the other
    // is the last copy of that content and stays.
    const QStringList y = {Write("Y/copy", "twice"), Write("Y/original", "twice")};
    ASSERT_TRUE(OpenKnowledge("y.mdb"));
    m_chooser.Add(Path("Y"));
    Run(ID_KNOW_ADD_DIRECTORY);
    m_chooser.Add(Path("Y"));
    Run(ID_KNOW_CHECK_DIRECTORY);
    ASSERT_EQ(ActiveDoc()->GetLeftList(), Paths(y));
    m_app->m_messages.clear();
    ActiveView()->OnDeleteLeftFiles();
    EXPECT_EQ(QFile::exists(y[0]) + QFile::exists(y[1]), 1);
    ASSERT_EQ(m_app->m_messages.size(), 2u);
    EXPECT_TRUE(m_app->m_messages[1].endsWith("\n1 known only through files deleted just now"))
        << m_app->m_messages[1].toStdString();
    EXPECT_EQ(ActiveDoc()->GetLeftList().size(), 1u);
}

// After a comparison each row still shows a pair: a deleted file's pair
// leaves both boxes, a kept file stays with its partner, entries whose file
// is gone are marked, and the messages say how many go, where, and which
// stayed and why.
TEST_F(DocumentTest, ViewAfterDeletionShowsThePairsThatAreLeft) {
    struct Case {
        const char* name;
        QString deleteTo; // the setting
        QString question; // the informative text of the question
    } cases[] = {
        {"removed for good", "Remove",
         "Files to delete: 3. They are deleted for good, not moved to the Trash.\n"
         "Nothing is selected, so every file of the left box goes."},
        {"to the Trash", "Trash",
         "Files to delete: 3. They go to the Trash.\n"
         "Nothing is selected, so every file of the left box goes."},
    };
    const QString kGone = AfxLoadString(IDS_GONE_MARK);
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = QStringLiteral("view%1/").arg(nCase++);
        m_app->WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DeleteTo"),
                                  c.deleteTo);
        const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash";
        QDir(trash).removeRecursively();
        QStringList p, q;
        for (const char* name : {"a", "b", "c"}) {
            p << Write(dir + "P/" + name, QByteArray("content of ") + name);
            q << Write(dir + "Q/" + name, QByteArray("content of ") + name);
        }
        m_chooser.Add(Path(dir + "P"));
        m_chooser.Add(Path(dir + "Q"));
        Run(ID_COMPARE_DIRECTORIES);
        CMemoraView* pView = ActiveView();
        ASSERT_EQ(pView->GetHeaderTexts()[0], "Compare directories result: 3 identical files");
        QFile::remove(q[1]); // b's partner goes meanwhile
        m_app->m_messages.clear();
        m_app->m_informative.clear();
        m_app->m_nMessageAnswer = IDYES;
        Run(ID_KNOW_DELETE_LEFT);
        ASSERT_EQ(m_app->m_messages.size(), 2u);
        EXPECT_EQ(m_app->m_informative[0], c.question);
        EXPECT_EQ(m_app->m_informative[1], p[1] + " (whose identical file is gone)");
        EXPECT_FALSE(QFile::exists(p[0]) || QFile::exists(p[2]));
        EXPECT_TRUE(QFile::exists(p[1]));
        EXPECT_EQ(pView->GetHeaderTexts()[0], "Compare directories result: 1 identical files");
        EXPECT_EQ(Entries(pView->m_wndLeftList), QStringList{p[1]});
        EXPECT_EQ(Entries(pView->m_wndRightList), QStringList{q[1] + kGone});
        EXPECT_EQ(QFile::exists(trash + "/files/a") && QFile::exists(trash + "/files/c"),
                  c.deleteTo == "Trash");
        Run(ID_FILE_CLOSE);
    }
}

// Records made through a link to a folder, files checked through the
// folder itself (and the other way round): a file and its copy are each
// known through the other's record, and one of them always stays.
TEST_F(DocumentTest, DeletingKnownFilesThroughALinkedFolderKeepsOneCopy) {
    struct Case {
        const char* name;
        QString recordsVia, checkedVia; // folder names under the case's folder
    } cases[] = {
        {"records through the link", "lnk", "d3"},
        {"files checked through the link", "d3", "lnk"},
    };
    m_app->WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DeleteTo"), "Remove");
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = QStringLiteral("linked%1/").arg(nCase++);
        const QStringList real = {Write(dir + "d3/A", "one content"),
                                  Write(dir + "d3/Acopy", "one content")};
        ASSERT_TRUE(QFile::link(Path(dir + "d3"), Path(dir + "lnk")));
        ASSERT_TRUE(OpenKnowledge(dir + "k.mdb"));
        App().m_openFiles.push_back(
            {Path(dir + c.recordsVia + "/A"), Path(dir + c.recordsVia + "/Acopy")});
        Run(ID_KNOW_ADD_FILES);
        m_chooser.Add(Path(dir + c.checkedVia));
        Run(ID_KNOW_CHECK_DIRECTORY);
        ASSERT_EQ(ActiveDoc()->GetLeftList().size(), 2u);
        m_app->m_messages.clear();
        m_app->m_nMessageAnswer = IDYES;
        Run(ID_KNOW_DELETE_LEFT);
        EXPECT_TRUE(QFile::exists(real[0]));
        EXPECT_FALSE(QFile::exists(real[1]));
        ASSERT_EQ(m_app->m_messages.size(), 2u);
        EXPECT_TRUE(m_app->m_messages[1].endsWith("\n1 known only through files deleted just now"))
            << m_app->m_messages[1].toStdString();
        Run(ID_FILE_CLOSE);
    }
}

// A knowledge document: a listed file that is itself gone is said to be so
// and marked; many kept files go to the detail text.
TEST_F(DocumentTest, KeptFilesAreNamedWithTheirReasons) {
    m_app->WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DeleteTo"), "Remove");
    QStringList files;
    for (int i = 0; i < 12; ++i)
        files << Write(QStringLiteral("K/f%1").arg(i, 2, 10, QLatin1Char('0')),
                       QByteArray("content ") + QByteArray::number(i));
    ASSERT_TRUE(OpenKnowledge());
    App().m_openFiles.push_back(files);
    Run(ID_KNOW_ADD_FILES);
    App().m_openFiles.push_back(files);
    Run(ID_KNOW_CHECK_FILES);
    ASSERT_EQ(ActiveDoc()->GetLeftList().size(), 12u);
    QFile::remove(files[0]);
    m_app->m_messages.clear();
    m_app->m_informative.clear();
    m_app->m_details.clear();
    m_app->m_nMessageAnswer = IDYES;
    Run(ID_KNOW_DELETE_LEFT);
    ASSERT_EQ(m_app->m_messages.size(), 2u);
    EXPECT_TRUE(m_app->m_messages[1].endsWith("\n11 known only through their own record\n"
                                              "1 no longer there"))
        << m_app->m_messages[1].toStdString();
    EXPECT_TRUE(m_app->m_informative[1].isEmpty());
    const QStringList details = m_app->m_details[1].split('\n');
    ASSERT_EQ(details.size(), 12);
    EXPECT_EQ(details.back(), files[0] + " (no longer there)");
    EXPECT_EQ(details.front(), files[11] + " (known only through their own record)");
    const QStringList entries = Entries(ActiveView()->m_wndLeftList);
    EXPECT_EQ(entries.front(), files[0] + AfxLoadString(IDS_GONE_MARK));
    EXPECT_EQ(entries.size(), 12);
}

TEST_F(DocumentTest, PrintingGivesOnePageWithTheThreeHeaderTexts) {
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    Write("f/a", "one");
    ASSERT_TRUE(OpenKnowledge());
    App().m_openFiles.push_back({Path("f/a")});
    Run(ID_KNOW_CHECK_FILES);
    ActiveView()->resize(800, 600);
    Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
    QTest::keyClick(Frame(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(m_app->m_nPrintDialogs, 1);
    ASSERT_TRUE(QFileInfo::exists(m_app->m_strPdf));

    QProcess text;
    text.start(pdftotext, {"-layout", m_app->m_strPdf, "-"});
    ASSERT_TRUE(text.waitForFinished(kHangLimitMs));
    QString output = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_EQ(output.count(QLatin1Char('\f')), 1) << "one page";
    // The text comes back with runs of spaces as one, and "fi" as a ligature.
    output = output.replace(QChar(0xFB01), QLatin1String("fi")).simplified();
    const QStringList headers = ActiveView()->GetHeaderTexts();
    ASSERT_EQ(headers.size(), 3);
    for (const QString& line : headers)
        EXPECT_TRUE(output.contains(line.simplified())) << line.toStdString();
    EXPECT_FALSE(output.contains(Path("f/a"))) << "the lists are not printed";
}
