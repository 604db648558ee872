// The knowledge document as the user drives it: New and its failures, the
// directory and file commands with their choosers and settings, the list
// commands and their enabled states, the two comparisons with their result
// documents and temporary databases, and the command lock while a
// comparison walks.

#include "memora/framework/pathtext.h"
#include "memora/framework/recentfilelist.h"
#include "memora/framework/stringtable.h"
#include "memora/knowledge/engineoptions.h"
#include "memora/knowledge/fakehost_test.h"
#include "memora/knowledge/faultvfs_test.h"
#include "memora/knowledge/fileops.h"
#include "memora/knowledge/filereadings.h"
#include "memora/knowledge/removeonsignal.h"
#include "memora/knowledge/treefixture_test.h"
#include "memora/shell/documentfixture_test.h"
#include "memora/shell/formattext.h"
#include "memora/shell/mainframe.h"
#include "memora/shell/progressdialog.h"
#include "memora/shell/skippedpaths.h"

#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sqlite3.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tests drive menu commands through the fixture's Run and then look at what is left behind:
// the active document's two lists and record count, the messages, the stored settings and the
// files in the temporary folder. Dialogs are answered from queues: m_chooser for directories,
// m_openFiles for file selections and m_fileNames for the Save As name. An answer has to be queued
// before the Run that uses it, and a dialog with nothing queued counts as cancelled. The
// comparisons walk inside Run while still pumping events, so a zero-interval timer set up
// beforehand can look in on them midway. The constant is the settings section in which each
// chooser's directory is looked up.
const QString kSettings = QStringLiteral("Settings");

// Notes the first header line of a view each time the view paints, as it
// paints it: what the window shows, where the texts alone are asked anew.
class CPaintedHeader : public QObject {
public:
    // The filter is installed on the view but owned by the test. Qt drops a destroyed filter from
    // the object it watches, so either of the two may go first.
    explicit CPaintedHeader(CMemoraView* pView) : m_pView(pView) {
        pView->installEventFilter(this);
    }
    // A filter sees the event before the view does, so the text is taken from the same document
    // state the paint is about to use. Returning false lets the paint go on; value(0) yields an
    // empty string when the view has no header lines.
    bool eventFilter(QObject* pObject, QEvent* pEvent) override {
        if (pObject == m_pView && pEvent->type() == QEvent::Paint)
            m_strLine = m_pView->GetHeaderTexts().value(0);
        return false;
    }

    QString m_strLine; // at the last paint
private:
    // Used only to recognise and query the view during its own paint event, so it may outlive the
    // view after the document is closed.
    CMemoraView* m_pView; // the view watched
};

// The records in the database file at path, counted by a connection of its own.
int StoredRecords(const QString& path) {
    sqlite3* pDb = nullptr;
    // Stays -1 when opening, preparing or stepping fails, so a failure cannot be mistaken for an
    // empty table, which gives 0.
    int nCount = -1;
    sqlite3_stmt* pStmt = nullptr;
    // Read-only mode also keeps SQLite from creating a missing file. The && chain stops at the
    // first failing step, leaving pStmt null if the statement was not prepared.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &pDb, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(pDb, "SELECT count(*) FROM KnowFile", -1, &pStmt, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(pStmt) == SQLITE_ROW)
        nCount = sqlite3_column_int(pStmt, 0);
    // Finalizing comes first because sqlite3_close refuses a connection that still has statements.
    // Both calls accept null, and the close is needed after a failed open too, since SQLite may
    // hand out a handle even then.
    sqlite3_finalize(pStmt);
    sqlite3_close(pDb);
    return nCount;
}

} // namespace

TEST_F(DocumentTest, FileNewCreatesTheDatabaseOrLeavesNoDocument) {
    QDir().mkpath(Path("locked"));
    QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::ExeOwner);
    Write(QStringLiteral("text.mdb"), "not a database");
    struct Case {
        const char* name;
        QString strAnswer; // the Save As answer; empty: Cancel
        bool bDocument;
        const char* pszReason; // shown below string 130
    } cases[] = {
        {"cancelled", QString(), false, ""},
        {"folder missing", Path("missing/new.mdb"), false, "No such file or directory"},
        {"not a knowledge database", Path("text.mdb"), false,
         "not a knowledge database (not an SQLite database)"},
        {"new file", Path("new.mdb"), true, ""},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (geteuid() != 0) // root writes into any folder
        all.push_back({"no write access", Path("locked/new.mdb"), false, "Permission denied"});
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        m_app->m_messages.clear();
        if (!c.strAnswer.isEmpty())
            m_app->m_fileNames.push_back(c.strAnswer);
        const QStringList before = QDir(m_dir.path()).entryList(QDir::Files);
        Run(ID_FILE_NEW);
        EXPECT_EQ(DocumentCount(), c.bDocument ? 1u : 0u);
        EXPECT_EQ(Frame()->GetChildFrames().size(), c.bDocument ? 1u : 0u);
        if (c.bDocument) {
            EXPECT_TRUE(m_app->m_messages.empty());
            EXPECT_TRUE(QFileInfo(c.strAnswer).size() > 0);
            EXPECT_EQ(ActiveDoc()->GetRecordCount(), 0);
        } else if (c.strAnswer.isEmpty()) {
            EXPECT_TRUE(m_app->m_messages.empty());
            EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), before);
        } else {
            EXPECT_EQ(m_app->m_messages,
                      std::vector<QString>{AfxLoadString(130) + "\n\n" + QString(c.pszReason)});
        }
    }
    EXPECT_EQ(QFile(Path("text.mdb")).size(), 14) << "a foreign file is never touched";
    QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The files to check cover a copy beside other files, a copy two levels down, an empty file, and
// one of the same length as a known file: "the known content" and "the other content" both have 17
// characters, so length alone cannot decide.
TEST_F(DocumentTest, CheckingSortsKnownContentLeftAndTheRestRight) {
    const QString known = Write("base/a.txt", "the known content");
    Write("base/sub/b.txt", "more known content");
    const QString copy = Write("check/copy-of-a.txt", "the known content");
    const QString sameLength = Write("check/other.txt", "the other content");
    const QString empty = Write("check/s/empty.txt", "");
    const QString deepCopy = Write("check/s/t/copy-of-b.txt", "more known content");
    ASSERT_TRUE(OpenKnowledge());

    // The directory is queued without a trailing slash, while the setting read back at the end has
    // one.
    m_chooser.Add(Path("base"));
    Run(ID_KNOW_ADD_DIRECTORY);
    EXPECT_EQ(ActiveDoc()->GetRecordCount(), 2);
    EXPECT_TRUE(ActiveDoc()->GetLeftList().empty() && ActiveDoc()->GetRightList().empty());

    m_chooser.Add(Path("check"));
    Run(ID_KNOW_CHECK_DIRECTORY);
    // The comparison includes the order: the file directly in the checked directory comes before
    // the one in its subdirectory s/t.
    EXPECT_EQ(ActiveDoc()->GetLeftList(), Paths({copy, deepCopy}));
    EXPECT_EQ(ActiveDoc()->GetRightList(), Paths({sameLength, empty}));
    EXPECT_EQ(ActiveDoc()->GetRecordCount(), 2) << "a check adds nothing";
    EXPECT_EQ(Entries(ActiveView()->m_wndLeftList), QStringList({copy, deepCopy}));
    // Captions are kept in the order the choosers opened, so string 134 belongs to adding and 133
    // to checking.
    EXPECT_EQ(m_chooser.Captions(), std::vector<QString>({AfxLoadString(134), AfxLoadString(133)}));
    EXPECT_EQ(m_app->GetProfileString(kSettings, "AddDir"), Path("base") + '/');
    EXPECT_EQ(m_app->GetProfileString(kSettings, "CheckDir"), Path("check") + '/');
    (void)known;
}

