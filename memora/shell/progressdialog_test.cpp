// Tests of the progress dialog running a real walk offscreen, and of the
// walker host's quit handling.
#include "memora/shell/progressdialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "memora/framework/winapp.h"
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/filewalker.h"
#include "memora/knowledge/fingerprintpool.h"
#include "memora/knowledge/knowledgeworkers.h"
#include "memora/knowledge/treefixture_test.h"
#include "memora/shell/qtwalkerhost.h"
#include "memora/shell/resource.h"
#include "memora/shell/resources.h"

namespace {

// A walk over a tree of ten files that counts its runs and its stops, and
// runs a test action at a given file.
class CCountingWalker : public CPatternWalker {
public:
    explicit CCountingWalker(const std::string& pattern) : CPatternWalker(pattern) {}
    void Run() override {
        ++runs;
        CPatternWalker::Run();
    }
    void Stop() override {
        ++stops;
        CPatternWalker::Stop();
    }
    bool OnFile(const CFileFind& find) override {
        bool result = CPatternWalker::OnFile(find);
        if (GetFileCount() == actAt && action)
            action();
        return result;
    }
    void End() override {
        visibleAtEnd = dialog != nullptr && dialog->isVisible();
        if (atEnd)
            atEnd();
    }

    int runs = 0;
    int stops = 0;
    int actAt = 0;
    std::function<void()> action;
    std::function<void()> atEnd;
    QWidget* dialog = nullptr;
    bool visibleAtEnd = false;
};

void PressEnter(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Ways of closing the dialog, each the Cancel path.
struct CCloser {
    const char* name;
    std::function<void(CProgressDialog&)> close;
};

const CCloser kClosers[] = {
    {"Cancel button",
     [](CProgressDialog& d) { d.findChild<QPushButton*>(QString::number(IDCANCEL))->click(); }},
    {"hidden OK button",
     [](CProgressDialog& d) { d.findChild<QPushButton*>(QString::number(IDOK))->click(); }},
    {"Enter key", [](CProgressDialog& d) { PressEnter(&d); }},
    {"close box", [](CProgressDialog& d) { d.close(); }},
};

class ProgressDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 10; ++i)
            tree.File("f" + std::to_string(i));
    }
    CTreeFixture tree;
};

// Lets the event loop run for ms milliseconds.
void Spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST_F(ProgressDialogTest, CompleteWalkClosesTheDialog) {
    CCountingWalker worker(tree.Path("*.*"));
    CProgressDialog dialog(&worker);
    dialog.m_title = "checking against known files ...";
    worker.dialog = &dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(worker.runs, 1);
    EXPECT_EQ(worker.GetFileCount(), 10);
    EXPECT_EQ(dialog.windowTitle(), "checking against known files ...");
    EXPECT_EQ(dialog.findChild<QLabel*>(QString::number(IDC_PROGRESS_TEXT))->text(),
              QString::fromStdString(tree.Path("f9")));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.m_nTimer, 0);
    EXPECT_FALSE(dialog.WasStopped());
    EXPECT_TRUE(dialog.findChild<QLabel*>(QString::number(IDC_PROGRESS_FIGURES))
                    ->text()
                    .startsWith("10 of 10 files, "));
}

