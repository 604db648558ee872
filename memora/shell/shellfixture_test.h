// A test application for the GUI tests: CMemoraApp whose modal questions are
// answered by the test (file names, message boxes, print dialog) and
// recorded, and a fixture that starts it and ends it for each test.
#pragma once

#include "memora/framework/doctemplate.h"
#include "memora/framework/mdiframe.h"
#include "memora/shell/memoraapp.h"
#include "memora/shell/resource.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <gtest/gtest.h>
#include <memory>

class CTestApp : public CMemoraApp {
public:
    std::deque<QString> m_fileNames;    // answers of the file dialogs; empty: Cancel
    std::vector<QString> m_messages;    // every message box shown
    std::vector<QString> m_informative; // the informative text of each
    std::vector<QString> m_details;     // the detail text of each
    int m_nMessageAnswer = IDOK;        // what each message box answers
    int m_nPrintDialogs = 0;            // print dialogs shown
    QString m_strPdf;                   // print output
    bool m_bRegisterShell = false;      // run the desktop registration

    bool DoPromptFileName(QString& strFileName, unsigned, bool, CDocTemplate*) override {
        if (m_fileNames.empty())
            return false;
        strFileName = m_fileNames.front();
        m_fileNames.pop_front();
        return true;
    }
    int DoMessageBox(const QString& strPrompt, unsigned, const QString& strInformative,
                     const QString& strDetail) override {
        m_messages.push_back(strPrompt);
        m_informative.push_back(strInformative);
        m_details.push_back(strDetail);
        return m_nMessageAnswer;
    }
    // Gives the application a handler of nID (test commands only).
    void MapTestCommand(unsigned nID, Handler fn) { MapCommand(nID, std::move(fn)); }
    // Gives the application an update handler of nID, which then decides
    // its enabled state.
    void MapTestUpdate(unsigned nID, UpdateHandler fn) { MapUpdate(nID, std::move(fn)); }

    bool DoPrintDialog(QPrinter& printer) override {
        ++m_nPrintDialogs;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(m_strPdf);
        return true;
    }

protected:
    void RegisterShellFileTypes() override {
        if (m_bRegisterShell)
            CMemoraApp::RegisterShellFileTypes();
    }
};

// Delivers events until pred holds, sleeping while none come; false when
// it still does not after a minute, the safety net against a hang (every
// state waited for here comes with an event).
template <class Pred> bool WaitFor(Pred pred) {
    const int kHangLimitMs = 60000;
    QDeadlineTimer deadline(kHangLimitMs);
    QTimer wake; // ends the last sleep at the limit
    wake.setSingleShot(true);
    wake.start(kHangLimitMs);
    while (!pred() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return pred();
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Each test has a profile of its own.
        qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
        m_app = std::make_unique<CTestApp>();
        m_app->m_arguments.clear();
        m_app->m_strPdf = Path("print.pdf");
    }
    void TearDown() override {
        m_app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Starts the application with the given command line.
    void Start(const QStringList& arguments = {}) {
        m_app->m_arguments = arguments;
        ASSERT_TRUE(m_app->InitInstance());
        Frame()->UpdateCommandStates();
    }
    CMDIFrameWnd* Frame() const { return m_app->m_pMainWnd; }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    size_t DocumentCount() const {
        size_t n = 0;
        for (const auto& pTemplate : m_app->GetDocTemplates())
            n += pTemplate->GetDocuments().size();
        return n;
    }
    // The enabled state of nID's action after the states are refreshed.
    bool ActionEnabled(unsigned nID) const {
        Frame()->UpdateCommandStates();
        QAction* pAction = Frame()->FindCommandAction(nID);
        return pAction && pAction->isEnabled();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CTestApp> m_app;
};
