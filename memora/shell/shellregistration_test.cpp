// Registration of the document type with the desktop.

#include "memora/shell/shellregistration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Checks the registration texts, the files Register writes and the search for an installed entry.
// Info supplies one fixed document type in which just the program path varies, and Read fetches a
// written file for comparison. The tests work on temporary folders, reached through XDG_DATA_HOME
// or through program paths inside a made-up tree, so the user's own data folder is not written to.
CShellTypeInfo Info(const QString& program) {
    return {QStringLiteral("Memora.Document"), QStringLiteral("Memora Document"),
            QStringLiteral(".mdb"), program};
}

// A file that cannot be opened reads as empty text, so a missing file fails the comparisons that
// follow.
QString Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The last case covers all the quoting at once. Without the C++ escapes, the path /opt/$x"y/100%
// has to appear in the entry as "/opt/\\$x\\"y/100%%"; the space in the second case needs nothing
// beyond the outer quotes.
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
    // A variable that was unset comes back as an empty one, which DataHome treats the same way.
    qputenv("XDG_DATA_HOME", saved);

    const QString entry = Read(data.filePath(QStringLiteral("applications/memora.desktop")));
    EXPECT_EQ(entry, CShellRegistration::DesktopEntryText(info));
    const QString package = Read(data.filePath(QStringLiteral("mime/packages/memora.xml")));
    EXPECT_TRUE(package.contains(QStringLiteral("type=\"application/x-memora-document\"")));
    // Whether .mdb is taken depends on the MIME types known to the machine, so the glob is
    // compared with the answer of ExtensionIsFree instead of a fixed value.
    EXPECT_EQ(package.contains(QStringLiteral("<glob pattern=\"*.mdb\"/>")),
              CShellRegistration::ExtensionIsFree(info));

    // A type with an extension nobody claims gets it.
    CShellTypeInfo free = info;
    free.strExtension = QStringLiteral(".memora-test-unclaimed");
    EXPECT_TRUE(CShellRegistration::ExtensionIsFree(free));
    // The decision is passed in as true, so this checks the text alone, apart from the lookup
    // above.
    EXPECT_TRUE(CShellRegistration::MimePackageText(free, true)
                    .contains(QStringLiteral("<glob pattern=\"*.memora-test-unclaimed\"/>")));
}

// Each case builds a small tree and asks for the entry from the program's path. In the fourth,
// usr/local/bin leads to usr/local/share, so the entry under usr/share must not be found.
TEST(ShellRegistration, InstalledEntryIsTheOneInTheDataFolderBesideThePrograms) {
    struct Case {
        const char* program;              // the program's path in the tree
        std::vector<const char*> files;   // other files of the tree
        std::vector<const char*> folders; // folders of the tree
        const char* entry;                // the entry found; empty for none
    } const cases[] = {
        {"usr/bin/memora",
         {"usr/share/applications/memora.desktop"},
         {},
         "usr/share/applications/memora.desktop"},
        // The build folder: the program has no data folder beside it.
        {"build/memora/memora", {}, {}, ""},
        // An entry of another program, or one in a folder of another prefix.
        {"usr/bin/memora", {"usr/share/applications/other.desktop"}, {}, ""},
        {"usr/local/bin/memora", {"usr/share/applications/memora.desktop"}, {}, ""},
        // A folder in the place of the entry is no entry.
        {"usr/bin/memora", {}, {"usr/share/applications/memora.desktop"}, ""},
    };
    for (const Case& c : cases) {
        QTemporaryDir tree;
        ASSERT_TRUE(tree.isValid());
        for (const char* folder : c.folders)
            ASSERT_TRUE(QDir(tree.path()).mkpath(QString::fromUtf8(folder)));
        std::vector<const char*> files = c.files;
        // The program itself is created in every case, as an empty file, so its folder exists and
        // the ".." in the searched path can be resolved.
        files.push_back(c.program);
        for (const char* file : files) {
            const QString path = tree.filePath(QString::fromUtf8(file));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        }
        // The expected path is built from the same tree folder as the program's path, so the two
        // compare equal as plain text.
        const QString expected = *c.entry ? tree.filePath(QString::fromUtf8(c.entry)) : QString();
        EXPECT_EQ(
            CShellRegistration::InstalledDesktopEntry(tree.filePath(QString::fromUtf8(c.program))),
            expected)
            << c.program;
    }
}