TEST_F(ProgressDialogTest, ClosingBeforeTheStartNeverRunsTheWorker) {
    for (const CCloser& closer : kClosers) {
        CCountingWalker worker(tree.Path("*.*"));
        CProgressDialog dialog(&worker);
        QTimer::singleShot(100, [&] {
            EXPECT_EQ(dialog.m_nTimer, IDT_PROGRESS_START) << closer.name;
            closer.close(dialog);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL) << closer.name;
        Spin(600); // past the start time
        EXPECT_EQ(worker.runs, 0) << closer.name;
        EXPECT_GE(worker.stops, 1) << closer.name;
        EXPECT_EQ(dialog.m_nTimer, 0) << closer.name;
        EXPECT_TRUE(dialog.WasStopped()) << closer.name;
    }
}

TEST_F(ProgressDialogTest, ClosingDuringTheWalkStopsItBeforeTheNextFile) {
    for (const CCloser& closer : kClosers) {
        CCountingWalker worker(tree.Path("*.*"));
        CProgressDialog dialog(&worker);
        worker.dialog = &dialog;
        worker.actAt = 3;
        worker.action = [&] { QTimer::singleShot(0, [&] { closer.close(dialog); }); };
        EXPECT_EQ(dialog.DoModal(), IDCANCEL) << closer.name;
        EXPECT_EQ(worker.runs, 1) << closer.name;
        EXPECT_EQ(worker.GetFileCount(), 3) << closer.name;
        EXPECT_TRUE(worker.visibleAtEnd) << closer.name << ": shown until the walk returned";
        EXPECT_FALSE(dialog.isVisible()) << closer.name;
        EXPECT_TRUE(dialog.WasStopped()) << closer.name;
    }
}

// The add worker with its fingerprints taken ahead on worker threads: Cancel
// after the third file adds no later file, and the text line shows the
// third, as on one thread.
TEST_F(ProgressDialogTest, CancelWithFingerprintsTakenAheadAddsNoLaterFile) {
    for (int i = 0; i < 200; ++i)
        tree.File("more/g" + std::to_string(1000 + i), std::to_string(i));
    struct CAddingDocument : CWorkerDocument {
        void CheckFile(const std::string&) override {}
        void AddFile(const std::string& path) override { added.push_back(path); }
        void AddPrepared(const std::string& path, const CFileFingerprint& fp) override {
            added.push_back(path + (fp.IsValid() ? "" : " (unread)"));
        }
        void UpdateAllViews() override {}
        std::vector<std::string> added;
    };
    struct CCancellingWorker : CAddDirWalker {
        using CAddDirWalker::CAddDirWalker;
        bool OnFile(const CFileFind& find) override {
            bool result = CAddDirWalker::OnFile(find);
            if (GetFileCount() == 3)
                QTimer::singleShot(0, [this] { close(*dialog); });
            return result;
        }
        std::function<void(CProgressDialog&)> close;
        CProgressDialog* dialog = nullptr;
    };
    for (const CCloser& closer : kClosers) {
        std::vector<std::string> expected;
        for (int threads : {1, 4}) {
            CFingerprintPool::SetThreadCount(threads);
            CAddingDocument doc;
            CCancellingWorker worker(&doc, tree.Path("*.*"));
            CProgressDialog dialog(&worker);
            worker.dialog = &dialog;
            worker.close = closer.close;
            EXPECT_EQ(dialog.DoModal(), IDCANCEL) << closer.name;
            CFingerprintPool::SetThreadCount(0);
            ASSERT_EQ(doc.added.size(), 3u) << closer.name << ", " << threads << " threads";
            EXPECT_EQ(dialog.findChild<QLabel*>(QString::number(IDC_PROGRESS_TEXT))->text(),
                      QString::fromStdString(tree.Path("f2")));
            if (threads == 1)
                expected = doc.added;
            EXPECT_EQ(doc.added, expected) << closer.name << ", " << threads << " threads";
        }
    }
}

TEST_F(ProgressDialogTest, WithoutWorkerStaysOpenUntilCancel) {
    CProgressDialog dialog(nullptr);
    bool openAfterStart = false;
    QTimer::singleShot(800, [&] {
        openAfterStart = dialog.isVisible();
        dialog.findChild<QPushButton*>(QString::number(IDCANCEL))->click();
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(openAfterStart);
}

TEST_F(ProgressDialogTest, QuitRequestDuringAWalkStopsItAndStillEnds) {
    CWinApp app(StringTableResource());
    CQtWalkerHost host;
    CCountingWalker worker(tree.Path("*.*"));
    worker.actAt = 2;
    // File > Exit, delivered while the walk pumps.
    worker.action = [&] { QTimer::singleShot(0, [&] { app.OnAppExit(); }); };
    bool pendingAtEnd = false;
    worker.atEnd = [&] { pendingAtEnd = app.IsQuitPending(); };
    QTimer::singleShot(0, [&] { worker.Run(); });
    Spin(300);
    EXPECT_EQ(worker.GetFileCount(), 2);
    EXPECT_TRUE(pendingAtEnd);
    EXPECT_FALSE(app.IsQuitPending()); // carried out once the walk returned
}

// An engine failure during the walk leaves the event loop untouched: the
// dialog closes and DoModal throws it to the command that opened it.
TEST_F(ProgressDialogTest, EngineFailureDuringTheWalkComesOutOfDoModal) {
    static QStringList s_warnings;
    s_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { s_warnings << text; });
    CCountingWalker worker(tree.Path("*.*"));
    worker.actAt = 3;
    worker.action = [] { throw CDbException("database disk image is malformed"); };
    CProgressDialog dialog(&worker);
    worker.dialog = &dialog;
    std::string message;
    try {
        dialog.DoModal();
    } catch (const CDbException& e) {
        message = e.what();
    }
    qInstallMessageHandler(previous);
    EXPECT_NE(message.find("database disk image is malformed"), std::string::npos) << message;
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(worker.GetFileCount(), 3) << "the walk ended at the failing file";
    EXPECT_TRUE(s_warnings.filter("exception").isEmpty()) << s_warnings.join('\n').toStdString();
}
