// Tests of the progress dialog running a real walk offscreen, and of the
// walker host's quit handling.
#include "memora/shell/progressdialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <optional>

#include "memora/framework/winapp.h"
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/engineoptions.h"
#include "memora/knowledge/filewalker.h"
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
    // Counts before the base walk begins, so a walk that throws is still counted as a run.
    void Run() override {
        ++runs;
        CPatternWalker::Run();
    }
    void Stop() override {
        ++stops;
        CPatternWalker::Stop();
    }
    bool OnFile(const CFileFind& find) override {
        // The base class takes the file first, so GetFileCount already includes it: with actAt at
        // 3 the action runs during the third file, and with the default 0 it does not run for a
        // counted file.
        bool result = CPatternWalker::OnFile(find);
        if (GetFileCount() == actAt && action)
            action();
        return result;
    }
    void End() override {
        // Samples the dialog while the walk is still inside Run, which shows whether it was closed
        // too early.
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
    // sendEvent delivers at once and straight to the given widget, so the key needs neither the
    // focus nor a turn of the event loop.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Ways of closing the dialog, each the Cancel path.
struct CCloser {
    const char* name;
    std::function<void(CProgressDialog&)> close;
};

// Buttons are looked up by object name, which is the control's id written as a decimal number.
// click() works on a hidden button as long as it is enabled, which lets the OK button be tried as
// well.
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
        // The names f0 to f9 have one digit each, so name order equals number order and f9 is the
        // last file of a complete walk.
        for (int i = 0; i < 10; ++i)
            tree.File("f" + std::to_string(i));
    }
    CTreeFixture tree;
};

// A timer started while the dialog's start timer is pending, with a longer
// interval: the toolkit fires expired timers in the order they expire, so
// once this one has fired the start timer has too, unless it was stopped.
class CPastTheStart {
public:
    CPastTheStart() {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_loop, &QEventLoop::quit);
        m_timer.start(kPastTheStartMs);
    }
    // Delivers events until the timer has fired.
    void Wait() {
        if (m_timer.isActive())
            m_loop.exec();
    }

private:
    static const int kPastTheStartMs = 600; // the dialog starts its walk after 500 ms
    QTimer m_timer;
    QEventLoop m_loop;
};

// Delivers events until pred holds, sleeping while none come; false when it
// still does not after a minute, the safety net against a hang.
template <class Pred> bool SpinUntil(Pred pred) {
    const int kHangLimitMs = 60000;
    QTimer limit; // ends the last sleep at the limit
    limit.setSingleShot(true);
    limit.start(kHangLimitMs);
    while (!pred() && limit.isActive())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return pred();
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
        std::optional<CPastTheStart> past;
        QTimer::singleShot(0, [&] { // the first event of the dialog's own loop
            EXPECT_EQ(dialog.m_nTimer, IDT_PROGRESS_START) << closer.name;
            past.emplace();
            closer.close(dialog);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL) << closer.name;
        ASSERT_TRUE(past) << closer.name;
        past->Wait();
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
            CEngineOptions::SetThreads(threads);
            CAddingDocument doc;
            CCancellingWorker worker(&doc, tree.Path("*.*"));
            CProgressDialog dialog(&worker);
            worker.dialog = &dialog;
            worker.close = closer.close;
            EXPECT_EQ(dialog.DoModal(), IDCANCEL) << closer.name;
            CEngineOptions::SetThreads(0);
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
    QTimer::singleShot(0, [&] { // the first event of the dialog's own loop
        CPastTheStart past;
        past.Wait();
        EXPECT_EQ(dialog.m_nTimer, 0) << "the start has come";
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
    bool bReturned = false;
    QTimer::singleShot(0, [&] {
        worker.Run();
        bReturned = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return bReturned; }));
    EXPECT_EQ(worker.GetFileCount(), 2);
    EXPECT_TRUE(pendingAtEnd);
    // Carried out once the walk returned, at a turn of the loop outside it.
    EXPECT_TRUE(SpinUntil([&] { return !app.IsQuitPending(); }));
}

// An engine failure during the walk leaves the event loop untouched: the
// dialog closes and DoModal throws it to the command that opened it.
TEST_F(ProgressDialogTest, EngineFailureDuringTheWalkComesOutOfDoModal) {
    // A message handler is a plain function pointer, so the lambda can capture nothing and needs a
    // static list; it is cleared because it outlives one run of the test.
    static QStringList s_warnings;
    s_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { s_warnings << text; });
    CCountingWalker worker(tree.Path("*.*"));
    worker.actAt = 3;
    // Thrown after the base class has counted the third file, which is why the count below is 3
    // and not 2.
    worker.action = [] { throw CDbException("database disk image is malformed"); };
    CProgressDialog dialog(&worker);
    worker.dialog = &dialog;
    std::string message;
    try {
        dialog.DoModal();
    } catch (const CDbException& e) {
        message = e.what();
    }
    // Restored before the checks, so anything they print goes through the usual handler again.
    qInstallMessageHandler(previous);
    EXPECT_NE(message.find("database disk image is malformed"), std::string::npos) << message;
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(worker.GetFileCount(), 3) << "the walk ended at the failing file";
    // A warning that mentions an exception would be the toolkit's complaint about one passing
    // through its event handling.
    EXPECT_TRUE(s_warnings.filter("exception").isEmpty()) << s_warnings.join('\n').toStdString();
}
