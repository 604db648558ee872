// The GUI tests' main: a QApplication on the offscreen platform, with the
// configuration, data and runtime folders of the user pointed at a
// temporary folder of the test run, so no test reads or writes the real
// ones. The program's strings are installed for tests that make no
// application.

#include "memora/framework/stringtable.h"
#include "memora/shell/resources.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