// A write of the database fails in the middle of an addition (a full disk):
// the failure is reported once, the window paints the count of the records
// stored before it (the views refresh only every so many files of a walk),
// and the same command run again stores the rest. A walk's failed group is
// taken back whole (here the walk is one group, or a few when it takes
// long, or groups of two on the walk's writer thread), and the message says
// how many additions it lost; the right box adds each file alone.
TEST_F(DocumentTest, AdditionThatFailsMidwayPaintsWhatItStored) {
    const int kFiles = 12;
    QStringList files;
    for (int i = 0; i < kFiles; ++i)
        files << Write(QStringLiteral("many/f%1").arg(i),
                       QByteArray("content number ") + QByteArray::number(i));
    const struct Case {
        const char* name;
        unsigned nID;
        bool bWalk; // the additions go in groups
    } cases[] = {
        {"directory", ID_KNOW_ADD_DIRECTORY, true},
        {"files", ID_KNOW_ADD_FILES, true},
        {"right box", ID_KNOW_ADD_RIGHT_TO_LEFT, false},
    };
    // Opens a database whose files go through the fault layer.
    auto open = [this](const QString& strDb) {
        CFaultVfs::Arm(0, false);
        const bool bOpen = OpenKnowledge(QFileInfo(strDb).fileName()) != nullptr;
        CFaultVfs::Disarm();
        return bOpen;
    };
    // Runs the case's command with the nFailAt-th counted file call failing
    // (0: none) and lets the window paint; the calls counted.
    auto add = [&](const Case& c, int nFailAt) {
        if (c.nID == ID_KNOW_ADD_DIRECTORY)
            m_chooser.Add(Path("many"));
        if (c.nID == ID_KNOW_ADD_FILES)
            App().m_openFiles.push_back(files);
        m_app->m_messages.clear();
        CFaultVfs::Arm(nFailAt, false);
        Run(c.nID);
        const int nCalls = CFaultVfs::Calls();
        CFaultVfs::Disarm();
        QCoreApplication::processEvents();
        return nCalls;
    };
    // The right box is filled by a check of the tree first.
    auto fillRightBox = [&](const Case& c) {
        if (c.nID != ID_KNOW_ADD_RIGHT_TO_LEFT)
            return;
        m_chooser.Add(Path("many"));
        Run(ID_KNOW_CHECK_DIRECTORY);
        ASSERT_EQ(ActiveDoc()->GetRightList().size(), size_t(kFiles));
        QCoreApplication::processEvents(); // the result is shown before the next command
    };

    // As the walks come, and in groups of two stored on the walk's writer
    // thread: the groups before the failed one stay, none after it.
    CEngineOptions small;
    small.nThreads = 4;
    small.nGroupAdditions = 2;
    small.nGroupsAhead = 1;
    struct CDefaults {
        ~CDefaults() { CEngineOptions::SetThreads(0); }
    } defaults; // also after a failed assertion
    for (const bool bSmall : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bSmall ? ", groups of two" : ""));
            CEngineOptions::Set(bSmall ? small : CEngineOptions());
            const QString strMeasure =
                Path(QStringLiteral("measure %1%2.mdb").arg(c.name).arg(bSmall ? " small" : ""));
            ASSERT_TRUE(open(strMeasure));
            fillRightBox(c);
            const int nWalkCalls = add(c, std::numeric_limits<int>::max());
            ASSERT_EQ(StoredRecords(strMeasure), kFiles);
            Run(ID_FILE_CLOSE);

            const QString strDb =
                Path(QStringLiteral("%1%2.mdb").arg(c.name).arg(bSmall ? " small" : ""));
            ASSERT_TRUE(open(strDb));
            CPaintedHeader painted(ActiveView());
            fillRightBox(c);
            add(c, nWalkCalls * 2 / 3);
            ASSERT_EQ(m_app->m_messages.size(), 1u) << "the failure is reported";
            EXPECT_TRUE(m_app->m_messages.front().startsWith(QStringLiteral("disk I/O error")))
                << m_app->m_messages.front().toStdString();
            EXPECT_EQ(m_app->m_messages.front().endsWith(QStringLiteral(" additions not stored)")),
                      c.bWalk)
                << m_app->m_messages.front().toStdString();
            const int nStored = StoredRecords(strDb);
            ASSERT_GT(nStored, c.bWalk ? -1 : 1);
            ASSERT_LT(nStored, kFiles);
            EXPECT_EQ(painted.m_strLine,
                      strDb + QStringLiteral("   %1 known file entries").arg(nStored));

            add(c, 0);
            EXPECT_TRUE(m_app->m_messages.empty());
            EXPECT_EQ(StoredRecords(strDb), kFiles);
            EXPECT_EQ(painted.m_strLine,
                      strDb + QStringLiteral("   %1 known file entries").arg(kFiles));
            Run(ID_FILE_CLOSE);
        }
}

// A base renamed over while its document is open: the next addition stops
// with the reason in a message box, and the file now at the path keeps
// exactly its own records, with no log of the document beside it.
TEST_F(DocumentTest, AdditionToABaseReplacedMeanwhileStopsAndSaysSo) {
    for (int i = 0; i < 5; ++i)
        Write(QStringLiteral("tree/f%1").arg(i), QByteArray("tree file ") + QByteArray::number(i));
    Write(QStringLiteral("other/f"), "the other base's file");
    ASSERT_NE(OpenKnowledge(QStringLiteral("other.mdb")), nullptr);
    m_chooser.Add(Path("other"));
    Run(ID_KNOW_ADD_DIRECTORY);
    Run(ID_FILE_CLOSE);
    ASSERT_EQ(StoredRecords(Path("other.mdb")), 1);

    ASSERT_NE(OpenKnowledge(), nullptr);
    ASSERT_TRUE(QFile::rename(Path("k.mdb"), Path("replaced.mdb")));
    ASSERT_TRUE(QFile::rename(Path("other.mdb"), Path("k.mdb")));
    m_app->m_messages.clear();
    m_chooser.Add(Path("tree"));
    Run(ID_KNOW_ADD_DIRECTORY);
    ASSERT_EQ(m_app->m_messages.size(), 1u);
    EXPECT_EQ(m_app->m_messages.front(),
              QStringLiteral("the knowledge base %1 was replaced or removed during the run; "
                             "nothing more was added")
                  .arg(Path("k.mdb")));
    EXPECT_FALSE(QFile::exists(Path("k.mdb-wal"))); // before a reader of the file makes one
    EXPECT_EQ(StoredRecords(Path("k.mdb")), 1);
    Run(ID_FILE_CLOSE);
    EXPECT_EQ(StoredRecords(Path("replaced.mdb")), 0); // its own file, wherever it went
}

