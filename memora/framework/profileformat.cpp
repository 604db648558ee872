// The private-profile INI format.

#include "memora/framework/profileformat.h"

#include "memora/framework/pathtext.h"

#include <QIODevice>
#include <QStringList>
#include <map>

namespace {
// Section for lines that come before the first bracketed header and for keys written without a
// slash.
const QString kDefaultSection = QStringLiteral("General");
}

QSettings::Format CProfileFormat::Format() {
    // Each registerFormat call would take up another custom format slot, so the static keeps the
    // one id for later calls.
    static const QSettings::Format format = QSettings::registerFormat(
        QStringLiteral("ini"), &CProfileFormat::Read, &CProfileFormat::Write);
    return format;
}

bool CProfileFormat::Read(QIODevice& device, QSettings::SettingsMap& map) {
    QString section = kDefaultSection;
    while (!device.atEnd()) {
        // Decoding through PathText keeps bytes that are not UTF-8; trimming also removes the line
        // ending, including a carriage return.
        const QString line = PathText(device.readLine().toStdString()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        // The first equals sign splits the line, so "Dir=/a=b" yields the value "/a=b". A line
        // without one, or with nothing before it, is skipped rather than failing the read.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        map.insert(section + QLatin1Char('/') + line.left(eq).trimmed(),
                   line.mid(eq + 1).trimmed());
    }
    return true;
}

bool CProfileFormat::Write(QIODevice& device, const QSettings::SettingsMap& map) {
    // Collects the lines by section first, so that each header is written once even if the map's
    // order mixes nested groups.
    std::map<QString, QStringList> sections;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // The last slash separates the key: "A/B/c" becomes "c" under [A/B], which Read joins to
        // the same name again.
        const qsizetype slash = it.key().lastIndexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? kDefaultSection : it.key().left(slash);
        const QString key = it.key().mid(slash + 1);
        QString value = it.value().toString();
        // Without this, the text after a newline would be read back as a line of its own.
        value.replace(QLatin1Char('\n'), QLatin1Char(' '));
        sections[section] << key + QLatin1Char('=') + value;
    }
    QByteArray text;
    for (const auto& [section, lines] : sections) {
        if (!text.isEmpty())
            text += '\n';
        text += '[' + section.toUtf8() + "]\n";
        for (const QString& line : lines)
            text += QByteArray::fromStdString(PathBytes(line)) + '\n';
    }
    // A short write counts as failure, not only an error result.
    return device.write(text) == text.size();
}
