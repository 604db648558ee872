// The GUI tests' main: a QApplication on the offscreen platform, with the
// configuration, data and runtime folders of the user pointed at a
// temporary folder of the test run, so no test reads or writes the real
// ones. The program's strings are installed for tests that make no
// application.
//
// Started as `memora_shell_test --hold-comparison walking|result DIR`, it
// runs no tests but is the child of the signal tests: the application finds
// the duplicates in DIR and says "walking" on standard output from inside
// the comparison's walk and stays there, or says "result" once the result
// document is open and stays in the event loop, until a signal ends it.

#include "memora/framework/stringtable.h"
#include "memora/shell/resources.h"
#include "memora/shell/shellfixture_test.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

void Say(const char* pszWhat) {
    std::printf("%s\n", pszWhat);
    std::fflush(stdout);
}

// Once the comparison walks: says so, and waits there for the signal. Looks
// again at each turn of the event loop (the walk's pumps included).
void SayWhenWalking(const CMemoraApp& app) {
    if (!app.IsComparing()) {
        QTimer::singleShot(0, [&app] { SayWhenWalking(app); });
        return;
    }
    Say("walking");
    for (;;)
        ::pause();
}

int HoldComparison(bool bWalking, const QString& strDir) {
    CTestApp app;
    app.m_arguments.clear();
    if (!app.InitInstance())
        return 1;
    if (bWalking)
        QTimer::singleShot(0, [&app] { SayWhenWalking(app); });
    app.CompareDirectories(strDir, strDir);
    Say("result");
    return app.Run();
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(var));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(var, dir.toLocal8Bit());
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CStringTable::Install(StringTableResource()); // for the tests that make no application
    if (argc == 4 && std::strcmp(argv[1], "--hold-comparison") == 0)
        return HoldComparison(std::strcmp(argv[2], "walking") == 0,
                              QString::fromLocal8Bit(argv[3]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
