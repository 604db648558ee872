// The profile file keeps section names and values as they are.

#include "memora/framework/profileformat.h"

#include <QBuffer>
#include <gtest/gtest.h>

// Writes a map to a memory buffer, checks the exact text, then reads it back into an empty map
// that must equal the first. The spaces and the trailing backslash must come out neither quoted
// nor escaped.
TEST(ProfileFormat, SectionsWithSpacesAndPathsRoundTrip) {
    QSettings::SettingsMap map;
    map.insert(QStringLiteral("Recent File List/File1"), QStringLiteral("/data/a b.mdb"));
    map.insert(QStringLiteral("Settings/AddDir"), QStringLiteral("/home/me/"));
    map.insert(QStringLiteral("Settings/CheckDir"), QStringLiteral("c:\\"));
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ASSERT_TRUE(CProfileFormat::Write(buffer, map));
    EXPECT_EQ(buffer.data().toStdString(), "[Recent File List]\n"
                                           "File1=/data/a b.mdb\n"
                                           "\n"
                                           "[Settings]\n"
                                           "AddDir=/home/me/\n"
                                           "CheckDir=c:\\\n");
    // Writing leaves the position at the end, where Read would find nothing and still return true.
    buffer.seek(0);
    QSettings::SettingsMap back;
    ASSERT_TRUE(CProfileFormat::Read(buffer, back));
    EXPECT_EQ(back, map);
}