// The status bar shows the files and bytes done against the walk's totals:
// those of the chosen files, or of the tree (counted beside the walk; once
// the walk has seen it all, what it saw).
TEST_F(DocumentTest, AWalkShowsItsFiguresAgainstItsTotals) {
    const QStringList files = {Write("tree/a.txt", QByteArray(1500000, 'a')),
                               Write("tree/b.txt", QByteArray(500000, 'b')),
                               Write("tree/sub/c.txt", QByteArray(1000000, 'c'))};
    ASSERT_NE(OpenKnowledge(), nullptr);
    const struct {
        const char* pszWhat;
        unsigned nID;
        QString strFigures; // the line's start once the walk has ended
    } cases[] = {
        {"chosen files", ID_KNOW_CHECK_FILES, "2 of 2 files, 2.0 of 2.0 MB"},
        {"a tree", ID_KNOW_CHECK_DIRECTORY, "3 of 3 files, 3.0 of 3.0 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        if (c.nID == ID_KNOW_CHECK_FILES)
            App().m_openFiles.push_back(files.mid(0, 2));
        else
            m_chooser.Add(Path("tree"));
        Run(c.nID);
        EXPECT_TRUE(Frame()->GetMessagePaneText().startsWith(c.strFigures))
            << Frame()->GetMessagePaneText().toStdString();
    }
}

// File > Export as CSV writes the shown lists: the pairs of a result with
// the size, or the known and unknown files of a knowledge document; names
// with commas, quotes and line breaks stay whole fields. A file that cannot
// be written is reported, and nothing is left behind.
TEST_F(DocumentTest, ExportWritesTheShownListsAsCsv) {
    const QString strOdd = Write("p/a,\"b\"\nc", "same content");
    const QString strPlain = Write("p/plain", "same content");
    m_chooser.Add(Path("p"));
    Run(ID_FIND_DUPLICATES);
    ASSERT_TRUE(ActiveDoc());
    ASSERT_TRUE(ActionEnabled(ID_FILE_EXPORT_CSV));
    auto exported = [this](const QString& strName) {
        m_app->m_fileNames.push_back(Path(strName));
        Run(ID_FILE_EXPORT_CSV);
        QFile csv(Path(strName));
        return csv.open(QIODevice::ReadOnly) ? csv.readAll() : QByteArray("(none)");
    };
    const QByteArray first = QFile::encodeName(ActiveDoc()->GetLeftList().front() == Bytes(strOdd)
                                                   ? "\"" + Path("p/a,\"\"b\"\"\nc") + "\""
                                                   : strPlain);
    const QByteArray second = QFile::encodeName(ActiveDoc()->GetLeftList().front() == Bytes(strOdd)
                                                    ? strPlain
                                                    : "\"" + Path("p/a,\"\"b\"\"\nc") + "\"");
    EXPECT_EQ(exported("pairs.csv"), "first,second,size\r\n" + first + "," + second + ",12\r\n");

    Run(ID_FILE_CLOSE);
    ASSERT_TRUE(OpenKnowledge());
    ActiveDoc()->GetLeftList() = {Bytes(strPlain)};
    ActiveDoc()->GetRightList() = {Bytes(Path("gone"))};
    EXPECT_EQ(exported("lists.csv"), "path,status,size\r\n" + QFile::encodeName(strPlain) +
                                         ",known,12\r\n" + QFile::encodeName(Path("gone")) +
                                         ",unknown,\r\n");

    EXPECT_EQ(exported("no-folder/x.csv"), "(none)");
    ASSERT_EQ(m_app->m_messages.size(), 1u);
    EXPECT_TRUE(m_app->m_messages.front().startsWith(Path("no-folder/x.csv")));
}

// A walk stopped with Cancel says so over its lists until the next walk
// runs to its end.
TEST_F(DocumentTest, AStoppedWalkSaysSoInTheHeader) {
    Write("tree/a.txt", "some content");
    ASSERT_NE(OpenKnowledge(), nullptr);
    const QString strStopped = AfxLoadString(IDS_WALK_STOPPED);
    for (const bool bCancel : {true, false, true}) {
        SCOPED_TRACE(bCancel ? "cancelled" : "to the end");
        QTimer cancel; // Cancel as soon as the progress window shows
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            auto* pProgress = dynamic_cast<CProgressDialog*>(QApplication::activeModalWidget());
            if (bCancel && pProgress && pProgress->isVisible())
                pProgress->OnCancel();
        });
        cancel.start(10);
        m_chooser.Add(Path("tree"));
        Run(ID_KNOW_CHECK_DIRECTORY);
        EXPECT_EQ(ActiveDoc()->IsWalkStopped(), bCancel);
        EXPECT_EQ(ActiveView()->GetHeaderTexts().front().endsWith(strStopped), bCancel);
        EXPECT_EQ(ActiveDoc()->GetRightList().empty(), bCancel);
        ActiveDoc()->OnEmptyRight();
    }
}

