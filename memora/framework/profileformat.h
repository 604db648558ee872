// The profile file's format: a plain private-profile INI file, sections in
// brackets and "key=value" lines, names and values written as they are.
//
// Qt's own INI format percent-encodes section names with spaces ("Recent
// File List") and escapes backslashes in values; this one keeps both as the
// profile's readers expect them. Values are single-line texts; a line break
// in a value is not kept (it ends the value). The file holds the bytes of
// the texts (PathBytes), so a directory whose name is not UTF-8 comes back
// as it was stored.
#pragma once

#include <QSettings>

class CProfileFormat {
public:
    // The QSettings format id of the profile format (registered on first use).
    static QSettings::Format Format();
    // Reads and writes a settings map; exposed for tests.
    static bool Read(QIODevice& device, QSettings::SettingsMap& map);
    static bool Write(QIODevice& device, const QSettings::SettingsMap& map);
};
