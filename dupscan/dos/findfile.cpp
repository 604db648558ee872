// Directory search over a snapshot of one directory (see findfile.h).
//
// findfirst runs in three steps: resolve the directory part of the path
// component by component (resolvedir), list that directory into a sorted,
// filtered snapshot (listdir), then hand out its first entry. The snapshot
// is shared by copies of the ffblk, so copying one is cheap. Listing takes
// one status lookup per entry that can qualify, relative to the open
// directory; entries whose type (links, devices, unwanted directories) or
// name already rules them out cost none.
#include "dupscan/dos/findfile.h"

#include "dupscan/dos/criterr.h"
#include "dupscan/dos/hostops.h"
#include "dupscan/dos/internal.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace dos {

// One entry of a listing. The names of all entries sit end to end in the
// snapshot's name text, each ending in NUL, so an entry costs 24 bytes
// plus its name.
struct findentry {
    uint32_t name;  // offset of the name in findsnapshot::names
    uint8_t attrib; // FA_* bits
    uint16_t ftime; // DOS-packed time
    uint16_t fdate; // DOS-packed date
    int64_t size;   // length, 0 for a directory
};

struct findsnapshot {
    std::vector<findentry> entries; // in the order handed out
    std::string names;              // the entries' names, NUL-terminated
};

