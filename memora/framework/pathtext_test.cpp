// Path names survive the trip from bytes to a shown text and back, whatever
// bytes they hold.
#include "memora/framework/pathtext.h"

#include <gtest/gtest.h>

// Checks the conversions with tables of names, from plain ASCII to malformed UTF-8. Names go to
// text and back and must match byte for byte, valid ones are also compared with Qt's own decoder,
// and the display form is compared with the exact line expected. The tests share no state.
TEST(PathText, BytesComeBackUnchanged) {
    struct Case {
        const char* name;
        std::string bytes;
        bool bValidUtf8; // then the text is the decoded UTF-8
    } cases[] = {
        {"ASCII", "/home/me/a.txt", true},
        {"two-, three- and four-byte characters",
         "/d\xc3\xa9j\xc3\xa0/\xe2\x82\xac/\xf0\x9f\x93\x81", true},
        {"a lone 0xFF", "/tmp/d\xff", false},
        {"Latin-1 letters", "/caf\xe9/na\xefve", false},
        {"a cut sequence at the end", "/x\xe2\x82", false},
        {"a cut sequence before ASCII", "/x\xe2\x82/y", false},
        {"an overlong slash",
         "/a\xc0\xaf"
         "b",
         false},
        {"an encoded surrogate", "/s\xed\xa0\x80", false},
        {"past the last code point", "/p\xf4\x90\x80\x80", false},
        {"a four-byte character next to a stray byte", "\xf0\x90\x82\x80\x80", false},
        {"every byte",
         [] {
             // Zero is left out. In ascending order no lead byte is followed by a continuation
             // byte, so all 128 bytes from 0x80 up take the escape path.
             std::string all;
             for (int b = 1; b < 256; ++b)
                 all += char(b);
             return all;
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = PathText(c.bytes);
        EXPECT_EQ(PathBytes(text), c.bytes);
        // fromUtf8 puts replacement characters for bad bytes, where PathText puts escapes, so the
        // two agree only on valid input.
        if (c.bValidUtf8) {
            EXPECT_EQ(text, QString::fromUtf8(c.bytes.data(), qsizetype(c.bytes.size())));
        }
    }
}

TEST(PathText, TypedTextsBecomeTheirUtf8) {
    EXPECT_EQ(PathBytes(QStringLiteral("neu/Ordner \u00e9")), "neu/Ordner \xc3\xa9");
    // 0xDC00 + 0xFF is 0xDCFF, the last escape.
    EXPECT_EQ(PathText("d\xff"), QString(QStringLiteral("d")) + QChar(0xDCFF));
    EXPECT_EQ(PathBytes(QString(QChar(0xD800))), "\xef\xbf\xbd") << "a lone high surrogate";
}

// Shown names stay on one line, and names that differ look different.
TEST(PathText, ShownNamesAreOneLineAndTellOddBytesApart) {
    // The names ending in E9 and E8 differ in one invalid byte and would look alike if both showed
    // as a replacement mark.
    const struct {
        std::string bytes;
        const char* shown;
    } cases[] = {
        {"/home/me/a.txt", "/home/me/a.txt"},
        {"/d\xc3\xa9j\xc3\xa0", "/d\u00e9j\u00e0"},
        {"/new\nline", "/new\\nline"},
        {"/tab\there\r", "/tab\\there\\r"},
        {"/bell\x07 del\x7f", "/bell\\x07 del\\x7F"},
        {"/caf\xe9", "/caf\\xE9"},
        {"/caf\xe8", "/caf\\xE8"},
        {"/back\\slash", "/back\\\\slash"},
        {"/x\xe2\x82", "/x\\xE2\\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(PathDisplay(PathText(c.bytes)), QString::fromUtf8(c.shown));
    }
}
