// Desktop entry and MIME type of the document type.

#include "memora/shell/shellregistration.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#ifndef MEMORA_DATADIR_FROM_BINDIR
// Ties the document type to the program by writing two text files below the user's data folder, a
// desktop entry and a MIME package. Register builds both texts, hands each to WriteIfChanged and
// starts a rebuild of the MIME database just when the package was rewritten, so a repeated run
// with the same texts leaves the disk alone. The extension enters the package only if
// ExtensionIsFree finds no foreign claim. InstalledDesktopEntry stands apart: it looks for an
// entry beside the program and writes nothing.
#define MEMORA_DATADIR_FROM_BINDIR "../share"
#endif

namespace {

const QString kDesktopEntryFile = QStringLiteral("applications/memora.desktop");
const QString kMimePackageFile = QStringLiteral("mime/packages/memora.xml");

QString DataHome() {
    QString dir = qEnvironmentVariable("XDG_DATA_HOME");
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share");
    return dir;
}

// A value quoted for the Exec key: reserved characters inside double quotes
// take a backslash, then the string level doubles every backslash.
QString QuotedExecArgument(const QString& arg) {
    // The order of the steps matters: the backslashes added by the loop must be doubled too. For
    // a$b the loop gives a\$b and the doubling a\\$b; a single backslash in the path ends up as
    // four. A percent sign is doubled because it starts a field code such as %F in the Exec key.
    QString quoted;
    for (QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A desktop-entry string value on one line.
QString EntryValue(QString text) {
    // Backslashes go first; done second, this step would also double the one that the newline's
    // replacement brings in.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text;
}

QString XmlEscaped(const QString& text) {
    // Double quotes are escaped as well, which the type and pattern attributes need.
    return text.toHtmlEscaped();
}

// Writes text to path unless the file holds it already; true when the file
// holds text afterwards. bChanged tells whether it was written.
bool WriteIfChanged(const QString& path, const QString& text, bool& bChanged) {
    const QByteArray bytes = text.toUtf8();
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == bytes) {
        bChanged = false;
        return true;
    }
    // The result is not looked at, since a folder that could not be made shows up as a failed open
    // below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failed write
    // leaves the former text in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    bChanged = true;
    return true;
}

} // namespace

QString CShellRegistration::MimeTypeName(const CShellTypeInfo& info) {
    QString name = info.strTypeId.toLower();
    name.replace(QLatin1Char('.'), QLatin1Char('-'));
    return QStringLiteral("application/x-") + name;
}

QString CShellRegistration::InstalledDesktopEntry(const QString& strProgram) {
    // For /usr/bin/memora and the default data folder this is
    // /usr/bin/../share/applications/memora.desktop, which cleanPath shortens to
    // /usr/share/applications/memora.desktop.
    const QString path = QFileInfo(strProgram).absolutePath() + QLatin1Char('/') +
                         QStringLiteral(MEMORA_DATADIR_FROM_BINDIR) + QLatin1Char('/') +
                         kDesktopEntryFile;
    return QFileInfo(path).isFile() ? QDir::cleanPath(path) : QString();
}

bool CShellRegistration::ExtensionIsFree(const CShellTypeInfo& info) {
    const QMimeDatabase db;
    const QString ours = MimeTypeName(info);
    // Only the name is matched, so no such file has to exist. Our own type is let through, or a
    // second registration would find the extension taken by the first and drop the glob again.
    for (const QMimeType& type : db.mimeTypesForFileName(QStringLiteral("x") + info.strExtension))
        if (type.name() != ours)
            return false;
    return true;
}

QString CShellRegistration::DesktopEntryText(const CShellTypeInfo& info) {
    // One arg call with all three values fills the markers in a single pass, so a "%1" inside a
    // description or path is not replaced in turn. %F is no marker and stays.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Memora\n"
                          "Comment=%1\n"
                          "Exec=%2 --shell-open %F\n"
                          "MimeType=%3;\n"
                          "Terminal=false\n")
        .arg(EntryValue(info.strDescription), QuotedExecArgument(info.strProgram),
             MimeTypeName(info));
}

QString CShellRegistration::MimePackageText(const CShellTypeInfo& info, bool bWithGlob) {
    QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info "
                       "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                       "  <mime-type type=\"%1\">\n"
                       "    <comment>%2</comment>\n")
            .arg(XmlEscaped(MimeTypeName(info)), XmlEscaped(info.strDescription));
    if (bWithGlob)
        text += QStringLiteral("    <glob pattern=\"*%1\"/>\n").arg(XmlEscaped(info.strExtension));
    text += QStringLiteral("  </mime-type>\n</mime-info>\n");
    return text;
}

bool CShellRegistration::Register(const CShellTypeInfo& info) {
    const QString data = DataHome();
    bool bEntryChanged = false, bPackageChanged = false;
    const bool bEntry = WriteIfChanged(data + QLatin1Char('/') + kDesktopEntryFile,
                                       DesktopEntryText(info), bEntryChanged);
    // The package is written even when the entry failed; the result is true only if both files
    // hold their texts.
    const bool bPackage =
        WriteIfChanged(data + QLatin1Char('/') + kMimePackageFile,
                       MimePackageText(info, ExtensionIsFree(info)), bPackageChanged);
    if (bPackageChanged) {
        // The desktop reads the database built from the packages, not the package itself. The tool
        // runs detached, so Register returns before the rebuild ends, and a missing tool does not
        // make it fail.
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
        if (!tool.isEmpty())
            QProcess::startDetached(tool, {data + QStringLiteral("/mime")});
    }
    return bEntry && bPackage;
}
