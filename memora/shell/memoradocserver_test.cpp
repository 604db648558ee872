// Tests of a knowledge document on a server knowledge base (a throwaway
// PostgreSQL cluster): File > Open Server, the address shown without its
// password in titles, the header, the recent-file list and the settings
// file, a refused login, and reopening from the recent-file list with the
// password from the password file.
#include "memora/framework/mdichild.h"
#include "memora/framework/recentfilelist.h"
#include "memora/framework/stringtable.h"
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/pgcluster_test.h"
#include "memora/shell/documentfixture_test.h"
#include "memora/shell/inputdialog.h"
#include "memora/shell/shellopen.h"

#include <QLineEdit>

namespace {

const char kPassword[] = "right-horse-42";
const char kSecretPart[] = "horse"; // in every password of these tests

// Answers the next input dialog that opens with a text, then OK.
class CInputDriver {
public:
    explicit CInputDriver(QString strText, QString strPassword = {})
        : m_strText(std::move(strText)), m_strPassword(std::move(strPassword)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start(10);
    }
    bool Done() const { return m_bDone; }
    bool PasswordMasked() const { return m_bMasked; }

private:
    void Poll() {
        auto* pInput = dynamic_cast<CInputDialog*>(QApplication::activeModalWidget());
        if (m_bDone || !pInput || !pInput->isVisible())
            return;
        m_bDone = true;
        static_cast<QLineEdit*>(pInput->GetDlgItem(IDC_VALUE))->setText(m_strText);
        auto* pPassword = static_cast<QLineEdit*>(pInput->GetDlgItem(IDC_PASSWORD));
        m_bMasked = pPassword && pPassword->echoMode() == QLineEdit::Password;
        if (pPassword)
            pPassword->setText(m_strPassword);
        pInput->OnOK();
    }

    QTimer m_timer;
    QString m_strText;
    QString m_strPassword;
    bool m_bDone = false;
    bool m_bMasked = false; // the password line shows no text
};

class ServerDocumentTest : public DocumentTest {
protected:
    void SetUp() override {
        REQUIRE_PG_CLUSTER();
        DocumentTest::SetUp();
        m_pCluster = CPgCluster::Get();
        m_strDb = QString::fromStdString(m_pCluster->NewDatabase());
        m_strRole = "team_" + m_strDb;
        Sql("CREATE ROLE " + m_strRole + " LOGIN PASSWORD '" + kPassword + "'");
        Sql("GRANT CREATE ON DATABASE " + m_strDb + " TO " + m_strRole);
    }
    void Sql(const QString& strSql) {
        m_pCluster->Execute(m_strDb.toStdString(), strSql.toStdString());
    }
    // The address of the test's database as the password role.
    QString Address(const QString& strPassword) const {
        const QString strUser = strPassword.isEmpty() ? m_strRole : m_strRole + ":" + strPassword;
        return "postgresql://" + strUser + "@/" + m_strDb +
               "?host=" + QString::fromStdString(m_pCluster->SocketDir());
    }
    void OpenServer(const QString& strAddress, const QString& strPassword = {}) {
        CInputDriver input(strAddress, strPassword);
        Run(ID_FILE_OPEN_SERVER);
        EXPECT_TRUE(input.Done());
        EXPECT_TRUE(input.PasswordMasked());
    }
    // Everything on screen and in the settings that could show an address.
    QStringList Shown() {
        QStringList shown = {Frame()->windowTitle()};
        for (CMDIChildWnd* pChild : Frame()->GetChildFrames())
            shown << pChild->windowTitle();
        if (ActiveView())
            shown << ActiveView()->GetHeaderTexts();
        for (int i = 0; i < m_app->GetRecentFileList()->GetCount(); ++i)
            shown << (*m_app->GetRecentFileList())[i];
        for (const QString& strMessage : m_app->m_messages)
            shown << strMessage;
        m_app->SaveStdProfileSettings(); // the settings file last
        QFile ini(CWinApp::ProfilePath());
        shown << (ini.open(QIODevice::ReadOnly) ? QString::fromUtf8(ini.readAll()) : QString());
        return shown;
    }