namespace {

// Makes a chain of folders under top deeper than the host's longest path,
// with a file at its bottom; returns the first folder whose path is too
// long, which every walk has to pass over, root or not.
QString MakeTooDeep(const QString& strTop) {
    const std::string strName(200, 'd');
    QDir().mkpath(strTop);
    int hDir = ::open(QFile::encodeName(strTop).constData(), O_RDONLY | O_DIRECTORY);
    std::string strPath = QFile::encodeName(strTop).toStdString(), strFirstTooLong;
    while (hDir >= 0 && strPath.size() < 2 * PATH_MAX) {
        ::mkdirat(hDir, strName.c_str(), 0755);
        const int hNext = ::openat(hDir, strName.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(hDir);
        hDir = hNext;
        strPath += "/" + strName;
        if (strFirstTooLong.empty() && strPath.size() >= PATH_MAX)
            strFirstTooLong = strPath;
    }
    const int hFile = ::openat(hDir, "bottom", O_WRONLY | O_CREAT, 0644);
    if (hFile >= 0 && ::write(hFile, "deep", 4) == 4)
        ::close(hFile);
    ::close(hDir);
    return QFile::decodeName(strFirstTooLong.c_str());
}

} // namespace

// Every walk names what it passed over, once per path and with its reason,
// in one message after it ends, and its header says the result is
// incomplete: a folder too deep to enter and a file too large to
// fingerprint (2 GiB, sparse). A tree with nothing passed over gives no
// message and no mark; an empty file and the open base's own files, which
// are never read, are passed over without a word.
TEST_F(DocumentTest, AWalkNamesWhatItPassedOver) {
    const QString strDeep = MakeTooDeep(Path("tree/deep"));
    Write("tree/a.txt", "some content");
    Write("other/a.txt", "some content");
    QFile big(Write("tree/big", ""));
    ASSERT_TRUE(big.resize(qint64(2) << 30));
    Write("clean/a.txt", "some content");
    Write("clean/empty", "");
    // In walk order, which the test does not fix.
    QStringList named = {Path("tree/big") + " (" + QString::fromLocal8Bit(strerror(EFBIG)) + ")",
                         strDeep + " (" + QString::fromLocal8Bit(strerror(ENAMETOOLONG)) + ")"};
    named.sort();
    const QString strMark = FormatText(AfxLoadString(IDS_SKIPPED_MARK), {"2"});
    struct {
        const char* pszName;
        unsigned nCommand;
        QStringList folders; // the choosers' answers
        const char* pszBase; // the knowledge base open meanwhile
        bool bSkips;
    } const cases[] = {
        {"check", ID_KNOW_CHECK_DIRECTORY, {"tree"}, "k.mdb", true},
        {"add", ID_KNOW_ADD_DIRECTORY, {"tree"}, "k.mdb", true},
        {"duplicates", ID_FIND_DUPLICATES, {"tree"}, "k.mdb", true},
        {"comparison", ID_COMPARE_DIRECTORIES, {"other", "tree"}, "k.mdb", true},
        {"check, nothing passed over", ID_KNOW_CHECK_DIRECTORY, {"clean"}, "clean/k.mdb", false},
        {"add, nothing passed over", ID_KNOW_ADD_DIRECTORY, {"clean"}, "clean/k.mdb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        while (ActiveDoc())
            Run(ID_FILE_CLOSE);
        ASSERT_TRUE(OpenKnowledge(c.pszBase));
        m_app->m_messages.clear();
        m_app->m_informative.clear();
        for (const QString& strFolder : c.folders)
            m_chooser.Add(Path(strFolder));
        Run(c.nCommand);
        ASSERT_TRUE(ActiveView());
        const QString strHeader = ActiveView()->GetHeaderTexts().front();
        if (!c.bSkips) {
            EXPECT_TRUE(m_app->m_messages.empty());
            EXPECT_EQ(ActiveDoc()->GetSkippedCount(), 0u);
            EXPECT_FALSE(strHeader.contains(QStringLiteral("not read"))) << strHeader.toStdString();
            continue;
        }
        EXPECT_TRUE(strHeader.endsWith(strMark)) << strHeader.toStdString();
        ASSERT_EQ(m_app->m_messages.size(), 1u);
        EXPECT_EQ(m_app->m_messages.front(), FormatText(AfxLoadString(IDS_SKIPPED_SUMMARY), {"2"}));
        QStringList told = m_app->m_informative.front().split('\n');
        told.sort();
        EXPECT_EQ(told, named);
    }
    // Deeper than the longest path: the temporary folder cannot remove it.
    EXPECT_EQ(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), Path("tree/deep")}),
              0);
}

// A walk that an engine failure ends still names what it passed over, and
// the failure is told as well.
TEST_F(DocumentTest, AFailedWalkStillNamesWhatItPassedOver) {
    QFile big(Write("tree/big", ""));
    ASSERT_TRUE(big.resize(qint64(2) << 30));
    Write("tree/a.txt", "some content");
    CFaultVfs::Arm(0, false); // the database's files go through the fault layer
    ASSERT_TRUE(OpenKnowledge());
    CFaultVfs::Disarm();
    m_chooser.Add(Path("tree"));
    CFaultVfs::Arm(1, false); // the walk's group cannot be stored
    Run(ID_KNOW_ADD_DIRECTORY);
    CFaultVfs::Disarm();
    ASSERT_EQ(m_app->m_messages.size(), 2u);
    EXPECT_EQ(m_app->m_messages[0], FormatText(AfxLoadString(IDS_SKIPPED_SUMMARY), {"1"}));
    EXPECT_TRUE(m_app->m_informative[0].startsWith(Path("tree/big") + " ("));
    EXPECT_TRUE(m_app->m_messages[1].startsWith(QStringLiteral("disk I/O error")))
        << m_app->m_messages[1].toStdString();
    EXPECT_TRUE(ActiveView()->GetHeaderTexts().front().endsWith(
        FormatText(AfxLoadString(IDS_SKIPPED_MARK), {"1"})));
}

// Past ten paths the message lists them in its detail text; a path told
// twice (both walks of a comparison meet it) is named once.
TEST_F(DocumentTest, ALongListOfPassedOverPathsGoesToTheDetails) {
    for (const size_t nPaths : {CSkippedPaths::kListedInline, CSkippedPaths::kListedInline + 1}) {
        SCOPED_TRACE(nPaths);
        m_app->m_messages.clear();
        m_app->m_informative.clear();
        m_app->m_details.clear();
        QStringList lines;
        {
            CSkippedPaths skipped;
            for (size_t i = 0; i < nPaths; ++i) {
                const std::string path = "/gone/" + std::to_string(i);
                CWalkerHost::Current()->ReportUnreadable(path, CStatus::FromErrno(ENOENT));
                CWalkerHost::Current()->ReportUnreadable(path, CStatus::FromErrno(ENOENT));
                lines << QString::fromStdString(path) + " (" +
                             QString::fromLocal8Bit(strerror(ENOENT)) + ")";
            }
            skipped.Report();
        }
        ASSERT_EQ(m_app->m_messages.size(), 1u);
        EXPECT_EQ(m_app->m_messages[0],
                  FormatText(AfxLoadString(IDS_SKIPPED_SUMMARY), {QString::number(nPaths)}));
        const bool bInline = nPaths <= CSkippedPaths::kListedInline;
        EXPECT_EQ(m_app->m_informative[0],
                  bInline ? lines.join('\n') : AfxLoadString(IDS_SKIPPED_IN_DETAILS));
        EXPECT_EQ(m_app->m_details[0], bInline ? QString() : lines.join('\n'));
    }
}

