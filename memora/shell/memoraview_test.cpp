// The file list view: its two boxes and their layout, the header texts and
// their colours, keeping the boxes in step with the lists, deleting the
// files of the left box, and printing the headers.

#include "memora/framework/stringtable.h"
#include "memora/knowledge/filewalker.h"
#include "memora/shell/documentfixture_test.h"

#include <QImage>
#include <QMdiSubWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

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
    EXPECT_EQ(pView->GetHeaderTexts(), QStringList({"Compare directories result: 3 identical files",
                                                    "First directory:", "Second directory:"}));
    EXPECT_EQ(Entries(pView->m_wndLeftList),
              QStringList({Path("p/a1"), Path("p/b1"), Path("p/c1")}));
    EXPECT_EQ(Entries(pView->m_wndRightList),
              QStringList({Path("p/a2"), Path("p/b2"), Path("p/c2")}));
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
        {"one read-only", IDYES, {}, true, {true, false, true, true}, {}},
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
        m_app->m_nMessageAnswer = c.nAnswer;
        EXPECT_TRUE(Run(ID_KNOW_DELETE_LEFT));
        EXPECT_EQ(m_app->m_messages, std::vector<QString>{"Really delete the files?"});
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
