// The fixture of the knowledge document and view tests: the shell's test
// application with the multi-select open prompt answered by the test, a
// driver that answers the directory choosers as they open, a temporary
// folder of the test's own, and helpers that make files and find the
// document windows.
#pragma once

#include "memora/shell/directorydialog.h"
#include "memora/shell/memoradoc.h"
#include "memora/shell/memoraview.h"
#include "memora/shell/shellfixture_test.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTimer>
#include <deque>
#include <functional>

class CDocTestApp : public CTestApp {
public:
    std::deque<QStringList> m_openFiles; // answers of the open dialog; empty: Cancel
    bool m_bFailOpen = false;            // every document open fails

    bool DoPromptOpenFiles(QStringList& files) override {
        if (m_openFiles.empty())
            return false;
        files = m_openFiles.front();
        m_openFiles.pop_front();
        return true;
    }
    CDocument* OpenDocumentFile(const QString& strPathName) override {
        return m_bFailOpen ? nullptr : CTestApp::OpenDocumentFile(strPathName);
    }
};

// Answers each directory chooser that opens: shows the next directory of
// the queue in it, then closes it with OK, or double-clicks "[..]" and
// closes it with Cancel. Polls for the modal window while the command's
// dialog loop runs.
class CChooserDriver {
public:
    struct Answer {
        QString strDirectory; // shown before closing
        bool bOk;             // OK, else Cancel
        QString strCaption;   // the chooser's caption, recorded
    };

    CChooserDriver() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start(10);
    }
    void Add(const QString& strDirectory, bool bOk = true) {
        m_answers.push_back({strDirectory, bOk, {}});
    }
    bool Done() const { return m_answers.empty(); }
    const std::vector<QString>& Captions() const { return m_captions; }

private:
    void Poll() {
        auto* pChooser = dynamic_cast<CDirectoryDialog*>(QApplication::activeModalWidget());
        if (m_answers.empty() || !pChooser || !pChooser->isVisible())
            return;
        const Answer answer = m_answers.front();
        m_answers.pop_front();
        m_captions.push_back(pChooser->windowTitle());
        pChooser->ShowDirectory(answer.strDirectory);
        if (answer.bOk) {
            pChooser->OnOK();
            return;
        }
        // The user walks on to the parent, then changes their mind.
        auto* pList = static_cast<QListWidget*>(pChooser->GetDlgItem(IDC_DIRECTORY_LIST));
        const QList<QListWidgetItem*> up =
            pList->findItems(QStringLiteral("[..]"), Qt::MatchExactly);
        if (!up.isEmpty()) {
            pList->setCurrentItem(up.front());
            pChooser->OnDblclkDirectoryList();
        }
        pChooser->OnCancel();
    }

    QTimer m_timer;
    std::deque<Answer> m_answers;
    std::vector<QString> m_captions;
};

class DocumentTest : public ShellTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_strOldTmp = qgetenv("TMPDIR");
        QDir().mkpath(Path("tmp"));
        qputenv("TMPDIR", QFile::encodeName(Path("tmp")));
        m_app.reset(new CDocTestApp);
        m_app->m_arguments.clear();
        m_app->m_strPdf = Path("print.pdf");
        Start();
    }
    void TearDown() override {
        ShellTest::TearDown();
        qputenv("TMPDIR", m_strOldTmp);
    }
    CDocTestApp& App() { return static_cast<CDocTestApp&>(*m_app); }

    // Writes content to the file at name (folders made as needed).
    QString Write(const QString& name, const QByteArray& content) {
        const QString path = Path(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path;
    }
    static std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }
    static CPathList Paths(const QStringList& paths) {
        CPathList list;
        for (const QString& path : paths)
            list.push_back(Bytes(path));
        return list;
    }

    // Opens (creates) a knowledge document on name.
    CMemoraDoc* OpenKnowledge(const QString& name = QStringLiteral("k.mdb")) {
        return dynamic_cast<CMemoraDoc*>(m_app->OpenDocumentFile(Path(name)));
    }
    CMemoraDoc* ActiveDoc() const {
        return dynamic_cast<CMemoraDoc*>(Frame()->GetActiveDocument());
    }
    CMemoraView* ActiveView() const { return dynamic_cast<CMemoraView*>(Frame()->GetActiveView()); }
    // Runs a command with the choosers answered; waits for its dialogs.
    bool Run(unsigned nID) {
        const bool bRan = Frame()->DispatchCommand(nID);
        EXPECT_TRUE(m_chooser.Done()) << "chooser answers left over";
        return bRan;
    }
    QStringList TempFiles() const { return QDir(Path("tmp")).entryList(QDir::Files); }
    static QStringList Entries(const QListWidget* pBox) {
        QStringList entries;
        for (int i = 0; i < pBox->count(); ++i)
            entries << pBox->item(i)->text();
        return entries;
    }

    CChooserDriver m_chooser;
    QByteArray m_strOldTmp;
};
