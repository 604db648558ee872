// PathText and PathBytes: a strict UTF-8 decoder that escapes the bytes it
// cannot take, and the encoder that undoes it.
#include "memora/framework/pathtext.h"

namespace {

// Turns a file name's bytes into UTF-16 text and back without losing any of them. PathText steps
// through the bytes with DecodeOne, which gives one character and its length, or length 0 for a
// byte to be escaped. PathBytes goes the other way, writing escapes as single bytes and real
// characters through AppendUtf8. PathDisplay takes the text form and makes a readable line that is
// not meant to be converted back. Both directions rest on the same escape range, so it can only be
// changed for all of them together.
constexpr char16_t kEscapeBase = 0xDC00;  // an escaped byte b is U+DC00 + b
constexpr char16_t kFirstEscape = 0xDC80; // bytes below 0x80 are never escaped
constexpr char16_t kLastEscape = 0xDCFF;
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The code point of the valid UTF-8 sequence at bytes[i], with its length;
// length 0 when the bytes there are no valid sequence.
char32_t DecodeOne(const std::string& bytes, size_t i, size_t& nLength) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    nLength = 0;
    size_t nFollow;
    // cMin is the smallest code point that needs this many bytes. The bytes C0 AF give 0x2F, which
    // is below 0x80, so the pair is refused instead of passing for a slash.
    char32_t c, cMin;
    if (lead < 0x80) {
        nLength = 1;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        nFollow = 1, c = lead & 0x1F, cMin = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        nFollow = 2, c = lead & 0x0F, cMin = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        nFollow = 3, c = lead & 0x07, cMin = 0x10000;
    } else {
        return 0;
    }
    // i + nFollow is the index of the last byte needed: E2 82 alone has size 2 and needs index 2.
    if (i + nFollow >= bytes.size())
        return 0; // cut short by the end of the name
    for (size_t k = 1; k <= nFollow; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if (!IsContinuation(next))
            return 0;
        c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, encoded surrogates and values past Unicode are invalid.
    if (c < cMin || c > kLastCodePoint || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    // Set only on success. The return value cannot signal failure, because a zero byte is a valid
    // character 0 of length 1.
    nLength = nFollow + 1;
    return c;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

QString PathText(const std::string& bytes) {
    QString text;
    text.reserve(qsizetype(bytes.size()));
    for (size_t i = 0; i < bytes.size();) {
        size_t nLength;
        const char32_t c = DecodeOne(bytes, i, nLength);
        if (nLength == 0) {
            // One byte is escaped and decoding restarts at the next, so E2 82 2F gives U+DCE2,
            // U+DC82 and a plain slash. Bytes below 0x80 always decode, so the result is never
            // under U+DC80.
            text += QChar(char16_t(kEscapeBase + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        if (c < 0x10000) {
            text += QChar(char16_t(c));
        } else {
            text += QChar(QChar::highSurrogate(c));
            text += QChar(QChar::lowSurrogate(c));
        }
        i += nLength;
    }
    return text;
}

std::string PathBytes(const QString& text) {
    std::string bytes;
    bytes.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // Pairs are tested before escapes because the low half of a real pair can lie in the
        // escape range: U+1F4C1 is D83D DCC1, and DCC1 alone would become the byte C1.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            AppendUtf8(bytes, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (unit >= kFirstEscape && unit <= kLastEscape) {
            bytes += char(unit - kEscapeBase);
        } else if (QChar::isSurrogate(unit)) {
            // A surrogate that is neither paired nor an escape has no UTF-8 form, so this one case
            // does not come back as it was.
            AppendUtf8(bytes, QChar::ReplacementCharacter);
        } else {
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}

QString PathDisplay(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    auto hex = [&shown](unsigned nByte) {
        shown += QStringLiteral("\\x") +
                 QString::number(nByte, 16).rightJustified(2, QLatin1Char('0')).toUpper();
    };
    // Doubling the backslash keeps a name that really contains the four characters \xE9 apart from
    // one holding the byte E9.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= kFirstEscape && u <= kLastEscape)
            hex(u - kEscapeBase);
        else if (u == '\\')
            shown += QStringLiteral("\\\\");
        else if (u == '\n')
            shown += QStringLiteral("\\n");
        else if (u == '\t')
            shown += QStringLiteral("\\t");
        else if (u == '\r')
            shown += QStringLiteral("\\r");
        else if (u < 0x20 || u == 0x7F)
            hex(u);
        else
            shown += c;
    }
    return shown;
}
