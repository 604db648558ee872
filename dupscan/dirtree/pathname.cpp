// Path text helpers of the directory tree walker: trailing backslashes,
// levels and the last name of a DOS path text. See pathname.h.
#include "dupscan/dirtree/pathname.h"

#include <cstring>

namespace {

// A letter and a colon: the path names its drive.
bool hasdrive(const char* s) {
    unsigned char c = static_cast<unsigned char>(s[0]);
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return letter && s[1] == ':';
}

} // namespace

void appendbkslash(char* s) {
    size_t n = std::strlen(s);
    if (n > 0 && s[n - 1] != '\\') {
        s[n] = '\\';
        s[n + 1] = '\0';
    }
}

int removebkslash(char* s) {
    if (s == nullptr || s[0] == '\0')
        return 0;
    size_t n = std::strlen(s);
    if (s[n - 1] != '\\')
        return 0;
    size_t cut = 0;
    for (size_t i = n - 1; i > 0; --i) {
        if (s[i - 1] == '\\') {
            cut = i;
            break;
        }
    }
    s[cut] = '\0';
    return s[0] != '\0';
}

int calcdepth(const char* s) {
    int depth = 0;
    for (; *s != '\0'; ++s)
        if (*s == '\\')
            ++depth;
    return depth;
}

const char* removepath(const char* s) {
    const char* last = std::strrchr(s, '\\');
    if (last != nullptr)
        return last + 1;
    return hasdrive(s) ? s + 2 : s;
}

void removename(char* s) {
    char* last = std::strrchr(s, '\\');
    if (last != nullptr)
        last[1] = '\0';
    else if (hasdrive(s))
        s[2] = '\0';
    else
        s[0] = '\0';
}