// Each passed-over path is kept with the kind of its failure, which a front
// end can switch on: as an ordinary user, a file in a folder of mode 000
// and a file of mode 000 are NoAccess, a path that is not there NotFound;
// an empty file, never read, is not kept. The list still names strerror's
// reason.
TEST_F(DocumentTest, PassedOverPathsKeepTheKindOfFailure) {
    for (const QString& folder : {Path("."), Path("tmp")}) // the way to the tree ($TMPDIR)
        std::filesystem::permissions(QFile::encodeName(folder).toStdString(),
                                     std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
    CTreeFixture tree;
    std::filesystem::permissions(tree.Root(), std::filesystem::perms::all);
    tree.File("locked/f");
    tree.File("plain/secret");
    tree.File("plain/empty", "");
    std::filesystem::permissions(tree.Path("locked"), std::filesystem::perms::none);
    std::filesystem::permissions(tree.Path("plain/secret"), std::filesystem::perms::none);
    const std::string told = CTreeFixture::AsUnprivileged([&] {
        CSkippedPaths skipped;
        for (const char* pszPath : {"gone", "locked/f", "plain/secret", "plain/empty"})
            CSkippedPaths::TellIfNotRead(tree.Path(pszPath));
        std::string strText;
        for (const CSkippedPaths::CSkipped& s : skipped.GetSkipped())
            strText += s.path + ": " + UnreadableKind(s.reason) + " " +
                       std::to_string(s.reason.GetErrno()) + "\n";
        return strText + skipped.List().toStdString();
    });
    std::filesystem::permissions(tree.Path("locked"), std::filesystem::perms::owner_all);
    const struct {
        const char* pszWhat;
        std::string strPath;
        const char* pszKind;
        int nErrno;
    } cases[] = {
        {"a path that is not there", tree.Path("gone"), "gone", ENOENT},
        {"a file in a folder of mode 000", tree.Path("locked/f"), "denied", EACCES},
        {"a file of mode 000", tree.Path("plain/secret"), "denied", EACCES},
    };
    std::istringstream lines(told);
    std::string strLine;
    for (const auto& c : cases) {
        std::getline(lines, strLine);
        EXPECT_EQ(strLine, c.strPath + ": " + c.pszKind + " " + std::to_string(c.nErrno))
            << c.pszWhat;
    }
    for (const auto& c : cases) {
        std::getline(lines, strLine);
        EXPECT_EQ(strLine, c.strPath + " (" + std::strerror(c.nErrno) + ")") << c.pszWhat;
    }
    EXPECT_FALSE(std::getline(lines, strLine)) << "told besides: " << strLine;
}

// Folders chosen with OK come back in the drive list of the next chooser,
// newest first, and choosing one shows it.
TEST_F(DocumentTest, TheChooserOffersTheRecentFolders) {
    QDir().mkpath(Path("first"));
    QDir().mkpath(Path("second"));
    ASSERT_TRUE(OpenKnowledge());
    for (const char* name : {"first", "second", "first"}) {
        m_chooser.Add(Path(name));
        Run(ID_KNOW_CHECK_DIRECTORY);
    }
    EXPECT_EQ(CDirectoryDialog::RecentFolders().mid(0, 2),
              QStringList({Path("first") + "/", Path("second") + "/"}));
    CDirectoryDialog chooser(QStringLiteral("/"), QString());
    QString strShown;
    QTimer::singleShot(0, [&] {
        auto* pDrives = chooser.findChild<QComboBox*>(QString::number(IDC_DRIVE_COMBO));
        const int nSecond = pDrives->findText(Path("second") + "/");
        ASSERT_GE(nSecond, 0);
        pDrives->setCurrentIndex(nSecond);
        chooser.OnSelchangeDriveCombo();
        strShown = chooser.findChild<QLabel*>(QString::number(IDC_PATH))->text();
        chooser.OnCancel();
    });
    chooser.DoModal();
    EXPECT_EQ(strShown, Path("second"));
}

TEST_F(DocumentTest, ChooserClosedWithCancelStoresItsDirectoryAndDoesNothing) {
    Write("dir/a.txt", "content");
    ASSERT_TRUE(OpenKnowledge());
    struct Case {
        unsigned nID;
        const char* key;
        int nChoosers; // answered with OK before the one cancelled
    } cases[] = {
        {ID_KNOW_ADD_DIRECTORY, "AddDir", 0}, {ID_KNOW_CHECK_DIRECTORY, "CheckDir", 0},
        {ID_COMPARE_DIRECTORIES, "Dir1", 0},  {ID_COMPARE_DIRECTORIES, "Dir2", 1},
        {ID_FIND_DUPLICATES, "DupDir", 0},
    };
    // All cases share one document, so a record or list entry left by one cancelled command would
    // also show up in the cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // For Dir2 the first chooser is confirmed and the second cancelled, which shows that the
        // second directory is remembered as well although no comparison starts.
        for (int i = 0; i < c.nChoosers; ++i)
            m_chooser.Add(Path("dir"));
        m_chooser.Add(Path("dir"), false);
        Run(c.nID);
        EXPECT_EQ(m_app->GetProfileString(kSettings, c.key), Path("dir/"));
        EXPECT_EQ(DocumentCount(), 1u);
        EXPECT_EQ(ActiveDoc()->GetRecordCount(), 0);
        EXPECT_TRUE(ActiveDoc()->GetLeftList().empty() && ActiveDoc()->GetRightList().empty());
        EXPECT_TRUE(TempFiles().isEmpty());
    }
}

TEST_F(DocumentTest, FileCommandsTakeTheChosenFilesInTheDialogsOrder) {
    const QString a = Write("a.txt", "first file");
    const QString b = Write("b.txt", "second file");
    const QString c = Write("c.txt", "third file");
    const QString copyOfB = Write("x/copy.txt", "second file");
    ASSERT_TRUE(OpenKnowledge());

    App().m_openFiles.push_back({b, a});
    Run(ID_KNOW_ADD_FILES);
    EXPECT_EQ(ActiveDoc()->GetRecordCount(), 2);

    // The four chosen files cover four outcomes: c is unknown, the copy is known by content under
    // another name, a is known as itself, and the missing file ends up in neither list.
    App().m_openFiles.push_back({c, copyOfB, a, Path("gone.txt")});
    Run(ID_KNOW_CHECK_FILES);
    EXPECT_EQ(ActiveDoc()->GetLeftList(), Paths({copyOfB, a}));
    EXPECT_EQ(ActiveDoc()->GetRightList(), Paths({c}));

    Run(ID_KNOW_CHECK_FILES); // the dialog cancelled
    // The three entries of the previous check, two left and one right, must survive a cancelled
    // dialog.
    EXPECT_EQ(ActiveDoc()->GetLeftList().size() + ActiveDoc()->GetRightList().size(), 3u);
}

TEST_F(DocumentTest, AddRightToLeftLearnsTheRightListAndMovesIt) {
    const QString a = Write("d/a.txt", "alpha");
    const QString b = Write("d/b.txt", "bravo");
    const QString c = Write("known/c.txt", "charlie");
    ASSERT_TRUE(OpenKnowledge());
    App().m_openFiles.push_back({c});
    Run(ID_KNOW_ADD_FILES);
    // Only c is known at this point, so it goes left while a and b go right and become the entries
    // to learn.
    App().m_openFiles.push_back({c, a, b});
    Run(ID_KNOW_CHECK_FILES);
    ASSERT_EQ(ActiveDoc()->GetRightList(), Paths({a, b}));
    EXPECT_TRUE(ActionEnabled(ID_KNOW_ADD_RIGHT_TO_LEFT));

    Run(ID_KNOW_ADD_RIGHT_TO_LEFT);
    // The moved entries follow what the left list already held, in their old order. The record
    // count rises from 1 to 3.
    EXPECT_EQ(ActiveDoc()->GetLeftList(), Paths({c, a, b}));
    EXPECT_TRUE(ActiveDoc()->GetRightList().empty());
    EXPECT_TRUE(ActiveView()->m_wndRightList->count() == 0);
    EXPECT_EQ(ActiveDoc()->GetRecordCount(), 3);
    EXPECT_FALSE(ActionEnabled(ID_KNOW_ADD_RIGHT_TO_LEFT)) << "the right list is empty";

    // Emptying the left list first makes the next check prove that a and b are now found in the
    // knowledge and are not merely leftovers in the list.
    Run(ID_KNOW_EMPTY_LEFT);
    App().m_openFiles.push_back({a, b});
    Run(ID_KNOW_CHECK_FILES);
    EXPECT_EQ(ActiveDoc()->GetLeftList(), Paths({a, b}));
}

