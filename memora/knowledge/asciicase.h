// ASCII case folding for file names, column types and URI parts: only the
// letters A to Z fold, to a to z; every other byte, also those of UTF-8
// sequences, stays as it is, whatever the process's locale.
#pragma once

#include <string_view>

// c in lower case when it is an upper-case ASCII letter, else c.
inline char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// True when a and b have the same length and fold to the same bytes.
inline bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}
