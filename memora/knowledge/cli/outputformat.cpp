// The JSON and CSV encodings of memora-cli's answers.
#include "memora/knowledge/cli/outputformat.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at p (at most nLeft bytes),
// 0 when none starts there: no overlong forms, no surrogates, nothing past
// U+10FFFF.
std::size_t Utf8Length(const unsigned char* p, std::size_t nLeft) {
    const unsigned char c = p[0];
    std::size_t nLength;
    uint32_t nLowest;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        nLength = 2;
        nLowest = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        nLength = 3;
        nLowest = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        nLength = 4;
        nLowest = 0x10000;
    } else {
        return 0;
    }
    // This must come before the loop below, which would otherwise read past the nLeft bytes when a
    // sequence is cut off at the end.
    if (nLength > nLeft)
        return 0;
    // The shift keeps just the payload bits of the lead byte: five, four or three for lengths 2, 3
    // and 4. E2 82 AC starts from 2 and becomes 0x82, then 0x20AC.
    uint32_t nCode = c & (0x7F >> nLength);
    for (std::size_t i = 1; i < nLength; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        nCode = nCode << 6 | (p[i] & 0x3F);
    }
    // C0 AF decodes to 0x2F, below the 0x80 a two-byte form must reach, so it is refused as
    // overlong.
    if (nCode < nLowest || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
        return 0;
    return nLength;
}

void AppendEscape(std::string& strOut, unsigned nCode) {
    char szEscape[8];
    std::snprintf(szEscape, sizeof szEscape, "\\u%04x", nCode);
    strOut += szEscape;
}

} // namespace

// False leaves *pFormat as it was. OutputFormat::Null has no name here, so it cannot be chosen
// through this function.
bool ParseOutputFormat(const std::string& strName, OutputFormat* pFormat) {
    if (strName == "text")
        *pFormat = OutputFormat::Text;
    else if (strName == "json")
        *pFormat = OutputFormat::Json;
    else if (strName == "csv")
        *pFormat = OutputFormat::Csv;
    else
        return false;
    return true;
}

std::string JsonString(const std::string& strBytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(strBytes.data());
    const std::size_t nSize = strBytes.size();
    std::string strOut = "\"";
    for (std::size_t i = 0; i < nSize;) {
        const unsigned char c = p[i];
        const std::size_t nLength = Utf8Length(p + i, nSize - i);
        if (nLength == 0) { // a byte that is no part of UTF-8
            AppendEscape(strOut, 0xDC00 + c);
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            strOut += '\\';
            strOut += char(c);
        } else if (c < 0x20) {
            AppendEscape(strOut, c);
        } else {
            strOut.append(strBytes, i, nLength);
        }
        i += nLength;
    }
    return strOut + "\"";
}

std::string CsvField(const std::string& strBytes) {
    // An empty string needs no quotes and gives an empty field.
    const bool bQuoted = strBytes.find_first_of(",\"\r\n") != std::string::npos ||
                         (!strBytes.empty() && (strBytes.front() == ' ' || strBytes.back() == ' '));
    if (!bQuoted)
        return strBytes;
    std::string strOut = "\"";
    for (char c : strBytes) {
        // The extra quote goes in before the byte itself, so a"b is written as "a""b".
        if (c == '"')
            strOut += '"';
        strOut += c;
    }
    return strOut + "\"";
}