TEST_F(DocumentTest, EmptyCommandsAreEnabledExactlyWhileTheirListHasEntries) {
    const QString known = Write("k.txt", "known");
    const QString unknown = Write("u.txt", "unknown");
    ASSERT_TRUE(OpenKnowledge());
    for (unsigned nID : {ID_KNOW_EMPTY_LEFT, ID_KNOW_EMPTY_RIGHT, ID_KNOW_DELETE_LEFT})
        EXPECT_FALSE(ActionEnabled(nID)) << nID;
    // These commands do not depend on list entries, so they have to be available in a document
    // that has just been opened.
    for (unsigned nID : {ID_KNOW_ADD_DIRECTORY, ID_KNOW_ADD_FILES, ID_KNOW_CHECK_FILES,
                         ID_KNOW_CHECK_DIRECTORY, ID_COMPARE_DIRECTORIES, ID_FIND_DUPLICATES})
        EXPECT_TRUE(ActionEnabled(nID)) << nID;
    App().m_openFiles.push_back({known});
    Run(ID_KNOW_ADD_FILES);
    // One known and one unknown file give each list exactly one entry, so emptying one side can be
    // seen to leave the other alone.
    App().m_openFiles.push_back({known, unknown});
    Run(ID_KNOW_CHECK_FILES);
    EXPECT_TRUE(ActionEnabled(ID_KNOW_EMPTY_LEFT));
    EXPECT_TRUE(ActionEnabled(ID_KNOW_EMPTY_RIGHT));

    Run(ID_KNOW_EMPTY_RIGHT);
    EXPECT_TRUE(ActiveDoc()->GetRightList().empty());
    EXPECT_EQ(ActiveDoc()->GetLeftList(), Paths({known}));
    EXPECT_FALSE(ActionEnabled(ID_KNOW_EMPTY_RIGHT));
    Run(ID_KNOW_EMPTY_LEFT);
    EXPECT_EQ(ActiveView()->m_wndLeftList->count(), 0);
    EXPECT_FALSE(ActionEnabled(ID_KNOW_EMPTY_LEFT));
    EXPECT_EQ(ActiveDoc()->GetRecordCount(), 1) << "emptying does not touch the knowledge";
}

// Entries at the same position in the two lists form a pair, so the first copy is repeated on the
// left for each later one: equal a, b and c give left a, a and right b, c. The last case fixes the
// walk's order: top comes first although s sorts before t, because a directory's own files precede
// those of its subdirectories.
TEST_F(DocumentTest, FindDuplicatesPairsLaterCopiesWithTheFirst) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files; // name, content
        QStringList left, right;                                // expected, relative
    } cases[] = {
        {"no two equal", {{"x", "one"}, {"y", "two"}, {"s/z", "three"}}, {}, {}},
        {"a, b, c equal",
         {{"a", "same"}, {"b", "same"}, {"c", "same"}, {"d", "diff"}},
         {"a", "a"},
         {"b", "c"}},
        {"equal length only", {{"a", "abcd"}, {"b", "abce"}}, {}, {}},
        {"copy deeper down", {{"s/t/deep", "data"}, {"top", "data"}}, {"top"}, {"s/t/deep"}},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a directory of its own, tree0 to tree3, so files from earlier cases
        // cannot match. The last of them is the one found in the settings at the end.
        const QString tree = QStringLiteral("tree%1/").arg(nCase++);
        for (const auto& [name, content] : c.files)
            Write(tree + name, content);
        auto full = [&](const QStringList& names) {
            QStringList paths;
            for (const QString& name : names)
                paths << Path(tree + name);
            return Paths(paths);
        };
        m_chooser.Add(Path(tree));
        Run(ID_FIND_DUPLICATES);
        CMemoraDoc* pResult = ActiveDoc();
        ASSERT_TRUE(pResult);
        EXPECT_EQ(Frame()->GetMessagePaneText(), "Ready") << "the walk's texts are gone";
        EXPECT_EQ(pResult->m_nDisplayMode, CMemoraDoc::ComparisonDisplay);
        EXPECT_TRUE(pResult->IsTemporary());
        EXPECT_EQ(pResult->GetLeftList(), full(c.left));
        EXPECT_EQ(pResult->GetRightList(), full(c.right));
        EXPECT_EQ(Entries(ActiveView()->m_wndRightList).size(), c.right.size());
        // The header reports the number of pairs, which is the length of the left list and not the
        // number of different contents: three equal files count as 2.
        EXPECT_EQ(ActiveView()->GetHeaderTexts().front(),
                  AfxLoadString(61251).replace("%ld", QString::number(c.left.size())));
        EXPECT_EQ(TempFiles().filter(QRegularExpression("^kn.*\\.mdb$")).size(), 1);
        EXPECT_EQ(CRemoveOnSignal::Count(), 1) << "a signal removes it while it is open";
        EXPECT_EQ(m_app->GetRecentFileList()->GetCount(), 0) << "temporary files stay off";
        EXPECT_FALSE(ActionEnabled(ID_KNOW_ADD_RIGHT_TO_LEFT));
        // The result is closed within each case, since the next one again expects a single
        // document, a single temporary database and a single file registered for removal.
        Run(ID_FILE_CLOSE);
        EXPECT_EQ(DocumentCount(), 0u);
        EXPECT_TRUE(TempFiles().isEmpty()) << "closing the result deletes its database";
        EXPECT_EQ(CRemoveOnSignal::Count(), 0) << "and it is no longer removed on a signal";
    }
    EXPECT_EQ(m_app->GetProfileString(kSettings, "DupDir"), Path("tree3/"));
}

