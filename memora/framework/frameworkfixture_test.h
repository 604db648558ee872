// A test application for the framework's tests: a CWinApp with a bare MDI
// frame as its main window, whose message boxes are recorded instead of
// shown, and a fixture that makes it for each test.
#pragma once

#include "memora/framework/doctemplate.h"
#include "memora/framework/mdiframe.h"
#include "memora/framework/standardids.h"
#include "memora/framework/winapp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// The program's strings as the framework's tests see them.
const CStringTable::Strings kTestStrings = {
    {AFX_IDS_APP_TITLE, "framework test"},
};

class CTestFrameworkApp : public CWinApp {
public:
    CTestFrameworkApp() : CWinApp(kTestStrings) {}

    std::vector<QString> m_messages; // every message box shown

    bool InitInstance() override {
        m_pMainWnd = new CMDIFrameWnd;
        m_pMainWnd->show();
        return true;
    }
    int DoMessageBox(const QString& strPrompt, unsigned, const QString&, const QString&) override {
        m_messages.push_back(strPrompt);
        return IDOK;
    }
    // Gives the application a handler of nID (test commands only).
    void MapTestCommand(unsigned nID, Handler fn) { MapCommand(nID, std::move(fn)); }
};

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit()); // a profile of its own
        m_app = std::make_unique<CTestFrameworkApp>();
        ASSERT_TRUE(m_app->InitInstance());
    }
    void TearDown() override {
        m_app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    CMDIFrameWnd* Frame() const { return m_app->m_pMainWnd; }

    QTemporaryDir m_dir;
    std::unique_ptr<CTestFrameworkApp> m_app;
};