namespace {

int fold(unsigned char c) {
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

bool sameignorecase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// Glob over one name part: `*` any run, `?` one character or, at the end of
// the text, nothing; other characters equal ignoring ASCII case.
bool partmatch(const char* p, size_t pn, const char* t, size_t tn) {
    size_t i = 0, j = 0, star = size_t(-1), mark = 0;
    while (j < tn) {
        if (i < pn && (p[i] == '?' || (p[i] != '*' && fold(p[i]) == fold(t[j])))) {
            ++i, ++j;
        } else if (i < pn && p[i] == '*') {
            star = i++;
            mark = j;
        } else if (star != size_t(-1)) {
            i = star + 1;
            j = ++mark;
        } else {
            return false;
        }
    }
    while (i < pn && (p[i] == '?' || p[i] == '*'))
        ++i;
    return i == pn;
}

// Position of the dot that starts the extension, or the length: the last
// dot not at the start; "." and ".." have no extension.
size_t extdot(const char* s, size_t n) {
    if (std::strcmp(s, ".") == 0 || std::strcmp(s, "..") == 0)
        return n;
    const char* dot = std::strrchr(s, '.');
    return dot && dot != s ? size_t(dot - s) : n;
}

bool isdir(const std::string& path) {
    struct stat st;
    return host().lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name in a host directory and the type its entry gives (d_type).
struct hostname {
    std::string name;   // as stored
    unsigned char type; // DT_* of the entry; DT_UNKNOWN when the file system does not say
};

// A host directory open for listing; closed when it goes.
struct hostdir {
    DIR* d = nullptr;
    ~hostdir() {
        if (d)
            host().closedir(d);
    }
};

// Names in a host directory, byte-wise ascending, without `.` and `..`.
// -1 when the directory cannot be listed (error recorded).
int readnames(const std::string& dir, int drive, hostdir& hd, std::vector<hostname>& names) {
    if (internal::hostcall(false, drive, [&] {
            hd.d = host().opendir(dir.c_str());
            return hd.d ? 0 : -1;
        }) < 0)
        return -1;
    names.clear();
    for (;;) {
        struct dirent* e = nullptr;
        int r = internal::hostcall(false, drive, [&] {
            errno = 0;
            e = host().readdir(hd.d);
            return e || errno == 0 ? 0 : -1;
        });
        if (r < 0)
            return -1;
        if (!e)
            break;
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back({e->d_name, e->d_type});
    }
    std::sort(names.begin(), names.end(),
              [](const hostname& x, const hostname& y) { return x.name < y.name; });
    return 0;
}

// Host path of the directory named by comps, each component taken with its
// exact name when that is a directory, else the first case twin that is.
int resolvedir(int drive, const std::vector<std::string>& comps, std::string& dir) {
    dir = internal::joinpath(drive, {});
    std::vector<hostname> names;
    for (const std::string& c : comps) {
        std::string base = dir == "/" ? "" : dir;
        if (isdir(base + "/" + c)) {
            dir = base + "/" + c;
            continue;
        }
        hostdir hd;
        if (readnames(dir, drive, hd, names) != 0)
            return -1;
        auto twin = std::find_if(names.begin(), names.end(), [&](const hostname& n) {
            return sameignorecase(n.name, c) && isdir(base + "/" + n.name);
        });
        if (twin == names.end()) {
            internal::seterror(ENOENT, 3); // path not found
            return -1;
        }
        dir = base + "/" + twin->name;
    }
    return 0;
}

bool qualifies(uint8_t attrib, int mask) {
    return (attrib & ~mask & (FA_HIDDEN | FA_SYSTEM | FA_DIREC)) == 0;
}

// The entry for a host object described by st, or false when it is not a
// file or directory.
bool makeentry(const char* name, const struct stat& st, findentry& e) {
    if (S_ISDIR(st.st_mode)) {
        e.attrib = FA_DIREC;
        e.size = 0;
    } else if (S_ISREG(st.st_mode)) {
        e.attrib = FA_ARCH;
        e.size = st.st_size;
    } else {
        return false;
    }
    if (!(st.st_mode & S_IWUSR))
        e.attrib |= FA_RDONLY;
    if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        e.attrib |= FA_HIDDEN;
    packtime(st.st_mtime, &e.ftime, &e.fdate);
    return true;
}

void addentry(findsnapshot& snap, const char* name, findentry e) {
    e.name = uint32_t(snap.names.size());
    snap.names.append(name, std::strlen(name) + 1);
    snap.entries.push_back(e);
}

// `.` and `..` of a directory below a drive's root, when the mask and the
// pattern let them through.
void adddots(const std::string& dir, const char* pattern, int mask, findsnapshot& snap) {
    if (!(mask & FA_DIREC))
        return;
    std::string parent = dir.substr(0, dir.rfind('/'));
    const std::pair<const char*, std::string> dots[] = {{".", dir},
                                                        {"..", parent.empty() ? "/" : parent}};
    for (const auto& [name, path] : dots) {
        struct stat st;
        findentry e;
        if (dosmatch(pattern, name) && host().lstat(path.c_str(), &st) == 0 &&
            makeentry(name, st, e)) {
            e.attrib = FA_DIREC;
            addentry(snap, name, e);
        }
    }
}

// Whether the entry's own type already rules it out, before any status
// lookup: links, devices, FIFOs and sockets are never listed, and
// directories and hidden names only when the mask asks for them. The
// status lookup decides the rest (and catches a type that changed since).
bool ruledout(const hostname& n, int mask) {
    switch (n.type) {
    case DT_REG:
    case DT_UNKNOWN:
        break;
    case DT_DIR:
        if (!(mask & FA_DIREC))
            return true;
        break;
    default:
        return true;
    }
    return n.name[0] == '.' && !(mask & FA_HIDDEN);
}

int listdir(const std::string& dir, int drive, bool atroot, const char* pattern, int mask,
            findsnapshot& snap) {
    std::vector<hostname> names;
    hostdir hd;
    if (readnames(dir, drive, hd, names) != 0)
        return -1;
    // Room for every name that may qualify, so the snapshot never grows
    // by doubling (a listing of a large directory is held while the walk
    // goes on below it).
    size_t text = 0;
    for (const hostname& n : names)
        text += n.name.size() + 1;
    snap.entries.reserve(names.size() + (atroot ? 0 : 2));
    snap.names.reserve(text + (atroot ? 0 : sizeof "." + sizeof ".."));
    if (!atroot)
        adddots(dir, pattern, mask, snap);
    const int fd = dirfd(hd.d);
    for (const hostname& n : names) {
        if (n.name.find('\\') != std::string::npos || ruledout(n, mask) ||
            !dosmatch(pattern, n.name.c_str()))
            continue;
        struct stat st;
        findentry e;
        if (host().fstatat(fd, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !internal::isworkfile(st.st_dev, st.st_ino) && makeentry(n.name.c_str(), st, e) &&
            qualifies(e.attrib, mask))
            addentry(snap, n.name.c_str(), e);
    }
    return 0;
}

void fill(ffblk* blk) {
    const findentry& e = blk->ff_snap->entries[blk->ff_next++];
    blk->ff_attrib = e.attrib;
    blk->ff_ftime = e.ftime;
    blk->ff_fdate = e.fdate;
    blk->ff_fsize = e.size;
    const char* name = blk->ff_snap->names.c_str() + e.name;
    std::memcpy(blk->ff_name, name, std::strlen(name) + 1);
}

// The pattern is the text after the last separator or the drive's colon.
size_t patternstart(const char* path) {
    size_t start = path[0] && path[1] == ':' ? 2 : 0;
    for (size_t i = start; path[i]; ++i)
        if (path[i] == '\\' || path[i] == '/')
            start = i + 1;
    return start;
}

} // namespace

int findfirst(const char* path, ffblk* blk, int attrib) {
    blk->ff_snap.reset();
    blk->ff_next = 0;
    size_t ps = patternstart(path);
    const char* pattern = path + ps;
    if (!*pattern || attrib == FA_LABEL) {
        internal::seterror(ENOENT, 18); // no more files
        return -1;
    }
    int drive;
    std::vector<std::string> comps;
    std::string dirpart(path, ps);
    std::string dir;
    if (internal::splitpath(dirpart.c_str(), drive, comps) != 0 ||
        resolvedir(drive, comps, dir) != 0)
        return -1;
    auto snap = std::make_shared<findsnapshot>();
    if (listdir(dir, drive, comps.empty(), pattern, attrib, *snap) != 0)
        return -1;
    if (snap->entries.empty()) {
        internal::seterror(ENOENT, 18);
        return -1;
    }
    blk->ff_snap = std::move(snap);
    fill(blk);
    return 0;
}

int findnext(ffblk* blk) {
    if (!blk->ff_snap || blk->ff_next >= blk->ff_snap->entries.size()) {
        blk->ff_snap.reset();
        internal::seterror(ENOENT, 18);
        return -1;
    }
    fill(blk);
    return 0;
}

bool dosmatch(const char* pattern, const char* name) {
    if (std::strcmp(pattern, "*.*") == 0)
        return true;
    if (std::strpbrk(pattern, "*?") == nullptr)
        return sameignorecase(pattern, name);
    size_t pn = std::strlen(pattern), nn = std::strlen(name);
    size_t pd = extdot(pattern, pn), nd = extdot(name, nn);
    size_t pe = pd < pn ? pd + 1 : pn, ne = nd < nn ? nd + 1 : nn;
    return partmatch(pattern, pd, name, nd) && partmatch(pattern + pe, pn - pe, name + ne, nn - ne);
}

void packtime(time_t t, uint16_t* ftime, uint16_t* fdate) {
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        *ftime = 0;
        *fdate = (1 << 5) | 1; // 1980-01-01 00:00:00
        return;
    }
    if (tm.tm_year > 207) {
        *ftime = (23 << 11) | (59 << 5) | 29; // 23:59:58
        *fdate = (127 << 9) | (12 << 5) | 31; // 2107-12-31
        return;
    }
    *ftime = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    *fdate = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

} // namespace dos