// The chooser hands the comparison and the profile the directory's bytes.
TEST_F(DocumentTest, FindDuplicatesInADirectoryWhoseNameIsNotUtf8) {
    // The byte 0xFF does not occur in UTF-8, so the name cannot survive an ordinary conversion to
    // text and back.
    const std::string dir = Bytes(Path("bytes")) + "/d\xff";
    std::filesystem::create_directories(dir);
    // The content depends on the first letter of the name only: a1 and a2 are equal, b1 and b2 are
    // equal, which gives two pairs.
    for (const char* name : {"a1", "a2", "b1", "b2"})
        std::ofstream(dir + "/" + name) << "content " << name[0];
    // PathText carries the bytes through the text interface of the chooser, and PathBytes gets
    // them back from the stored setting below.
    m_chooser.Add(PathText(dir));
    Run(ID_FIND_DUPLICATES);
    ASSERT_TRUE(ActiveDoc());
    EXPECT_EQ(ActiveDoc()->GetLeftList(), (CPathList{dir + "/a1", dir + "/b1"}));
    EXPECT_EQ(ActiveDoc()->GetRightList(), (CPathList{dir + "/a2", dir + "/b2"}));
    EXPECT_EQ(PathBytes(m_app->GetProfileString(kSettings, "DupDir")), dir + "/");
    // The settings file is read raw because reading through the profile functions alone would not
    // show whether the bytes on the disk are the directory's own.
    QFile profile(CWinApp::ProfilePath());
    ASSERT_TRUE(profile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(profile.readAll().contains(QByteArray::fromStdString("DupDir=" + dir + "/\n")));
}

// X/S is walked both as part of the first tree and as the second tree, so b.txt and c.txt turn up
// twice. Only the pair of a.txt and b.txt is wanted; c.txt would be paired with itself if its
// content alone counted.
TEST_F(DocumentTest, ComparingADirectoryWithItsSubdirectoryPairsNoFileWithItself) {
    const QString top = Write("X/a.txt", "shared content");
    const QString inSub = Write("X/S/b.txt", "shared content");
    Write("X/S/c.txt", "only here");
    Write("X/d.txt", "only in X");
    m_chooser.Add(Path("X"));
    m_chooser.Add(Path("X/S"));
    Run(ID_COMPARE_DIRECTORIES);
    ASSERT_TRUE(ActiveDoc());
    EXPECT_EQ(ActiveDoc()->GetLeftList(), Paths({top}));
    EXPECT_EQ(ActiveDoc()->GetRightList(), Paths({inSub}));
    EXPECT_EQ(m_app->GetProfileString(kSettings, "Dir1"), Path("X/"));
    EXPECT_EQ(m_app->GetProfileString(kSettings, "Dir2"), Path("X/S/"));
    EXPECT_EQ(m_chooser.Captions(),
              std::vector<QString>({AfxLoadString(61249), AfxLoadString(61250)}));
}

TEST_F(DocumentTest, TemporaryDatabaseGoesWhenNoResultDocumentTakesIt) {
    Write("t/a", "same");
    Write("t/b", "same");
    CMemoraDoc* pKnowledge = OpenKnowledge();
    ASSERT_TRUE(pKnowledge);

    // The result document now fails to open after the comparison, so no document is there to
    // delete the temporary database on closing, and it must be gone all the same.
    App().m_bFailOpen = true;
    m_chooser.Add(Path("t"));
    Run(ID_FIND_DUPLICATES);
    EXPECT_EQ(DocumentCount(), 1u);
    EXPECT_TRUE(TempFiles().isEmpty());
    // The flag has to be down again after the failure as well, or it would still be set when the
    // next document is opened.
    EXPECT_FALSE(g_bOpenTemporary);

    // Opening works again from here, so the second failure can come only from the temporary
    // folder.
    App().m_bFailOpen = false;
    pKnowledge->OnCloseDocument();
    EXPECT_TRUE(QFileInfo::exists(Path("k.mdb"))) << "a knowledge database is never deleted";

    // Temporary files are now directed to a folder that does not exist, so the database for the
    // result cannot be created. The command then reports string 130 and opens nothing.
    qputenv("TMPDIR", QFile::encodeName(Path("no-such-folder")));
    m_chooser.Add(Path("t"));
    Run(ID_FIND_DUPLICATES);
    EXPECT_EQ(DocumentCount(), 0u);
    EXPECT_EQ(m_app->m_messages, std::vector<QString>{AfxLoadString(130)});
}

TEST_F(DocumentTest, ResultDocumentKnowsTheFirstTreesContents) {
    Write("one/a", "alpha");
    Write("one/b", "alpha");
    Write("one/c", "charlie");
    const QString other = Write("two/x", "charlie");
    m_chooser.Add(Path("one"));
    Run(ID_FIND_DUPLICATES);
    ASSERT_TRUE(ActiveDoc());
    // Of the three files in the directory, a and b share one content, so alpha and charlie make
    // two records.
    EXPECT_EQ(ActiveDoc()->GetRecordCount(), 2) << "one record per content";
    App().m_openFiles.push_back({other});
    Run(ID_KNOW_CHECK_FILES);
    // The new file is appended on the left because its content equals that of one/c, which was in
    // no pair but was still recorded. The lists then have two entries and one, so they no longer
    // match up position by position.
    EXPECT_EQ(ActiveDoc()->GetLeftList(), Paths({Path("one/a"), other}));
    EXPECT_EQ(ActiveDoc()->GetRightList(), Paths({Path("one/b")}));
}

TEST_F(DocumentTest, WhileAComparisonWalksNoOtherCommandRuns) {
    // The 40 files hold the numbers 0 to 19 twice over, f0 like f20 and so on, which gives 20
    // pairs.
    for (int i = 0; i < 40; ++i)
        Write(QStringLiteral("big/f%1").arg(i), QByteArray::number(i % 20));
    ASSERT_TRUE(OpenKnowledge());
    std::vector<std::pair<unsigned, bool>> seen; // command, enabled
    // Starts as true so that the check below can pass only if the probe really tried the commands
    // and both were refused.
    bool bRan = true;
    // Declared after the variables its handler captures by reference, so it is destroyed before
    // them.
    QTimer probe; // fires at every turn of the walk's event pump
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Acts once, in the first turn that finds a comparison running. Later turns see the filled
        // vector and return.
        if (!App().IsComparing() || !seen.empty())
            return;
        for (unsigned nID : {ID_FILE_NEW, ID_FILE_OPEN, ID_FIND_DUPLICATES, ID_COMPARE_DIRECTORIES,
                             ID_KNOW_CHECK_FILES, ID_FILE_CLOSE})
            seen.emplace_back(nID, ActionEnabled(nID));
        bRan =
            Frame()->DispatchCommand(ID_FIND_DUPLICATES) || Frame()->DispatchCommand(ID_FILE_CLOSE);
    });
    probe.start(0);
    m_chooser.Add(Path("big"));
    Run(ID_FIND_DUPLICATES);
    ASSERT_FALSE(seen.empty()) << "the walk pumped no events";
    for (const auto& [nID, bEnabled] : seen)
        EXPECT_FALSE(bEnabled) << nID;
    EXPECT_FALSE(bRan);
    // The knowledge document and the one result: the refused commands neither closed the first nor
    // started a second comparison.
    EXPECT_EQ(DocumentCount(), 2u);
    EXPECT_EQ(ActiveDoc()->GetLeftList().size(), 20u);
    EXPECT_TRUE(ActionEnabled(ID_FILE_NEW)) << "enabled again afterwards";
}

// A running comparison shows its figures and a Cancel button in the status
// bar; the button gets through the held input and stops the comparison at
// once: no question, no result, no temporary database, and the bar goes.
TEST_F(DocumentTest, TheStatusBarsCancelButtonStopsARunningComparison) {
    for (int i = 0; i < 40; ++i)
        Write(QStringLiteral("big/f%1").arg(i), QByteArray::number(i % 20));
    QString strFigures;
    bool bClicked = false;
    QTimer probe; // fires at every turn of the walk's event pump
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto* pCancel = static_cast<CMainFrame*>(Frame())->GetStatusBar()->findChild<QPushButton*>(
            QString::number(IDCANCEL));
        if (!App().IsComparing() || !pCancel || bClicked)
            return;
        bClicked = true;
        strFigures = pCancel->parentWidget()->findChild<QLabel*>()->text();
        QTest::mouseClick(pCancel, Qt::LeftButton);
    });
    probe.start(0);
    m_chooser.Add(Path("big"));
    Run(ID_FIND_DUPLICATES);
    probe.stop();
    EXPECT_TRUE(bClicked);
    EXPECT_TRUE(m_app->m_messages.empty());
    EXPECT_EQ(DocumentCount(), 0u);
    EXPECT_TRUE(TempFiles().filter(QRegularExpression("^kn.*\\.mdb$")).isEmpty());
    EXPECT_EQ(static_cast<CMainFrame*>(Frame())->GetStatusBar()->findChild<QPushButton*>(
                  QString::number(IDCANCEL)),
              nullptr);
    EXPECT_TRUE(strFigures.isEmpty() || strFigures.contains(" files, "))
        << strFigures.toStdString();
}