    CPgCluster* m_pCluster = nullptr;
    QString m_strDb, m_strRole;
};

TEST_F(ServerDocumentTest, OpenServerShowsTheAddressWithoutItsPassword) {
    OpenServer(Address(kPassword));
    ASSERT_EQ(DocumentCount(), 1u);
    ASSERT_NE(ActiveDoc(), nullptr);
    const QString strShown = Address(QString());
    EXPECT_EQ(ActiveDoc()->GetPathName(), strShown);
    EXPECT_EQ(ActiveDoc()->GetTitle(), strShown);
    EXPECT_EQ((*m_app->GetRecentFileList())[0], strShown);
    EXPECT_TRUE(m_app->m_messages.empty());

    ActiveDoc()->AddFile(Bytes(Write("a.txt", "some content")));
    EXPECT_EQ(ActiveDoc()->GetRecordCount(), 1);
    EXPECT_TRUE(ActiveView()->GetHeaderTexts().front().startsWith(strShown));

    OpenServer(Address(kPassword)); // the same knowledge base: the same document
    EXPECT_EQ(DocumentCount(), 1u);
    const QStringList shown = Shown();
    EXPECT_TRUE(shown.back().contains(m_strRole + "@/" + m_strDb)); // the settings file
    for (const QString& strText : shown)
        EXPECT_FALSE(strText.contains(kSecretPart)) << strText.toStdString();
}

// The password typed in its own masked line logs in, and shows nowhere.
TEST_F(ServerDocumentTest, ThePasswordLineLogsInAndShowsNowhere) {
    OpenServer(Address(QString()), "right-horse-42");
    ASSERT_EQ(DocumentCount(), 1u)
        << (m_app->m_messages.empty() ? std::string() : m_app->m_messages.front().toStdString());
    EXPECT_EQ(ActiveDoc()->GetPathName(), Address(QString()));
    for (const QString& strText : Shown())
        EXPECT_FALSE(strText.contains(kSecretPart)) << strText.toStdString();
}

TEST_F(ServerDocumentTest, ARefusedOpenSaysWhyWithoutThePassword) {
    struct {
        const char* pszWhat;
        QString strAddress;
        QString strReason; // after string 130; empty: string 130 alone
    } cases[] = {
        {"wrong password", Address("wrong-horse-7"), "password authentication failed"},
        {"no server", Address("wrong-horse-7").replace("?host=", "?host=/nowhere"),
         "No such file or directory"},
        {"not an address", "/some/file.mdb", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        m_app->m_messages.clear();
        OpenServer(c.strAddress);
        EXPECT_EQ(DocumentCount(), 0u);
        ASSERT_EQ(m_app->m_messages.size(), 1u);
        const QString& strMessage = m_app->m_messages.front();
        EXPECT_TRUE(strMessage.startsWith(AfxLoadString(IDS_CANNOT_OPEN_DATABASE)));
        if (c.strReason.isEmpty())
            EXPECT_EQ(strMessage, AfxLoadString(IDS_CANNOT_OPEN_DATABASE));
        else
            EXPECT_TRUE(strMessage.contains(c.strReason)) << strMessage.toStdString();
        for (const QString& strText : Shown())
            EXPECT_FALSE(strText.contains(kSecretPart)) << strText.toStdString();
    }
}

// The recent-file list keeps no password; reopening takes it from the
// password file, as libpq does.
TEST_F(ServerDocumentTest, ReopenedFromTheRecentFileListWithThePasswordFile) {
    OpenServer(Address(kPassword));
    ASSERT_EQ(DocumentCount(), 1u);
    ActiveDoc()->AddFile(Bytes(Write("a.txt", "some content")));
    ActiveDoc()->OnCloseDocument();
    ASSERT_EQ(DocumentCount(), 0u);

    const QString strPassFile = Path("pgpass");
    QFile pass(strPassFile);
    pass.open(QIODevice::WriteOnly);
    pass.write(("*:*:*:" + m_strRole + ":" + kPassword + "\n").toUtf8());
    pass.close();
    pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    qputenv("PGPASSFILE", QFile::encodeName(strPassFile));
    Run(ID_FILE_MRU_FILE1);
    qunsetenv("PGPASSFILE");
    ASSERT_EQ(DocumentCount(), 1u)
        << (m_app->m_messages.empty() ? std::string() : m_app->m_messages.front().toStdString());
    EXPECT_EQ(ActiveDoc()->GetRecordCount(), 1);
    EXPECT_EQ(ActiveDoc()->GetPathName(), Address(QString()));
}

// A server that goes away: the window still paints (with the count it had),
// and the next command says what failed; after the server is back the
// document works again once reopened.
TEST_F(ServerDocumentTest, AServerThatGoesAwayLeavesAWindowThatPaints) {
    OpenServer(Address(kPassword));
    ASSERT_EQ(DocumentCount(), 1u);
    ActiveDoc()->AddFile(Bytes(Write("a.txt", "some content")));
    ASSERT_EQ(ActiveDoc()->GetRecordCount(), 1);
    m_pCluster->Stop(SIGINT);
    EXPECT_NO_THROW(ActiveView()->GetHeaderTexts());
    EXPECT_EQ(ActiveDoc()->GetRecordCount(), 1);
    ActiveView()->repaint();
    EXPECT_THROW(ActiveDoc()->AddFile(Bytes(Write("b.txt", "other content"))), CDbException);
    ASSERT_TRUE(m_pCluster->Start());
}

// A server that comes back: the next command connects again (with the
// password of the address opened, which the document's name no longer
// holds) and works; the header counts what was committed. While the server
// is still away the command says why and does nothing.
TEST_F(ServerDocumentTest, TheNextCommandConnectsAgainToAServerThatCameBack) {
    OpenServer(Address(kPassword));
    ASSERT_EQ(DocumentCount(), 1u);
    ActiveDoc()->AddFile(Bytes(Write("a.txt", "some content")));
    ActiveView()->repaint();
    m_pCluster->Stop(SIGINT);

    App().m_openFiles.push_back({Write("b.txt", "other content")});
    Run(ID_KNOW_ADD_FILES);
    ASSERT_EQ(m_app->m_messages.size(), 1u);
    EXPECT_TRUE(m_app->m_messages.front().startsWith(AfxLoadString(IDS_CANNOT_OPEN_DATABASE)));
    EXPECT_EQ(App().m_openFiles.size(), 1u); // nothing was asked for

    ASSERT_TRUE(m_pCluster->Start());
    m_app->m_messages.clear();
    Run(ID_KNOW_ADD_FILES);
    EXPECT_TRUE(m_app->m_messages.empty())
        << (m_app->m_messages.empty() ? std::string() : m_app->m_messages.front().toStdString());
    EXPECT_TRUE(App().m_openFiles.empty());
    EXPECT_EQ(ActiveDoc()->GetRecordCount(), 2);
    EXPECT_TRUE(ActiveView()->GetHeaderTexts().front().endsWith("2 known file entries"));
}

// The count painted while the server is away includes what this document
// committed after it last counted.
TEST_F(ServerDocumentTest, TheHeaderCountsTheAdditionsMadeSinceTheLastCount) {
    OpenServer(Address(kPassword));
    ASSERT_EQ(DocumentCount(), 1u);
    ASSERT_EQ(ActiveDoc()->GetRecordCount(), 0);
    ActiveDoc()->AddFile(Bytes(Write("a.txt", "some content")));
    ActiveDoc()->AddFile(Bytes(Write("b.txt", "other content")));
    ActiveDoc()->AddFile(Bytes(Write("a.txt", "some content"))); // stored already
    m_pCluster->Stop(SIGINT);
    EXPECT_EQ(ActiveDoc()->GetRecordCount(), 2);
    ASSERT_TRUE(m_pCluster->Start());
}

// A shell open request hands the address over whole and opens it.
TEST_F(ServerDocumentTest, AShellOpenRequestOpensAServerAddress) {
    ASSERT_FALSE(m_app->ShellServerName().isEmpty());
    ASSERT_TRUE(CShellOpenServer::Send({Address(kPassword)}, m_app->ShellServerName()));
    ASSERT_TRUE(WaitFor([&] { return DocumentCount() == 1; }));
    EXPECT_EQ(ActiveDoc()->GetPathName(), Address(QString()));
    EXPECT_TRUE(m_app->m_messages.empty());
}

} // namespace
