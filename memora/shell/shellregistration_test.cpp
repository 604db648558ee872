// Registration of the document type with the desktop.

#include "memora/shell/shellregistration.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

CShellTypeInfo Info(const QString& program) {
    return {QStringLiteral("Memora.Document"), QStringLiteral("Memora Document"),
            QStringLiteral(".mdb"), program};
}

QString Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(ShellRegistration, ExecLineQuotesTheProgram) {
    struct Case {
        const char* program;
        const char* exec;
    } const cases[] = {
        {"/usr/bin/memora", "Exec=\"/usr/bin/memora\" --shell-open %F\n"},
        {"/opt/my apps/memora", "Exec=\"/opt/my apps/memora\" --shell-open %F\n"},
        {"/opt/$x\"y/100%", "Exec=\"/opt/\\\\$x\\\\\"y/100%%\" --shell-open %F\n"},
    };
    for (const Case& c : cases) {
        const QString text =
            CShellRegistration::DesktopEntryText(Info(QString::fromUtf8(c.program)));
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.exec))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("MimeType=application/x-memora-document;\n")));
    }
}

TEST(ShellRegistration, ExtensionGoesToTheTypeOnlyWhileNoOtherTypeHasIt) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    const CShellTypeInfo info = Info(QStringLiteral("/usr/bin/memora"));
    ASSERT_TRUE(CShellRegistration::Register(info));
    qputenv("XDG_DATA_HOME", saved);

    const QString entry = Read(data.filePath(QStringLiteral("applications/memora.desktop")));
    EXPECT_EQ(entry, CShellRegistration::DesktopEntryText(info));
    const QString package = Read(data.filePath(QStringLiteral("mime/packages/memora.xml")));
    EXPECT_TRUE(package.contains(QStringLiteral("type=\"application/x-memora-document\"")));
    EXPECT_EQ(package.contains(QStringLiteral("<glob pattern=\"*.mdb\"/>")),
              CShellRegistration::ExtensionIsFree(info));

    // A type with an extension nobody claims gets it.
    CShellTypeInfo free = info;
    free.strExtension = QStringLiteral(".memora-test-unclaimed");
    EXPECT_TRUE(CShellRegistration::ExtensionIsFree(free));
    EXPECT_TRUE(CShellRegistration::MimePackageText(free, true)
                    .contains(QStringLiteral("<glob pattern=\"*.memora-test-unclaimed\"/>")));
}