// A comparison stopped with Cancel opens no result, but names what its walk
// had passed over by then: here Cancel is pressed as the walk tells of it.
TEST_F(DocumentTest, AStoppedComparisonNamesWhatItPassedOver) {
    const QString strDeep = MakeTooDeep(Path("tree/deep"));
    Write("tree/a.txt", "some content");
    class CCancelOnUnreadable : public CWalkerHost {
    public:
        explicit CCancelOnUnreadable(CMDIFrameWnd* pFrame)
            : m_pFrame(pFrame), m_pPrevious(Install(this)) {}
        ~CCancelOnUnreadable() override { Install(m_pPrevious); }
        bool DeliverPending() override {
            QCoreApplication::processEvents();
            return true;
        }
        void ShowStatusText(const std::string&) override {}
        void ReportUnreadable(const std::string&, const CStatus&) override {
            auto* pCancel =
                static_cast<CMainFrame*>(m_pFrame)->GetStatusBar()->findChild<QPushButton*>(
                    QString::number(IDCANCEL));
            if (pCancel && !m_bClicked) {
                m_bClicked = true;
                QTest::mouseClick(pCancel, Qt::LeftButton);
            }
        }
        bool m_bClicked = false;

    private:
        CMDIFrameWnd* m_pFrame;
        CWalkerHost* m_pPrevious;
    } cancel(Frame());
    m_chooser.Add(Path("tree"));
    Run(ID_FIND_DUPLICATES);
    EXPECT_TRUE(cancel.m_bClicked);
    EXPECT_EQ(DocumentCount(), 0u);
    EXPECT_TRUE(TempFiles().filter(QRegularExpression("^kn.*\\.mdb$")).isEmpty());
    ASSERT_EQ(m_app->m_messages.size(), 1u);
    EXPECT_EQ(m_app->m_messages[0], FormatText(AfxLoadString(IDS_SKIPPED_SUMMARY), {"1"}));
    EXPECT_EQ(m_app->m_informative[0],
              strDeep + " (" + QString::fromLocal8Bit(strerror(ENAMETOOLONG)) + ")");
    EXPECT_EQ(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), Path("tree/deep")}),
              0);
}

// ESC and the main window's close button ask whether to stop a running
// comparison. Stopped, it opens no result and leaves no temporary database;
// after the close button the program ends.
TEST_F(DocumentTest, RunningComparisonStopsOnEscapeOrCloseAfterAsking) {
    for (int i = 0; i < 40; ++i)
        Write(QStringLiteral("big/f%1").arg(i), QByteArray::number(i % 20));
    // The close button comes last because it leaves the program about to quit, and no further case
    // could run after that.
    struct Case {
        const char* name;
        bool bClose; // the close button, else ESC
        int nAnswer;
        bool bResult; // a result document opens
    } const cases[] = {
        {"ESC, go on", false, IDNO, true},
        {"ESC, stop", false, IDYES, false},
        {"close button, stop", true, IDYES, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_app->m_messages.clear();
        m_app->m_nMessageAnswer = c.nAnswer;
        bool bAsked = false;
        QTimer probe; // fires at every turn of the walk's event pump
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (!App().IsComparing() || bAsked)
                return;
            // Set before the event is sent, so that a timer turn arriving while the question is
            // being handled does not ask a second time.
            bAsked = true;
            if (c.bClose) {
                Frame()->close();
            } else {
                // sendEvent delivers the key at once and returns when it has been handled, so an
                // event on the stack is enough.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(Frame()->GetMdiArea(), &escape);
            }
        });
        probe.start(0);
        const size_t nBefore = DocumentCount();
        m_chooser.Add(Path("big"));
        Run(ID_FIND_DUPLICATES);
        probe.stop();
        // Exactly one question is expected, also when the user chooses to go on and the walk runs
        // to its end.
        EXPECT_EQ(m_app->m_messages, std::vector<QString>{"Stop the comparison?"});
        EXPECT_EQ(DocumentCount(), nBefore + (c.bResult ? 1 : 0));
        EXPECT_EQ(TempFiles().filter(QRegularExpression("^kn.*\\.mdb$")).size(), c.bResult ? 1 : 0);
        EXPECT_EQ(Frame()->GetMessagePaneText(), "Ready");
        EXPECT_EQ(m_app->IsQuitPending(), c.bClose);
        // Closing the result deletes its temporary database, so the next case can again expect
        // none.
        if (c.bResult)
            Run(ID_FILE_CLOSE);
    }
    // The window goes only once the event loop gets to the pending quit, hence the wait instead of
    // an immediate check.
    EXPECT_TRUE(WaitFor([&] { return !Frame()->isVisible(); })) << "the program ends";
}

// A check walk over a tree added long before opens only what may have
// changed, and sorts the files as a reading of them all would; with Reread
// in Settings it reads them all.
TEST_F(DocumentTest, CheckingAnAddedTreeReadsOnlyWhatChanged) {
    const QString same = Write("tree/same", "content that stays");
    const QString changed = Write("tree/changed", "content that goes");
    ASSERT_TRUE(OpenKnowledge());
    m_chooser.Add(Path("tree"));
    Run(ID_KNOW_ADD_DIRECTORY);
    Run(ID_FILE_CLOSE);
    // The readings as if the add had run long before (the base is closed).
    sqlite3* pDb = nullptr;
    ASSERT_EQ(sqlite3_open(Bytes(Path("k.mdb")).c_str(), &pDb), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(pDb,
                           ("UPDATE KnowReading SET ReadAtNs = ReadAtNs + " +
                            std::to_string(10 * CFileReadings::kRacyNs))
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(pDb);
    struct stat st {};
    ::stat(Bytes(changed).c_str(), &st);
    Write("tree/changed", "CONTENT THAT GOES");
    const timespec back[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, Bytes(changed).c_str(), back, 0);

    for (int nReread : {1, 0}) { // ending on the default
        SCOPED_TRACE(nReread ? "Reread=1" : "no Reread");
        m_app->WriteProfileString(QStringLiteral("Settings"), QStringLiteral("Reread"),
                                  QString::number(nReread));
        ASSERT_TRUE(OpenKnowledge());
        m_chooser.Add(Path("tree"));
        std::set<std::string> opened;
        static std::set<std::string>* s_pOpened;
        s_pOpened = &opened;
        CFileOps ops = DefaultFileOps();
        ops.open = [](const char* pszPath) {
            s_pOpened->insert(pszPath); // the check walk of this test runs on one thread
            return DefaultFileOps().open(pszPath);
        };
        CEngineOptions::SetThreads(1);
        SetFileOps(&ops);
        Run(ID_KNOW_CHECK_DIRECTORY);
        SetFileOps(nullptr);
        CEngineOptions::SetThreads(0);
        EXPECT_EQ(ActiveDoc()->GetLeftList(), Paths({same}));
        EXPECT_EQ(ActiveDoc()->GetRightList(), Paths({changed}));
        EXPECT_EQ(opened.count(Bytes(same)), size_t(nReread));
        EXPECT_EQ(opened.count(Bytes(changed)), 1u);
        Run(ID_FILE_CLOSE);
    }
}
