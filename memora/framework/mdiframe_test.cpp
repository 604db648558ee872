// Command routing: a command reaches the first of active view, document,
// child frame, main frame and application that handles it, its enabled
// state follows that target's update handler, and an exception escaping a
// handler ends up in a message box.

#include "memora/framework/doctemplate.h"
#include "memora/framework/document.h"
#include "memora/framework/frameworkfixture_test.h"
#include "memora/framework/mdichild.h"
#include "memora/framework/view.h"

#include <stdexcept>

namespace {

// Test command ids and the test document type.
constexpr unsigned IDR_TESTTYPE = 40000;
constexpr unsigned ID_TEST_VIEW = 40001;  // view and document handle it
constexpr unsigned ID_TEST_DOC = 40002;   // document and application handle it
constexpr unsigned ID_TEST_APP = 40003;   // only the application handles it
constexpr unsigned ID_TEST_NONE = 40004;  // nobody handles it
constexpr unsigned ID_TEST_THROW = 40005; // the document's handler throws

std::vector<std::string> g_calls; // handlers in the order they ran
bool g_bViewEnabled = true;       // what the view's update handler says
bool g_bDocEnabled = true;        // what the document's update handler says

class CRoutingView : public CView {
public:
    CRoutingView() {
        MapCommand(ID_TEST_VIEW, [] { g_calls.push_back("view"); });
        MapUpdate(ID_TEST_VIEW, [](CCmdUI& cmdUI) { cmdUI.Enable(g_bViewEnabled); });
    }
    void OnDraw(QPainter*) override {}
};

class CRoutingDoc : public CDocument {
public:
    CRoutingDoc() {
        MapCommand(ID_TEST_VIEW, [] { g_calls.push_back("document (view's)"); });
        MapCommand(ID_TEST_DOC, [] { g_calls.push_back("document"); });
        MapUpdate(ID_TEST_DOC, [](CCmdUI& cmdUI) { cmdUI.Enable(g_bDocEnabled); });
        MapCommand(ID_TEST_THROW,
                   [] { throw std::runtime_error("database disk image is malformed"); });
    }
};

class RoutingTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        g_calls.clear();
        g_bViewEnabled = g_bDocEnabled = true;
        m_app->MapTestCommand(ID_TEST_DOC, [] { g_calls.push_back("application (document's)"); });
        m_app->MapTestCommand(ID_TEST_APP, [] { g_calls.push_back("application"); });
        m_pTemplate = new CDocTemplate(
            IDR_TESTTYPE, [] { return new CRoutingDoc; }, [] { return new CMDIChildWnd; },
            [] { return new CRoutingView; });
        m_app->AddDocTemplate(m_pTemplate);
    }
    CDocTemplate* m_pTemplate = nullptr;
};

} // namespace

TEST_F(RoutingTest, FirstHandlerOnTheRouteTakesTheCommand) {
    ASSERT_NE(m_pTemplate->OpenDocumentFile(QString()), nullptr);
    struct Case {
        unsigned nID;
        bool bHandled;
        std::vector<std::string> calls;
    } const cases[] = {
        {ID_TEST_VIEW, true, {"view"}},
        {ID_TEST_DOC, true, {"document"}},
        {ID_TEST_APP, true, {"application"}},
        {ID_TEST_NONE, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nID);
        g_calls.clear();
        EXPECT_EQ(Frame()->DispatchCommand(c.nID), c.bHandled);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(Frame()->QueryCommand(c.nID).m_bEnabled, c.bHandled);
    }
}

TEST_F(RoutingTest, EnabledStateFollowsTheUpdateHandler) {
    ASSERT_NE(m_pTemplate->OpenDocumentFile(QString()), nullptr);
    for (bool bEnabled : {false, true}) {
        SCOPED_TRACE(bEnabled);
        g_bViewEnabled = g_bDocEnabled = bEnabled;
        g_calls.clear();
        EXPECT_EQ(Frame()->QueryCommand(ID_TEST_VIEW).m_bEnabled, bEnabled);
        EXPECT_EQ(Frame()->QueryCommand(ID_TEST_DOC).m_bEnabled, bEnabled);
        EXPECT_EQ(Frame()->DispatchCommand(ID_TEST_VIEW), bEnabled);
        EXPECT_EQ(Frame()->DispatchCommand(ID_TEST_DOC), bEnabled);
        // A disabled command runs nobody, not even a later target's handler.
        const std::vector<std::string> expected = {"view", "document"};
        EXPECT_EQ(g_calls, bEnabled ? expected : std::vector<std::string>());
    }
}

TEST_F(RoutingTest, WithoutDocumentTheApplicationTakesTheDocumentsCommands) {
    EXPECT_TRUE(Frame()->DispatchCommand(ID_TEST_DOC));
    EXPECT_FALSE(Frame()->DispatchCommand(ID_TEST_VIEW));
    EXPECT_EQ(g_calls, std::vector<std::string>{"application (document's)"});
}

TEST_F(RoutingTest, EngineExceptionIsShownAndTheProgramGoesOn) {
    ASSERT_NE(m_pTemplate->OpenDocumentFile(QString()), nullptr);
    EXPECT_TRUE(Frame()->DispatchCommand(ID_TEST_THROW));
    EXPECT_EQ(m_app->m_messages, std::vector<QString>{"database disk image is malformed"});
    EXPECT_TRUE(Frame()->DispatchCommand(ID_TEST_VIEW));
    EXPECT_EQ(g_calls, std::vector<std::string>{"view"});
}
