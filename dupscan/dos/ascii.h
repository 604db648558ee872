// ASCII case folding, as DOS folds names, drive letters and options: only
// the letters a to z change; every other byte, also those above 127, stays
// as it is, whatever the host's locale.
#pragma once

namespace dos {

// c in upper case when it is a lower-case ASCII letter, else c.
inline int upcase(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

} // namespace dos
