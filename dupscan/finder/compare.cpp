// Comparing two files (see compare.h).
#include "dupscan/finder/compare.h"

#include <climits>
#include <cstring>

#include "dupscan/dirtree/dirtree.h"
#include "dupscan/dos/ascii.h"
#include "dupscan/dos/dos.h"

namespace {

dos::stream* lastf = nullptr;    // a file kept open from the last comparison
char lastname[dirtree::PATHLEN]; // the path lastf was opened with
int32_t lastsize = -1;           // the length of lastf, measured at its opening

// The two path texts of the last call of equalfiles, when it found them
// equal, and whether they named one host file then; lastsame -1 otherwise.
// When it read both, their streams are held open until the next call.
char lastfirst[dirtree::PATHLEN];
char lastsecond[dirtree::PATHLEN];
int lastsame = -1;
dos::stream* heldf1 = nullptr;
dos::stream* heldf2 = nullptr;

unsigned char buf1[CHUNK]; // chunk of the file under test
unsigned char buf2[CHUNK]; // chunk of the recorded file

int folded(char c) {
    return dos::upcase(static_cast<unsigned char>(c));
}

int sametext_nocase(const char* a, const char* b) {
    for (; *a && folded(*a) == folded(*b); ++a, ++b) {
    }
    return folded(*a) == folded(*b);
}

// The memo if it was opened with exactly this path, else a fresh stream.
dos::stream* openfile(const char* s) {
    if (lastf != nullptr && std::strcmp(s, lastname) == 0)
        return lastf;
    return dos::fopen(s, "rb");
}

int64_t lengthof(dos::stream* f) {
    if (f == lastf)
        return lastsize;
    if (dos::fseek(f, 0, SEEK_END) != 0)
        return -1;
    return dos::ftell(f);
}

// Byte comparison of two open files of the given length.
int samebytes(dos::stream* f1, dos::stream* f2, int64_t length) {
    dos::rewind(f1);
    dos::rewind(f2);
    int64_t pos = 0;
    while (pos < length) {
        uint32_t n = uint32_t(length - pos < CHUNK ? length - pos : CHUNK);
        if (dos::fread(buf1, n, 1, f1) != 1 || dos::fread(buf2, n, 1, f2) != 1 ||
            std::memcmp(buf1, buf2, n) != 0)
            break;
        pos += n;
    }
    return pos == length;
}

// Closes the held pair, apart from the memo.
void release() {
    for (dos::stream* f : {heldf1, heldf2})
        if (f != nullptr && f != lastf)
            dos::fclose(f);
    heldf1 = heldf2 = nullptr;
}

void closeunlessheld(dos::stream* f) {
    if (f != nullptr && f != lastf && f != heldf1 && f != heldf2)
        dos::fclose(f);
}

// Keeps f1 open as the memo; the old memo is closed unless it is f2. A
// file that could not be measured is not kept.
void remember(dos::stream* f1, const char* s1, dos::stream* f2, int64_t length) {
    if (f1 == lastf || length < 0 || std::strlen(s1) >= sizeof lastname)
        return;
    dos::stream* old = lastf;
    lastf = f1;
    if (old != nullptr && old != f2)
        closeunlessheld(old);
    std::strcpy(lastname, s1);
    lastsize = int32_t(length);
}

// Keeps what an equal answer rested on, for lastequalsame.
void noteequal(const char* s1, const char* s2, int same) {
    lastsame = -1;
    if (std::strlen(s1) >= sizeof lastfirst || std::strlen(s2) >= sizeof lastsecond)
        return;
    std::strcpy(lastfirst, s1);
    std::strcpy(lastsecond, s2);
    lastsame = same;
}

} // namespace

const char* nopath(const char* s) {
    const char* p = std::strrchr(s, '\\');
    if (p == nullptr)
        p = std::strrchr(s, ':');
    return p ? p + 1 : s;
}

int equalnames(const char* s1, const char* s2) {
    return sametext_nocase(nopath(s1), nopath(s2));
}

// Identity: the same host file when both are open, else dos::samefile on
// the two paths (the same file under two names is equal to itself).
int equalfiles(const char* s1, const char* s2) {
    lastsame = -1;
    release();
    if (s1 == nullptr || s2 == nullptr || !*s1 || !*s2)
        return 0;
    if (std::strcmp(s1, s2) == 0)
        return 1;
    dos::stream* f1 = openfile(s1);
    dos::stream* f2 = openfile(s2);
    int equal = 0;
    if (f1 != nullptr && f2 != nullptr) {
        int64_t l1 = lengthof(f1);
        int64_t l2 = lengthof(f2);
        const int same = dos::samestream(f1, f2);
        const bool read = !same && l1 >= 0 && l1 == l2 && l1 <= INT32_MAX &&
                          samebytes(f1, f2, l1) && !dos::streamgrew(f1) && !dos::streamgrew(f2);
        equal = same || read;
        if (equal)
            noteequal(s1, s2, same);
        if (read && lastsame == 0) {
            heldf1 = f1;
            heldf2 = f2;
        }
        remember(f1, s1, f2, l1);
    } else {
        equal = dos::samefile(s1, s2);
    }
    closeunlessheld(f1);
    closeunlessheld(f2);
    return equal;
}

int lastequalsame(const char* s1, const char* s2) {
    if (lastsame < 0 || std::strcmp(s1, lastfirst) != 0 || std::strcmp(s2, lastsecond) != 0)
        return -1;
    return lastsame;
}

bool lastcompared(const char* s1, const char* s2, const dos::stream*& f1, const dos::stream*& f2) {
    if (heldf1 == nullptr || lastequalsame(s1, s2) != 0)
        return false;
    f1 = heldf1;
    f2 = heldf2;
    return true;
}

void equalfiles_reset() {
    release();
    if (lastf != nullptr)
        dos::fclose(lastf);
    lastf = nullptr;
    lastname[0] = 0;
    lastsize = -1;
    lastsame = -1;
}
