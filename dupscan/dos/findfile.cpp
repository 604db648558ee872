// Directory search over a snapshot of one directory (see findfile.h).
//
// findfirst runs in three steps: open the directory its path names, list
// it into a sorted, filtered snapshot (listdir), then hand out its first
// entry. The directory is opened with one host lookup of the whole path
// when every component is there under its exact name and none is a link
// (openexact); otherwise its path is resolved component by component,
// case twins included (resolvedir). The snapshot is shared by copies of
// the ffblk, so copying one is cheap. Listing takes one status lookup per
// entry that can qualify, relative to the open directory; entries whose
// type (links, devices, unwanted directories) or name already rules them
// out cost none.
#include "dupscan/dos/findfile.h"

#include "dupscan/dos/ascii.h"
#include "dupscan/dos/criterr.h"
#include "dupscan/dos/hostops.h"
#include "dupscan/dos/internal.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace dos {

// One entry of a listing. The names of all entries sit end to end in the
// snapshot's name text, each ending in NUL, so an entry costs 17 bytes
// (packed: listings may be kept for a second walk, see findfile.h) plus its
// name.
#pragma pack(push, 1)
struct findentry {
    int64_t size;   // length, 0 for a directory
    uint32_t name;  // offset of the name in findsnapshot::names
    uint16_t ftime; // DOS-packed time
    uint16_t fdate; // DOS-packed date
    uint8_t attrib; // FA_* bits
};
#pragma pack(pop)
static_assert(sizeof(findentry) == 17);

struct findsnapshot {
    std::vector<findentry> entries; // in the order handed out
    std::string names;              // the entries' names, NUL-terminated
};

namespace {

bool sameignorecase(const char* a, const std::string& b) {
    if (std::strlen(a) != b.size())
        return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (upcase(a[i]) != upcase(b[i]))
            return false;
    return true;
}

// Glob over one name part: `*` any run, `?` one character or, at the end of
// the text, nothing; other characters equal ignoring ASCII case.
bool partmatch(const char* p, size_t pn, const char* t, size_t tn) {
    size_t i = 0, j = 0, star = size_t(-1), mark = 0;
    while (j < tn) {
        if (i < pn && (p[i] == '?' || (p[i] != '*' && upcase(p[i]) == upcase(t[j])))) {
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

// A directory, or a link to one.
bool isdirfollowed(const std::string& path) {
    struct stat st;
    return host().fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The directories that directory arguments name (followlinks), each as
// its drive and components.
struct argumentdir {
    int drive;
    std::vector<std::string> comps;
};
std::vector<argumentdir>& argumentdirs() {
    static std::vector<argumentdir> all;
    return all;
}

// How many leading components of comps are those of a directory
// argument, where links are followed.
size_t followedcomps(int drive, const std::vector<std::string>& comps) {
    size_t most = 0;
    for (const argumentdir& a : argumentdirs()) {
        if (a.drive != drive)
            continue;
        const size_t n = std::min(a.comps.size(), comps.size());
        const size_t same =
            size_t(std::mismatch(a.comps.begin(), a.comps.begin() + long(n), comps.begin()).first -
                   a.comps.begin());
        most = std::max(most, same);
    }
    return most;
}

// The names of a host directory: all in one text, each ending in NUL, and
// for each its place in the text and the type its entry gives (d_type).
struct hostname {
    uint32_t at;        // offset of the name in hostnames::text
    unsigned char type; // DT_* of the entry; DT_UNKNOWN when the file system does not say
};
struct hostnames {
    std::string text;
    std::vector<hostname> names;
    const char* name(const hostname& n) const { return text.c_str() + n.at; }
};

// A host directory open for listing; closed when it goes.
struct hostdir {
    DIR* d = nullptr;
    ~hostdir() {
        if (d)
            host().closedir(d);
    }
};

// Opens the host directory dir for listing. -1 when it cannot be opened
// (error recorded).
int opendirpath(const std::string& dir, int drive, hostdir& hd) {
    return internal::hostcall(false, drive, [&] {
        hd.d = host().opendir(dir.c_str());
        return hd.d ? 0 : -1;
    });
}

// Opens the directory below the drive's root that comps name when every
// component is there under exactly its name, as a directory and not a
// link: one host lookup for the whole path instead of one per component.
// False when that does not hold, or the host cannot say; the caller then
// resolves component by component, and meets any failure there.
bool openexact(int drive, const std::vector<std::string>& comps, std::string& dir, hostdir& hd) {
    if (comps.empty())
        return false;
    std::string rel;
    for (const std::string& c : comps)
        rel += (rel.empty() ? "" : "/") + c;
    const std::string root = internal::joinpath(drive, {});
    int rootfd = host().open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (rootfd < 0)
        return false;
    int fd = host().openat2(rootfd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                            RESOLVE_NO_SYMLINKS);
    host().close(rootfd);
    if (fd < 0)
        return false;
    hd.d = host().fdopendir(fd);
    if (!hd.d) {
        host().close(fd);
        return false;
    }
    dir = internal::joinpath(drive, comps);
    return true;
}

// The names of the open directory, byte-wise ascending, without `.` and
// `..`. -1 when the directory cannot be read (error recorded).
int readnames(hostdir& hd, int drive, hostnames& out) {
    out.text.clear();
    out.names.clear();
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
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        out.names.push_back({uint32_t(out.text.size()), e->d_type});
        out.text.append(e->d_name, std::strlen(e->d_name) + 1);
    }
    std::sort(out.names.begin(), out.names.end(), [&](const hostname& x, const hostname& y) {
        return std::strcmp(out.name(x), out.name(y)) < 0;
    });
    return 0;
}

// Host path of the directory named by comps, each component taken with its
// exact name when that is a directory, else the first case twin that is.
// Within a directory argument a link to a directory counts as one, under
// its exact name.
int resolvedir(int drive, const std::vector<std::string>& comps, std::string& dir) {
    dir = internal::joinpath(drive, {});
    hostnames listed;
    const size_t followed = followedcomps(drive, comps);
    for (size_t i = 0; i < comps.size(); ++i) {
        const std::string& c = comps[i];
        std::string base = dir == "/" ? "" : dir;
        if (i < followed ? isdirfollowed(base + "/" + c) : isdir(base + "/" + c)) {
            dir = base + "/" + c;
            continue;
        }
        hostdir hd;
        if (opendirpath(dir, drive, hd) != 0 || readnames(hd, drive, listed) != 0)
            return -1;
        auto twin = std::find_if(listed.names.begin(), listed.names.end(), [&](const hostname& n) {
            return sameignorecase(listed.name(n), c) && isdir(base + "/" + listed.name(n));
        });
        if (twin == listed.names.end()) {
            internal::seterror(ENOENT, DOSERR_PATH_NOT_FOUND);
            return -1;
        }
        dir = base + "/" + listed.name(*twin);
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

// `.` and `..` of the open directory dir below a drive's root, when the
// mask and the pattern let them through: `.` is the open directory itself,
// `..` what the path one level up names.
void adddots(const hostdir& hd, const std::string& dir, const char* pattern, int mask,
             findsnapshot& snap) {
    if (!(mask & FA_DIREC))
        return;
    std::string parent = dir.substr(0, dir.rfind('/'));
    if (parent.empty())
        parent = "/";
    for (const char* name : {".", ".."}) {
        struct stat st;
        findentry e;
        bool self = name[1] == '\0';
        if (dosmatch(pattern, name) &&
            (self ? host().fstat(dirfd(hd.d), &st) : host().lstat(parent.c_str(), &st)) == 0 &&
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
bool ruledout(const char* name, unsigned char type, int mask) {
    switch (type) {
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
    return name[0] == '.' && !(mask & FA_HIDDEN);
}

// Lists the open directory dir into snap.
// The name that follows comps in a directory argument, when comps lie on
// the way to one: a link of that name is listed as the directory it leads
// to. Null otherwise.
const char* argumentstep(int drive, const std::vector<std::string>& comps) {
    for (const argumentdir& a : argumentdirs())
        if (a.drive == drive && a.comps.size() > comps.size() &&
            std::equal(comps.begin(), comps.end(), a.comps.begin()))
            return a.comps[comps.size()].c_str();
    return nullptr;
}

int listdir(hostdir& hd, const std::string& dir, int drive, bool atroot, const char* pattern,
            int mask, findsnapshot& snap, const char* step) {
    hostnames listed;
    if (readnames(hd, drive, listed) != 0)
        return -1;
    // Room for every name that may qualify, so the snapshot never grows
    // by doubling (a listing of a large directory is held while the walk
    // goes on below it).
    snap.entries.reserve(listed.names.size() + (atroot ? 0 : 2));
    snap.names.reserve(listed.text.size() + (atroot ? 0 : sizeof "." + sizeof ".."));
    if (!atroot)
        adddots(hd, dir, pattern, mask, snap);
    const int fd = dirfd(hd.d);
    for (const hostname& n : listed.names) {
        const char* name = listed.name(n);
        const bool follow = step != nullptr && n.type == DT_LNK && std::strcmp(name, step) == 0;
        if (std::strchr(name, '\\') != nullptr || (!follow && ruledout(name, n.type, mask)) ||
            !dosmatch(pattern, name))
            continue;
        struct stat st;
        findentry e;
        if (host().fstatat(fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
            (!follow || S_ISDIR(st.st_mode)) && !internal::isworkfile(st.st_dev, st.st_ino) &&
            makeentry(name, st, e) && qualifies(e.attrib, mask))
            addentry(snap, name, e);
    }
    return 0;
}

// The kept listings and what findfirst does with them.
struct listingstore {
    enum { FRESH, RECORD, REPLAY } mode = FRESH;
    std::unordered_map<std::string, std::shared_ptr<const findsnapshot>> byspec;
};

listingstore& kept() {
    static listingstore store;
    return store;
}

// The key of a listing: its path text and its mask.
std::string speckey(const char* path, int attrib) {
    return std::string(path) + '\n' + char(attrib);
}

// The kept listing of path and attrib when replaying one, else null.
std::shared_ptr<const findsnapshot> replayed(const char* path, int attrib) {
    listingstore& k = kept();
    if (k.mode != listingstore::REPLAY)
        return nullptr;
    auto it = k.byspec.find(speckey(path, attrib));
    if (it == k.byspec.end())
        return nullptr;
    std::shared_ptr<const findsnapshot> snap = std::move(it->second);
    k.byspec.erase(it);
    return snap;
}

void record(const char* path, int attrib, const std::shared_ptr<const findsnapshot>& snap) {
    if (kept().mode == listingstore::RECORD)
        kept().byspec[speckey(path, attrib)] = snap;
}

// A fresh listing of the directory part of path, or null (error recorded).
std::shared_ptr<const findsnapshot> takelisting(const char* path, size_t ps, int attrib) {
    int drive;
    std::vector<std::string> comps;
    std::string dirpart(path, ps);
    std::string dir;
    hostdir hd;
    if (internal::splitpath(dirpart.c_str(), drive, comps) != 0)
        return nullptr;
    if (!openexact(drive, comps, dir, hd) &&
        (resolvedir(drive, comps, dir) != 0 || opendirpath(dir, drive, hd) != 0))
        return nullptr;
    auto snap = std::make_shared<findsnapshot>();
    if (listdir(hd, dir, drive, comps.empty(), path + ps, attrib, *snap,
                argumentstep(drive, comps)) != 0)
        return nullptr;
    record(path, attrib, snap);
    return snap;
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

// 0 when the entries of the open directory can be looked at: a directory
// that may be read but not searched lists names whose status no call can
// give, so nothing in it could ever be found (error recorded).
int searchdir(const hostdir& hd, int drive) {
    return internal::hostcall(false, drive, [&] {
        struct stat st;
        return host().fstatat(dirfd(hd.d), ".", &st, 0);
    });
}

} // namespace

int findfirst(const char* path, ffblk* blk, int attrib) {
    blk->ff_snap.reset();
    blk->ff_next = 0;
    size_t ps = patternstart(path);
    const char* pattern = path + ps;
    if (!*pattern || attrib == FA_LABEL) {
        internal::seterror(ENOENT, DOSERR_NO_MORE_FILES);
        return -1;
    }
    std::shared_ptr<const findsnapshot> snap = replayed(path, attrib);
    if (!snap && !(snap = takelisting(path, ps, attrib)))
        return -1;
    if (snap->entries.empty()) {
        internal::seterror(ENOENT, DOSERR_NO_MORE_FILES);
        return -1;
    }
    blk->ff_snap = std::move(snap);
    fill(blk);
    return 0;
}

void followlinks(const char* path) {
    argumentdir a;
    if (internal::splitpath(path, a.drive, a.comps) != 0)
        return;
    auto wild = std::find_if(a.comps.begin(), a.comps.end(), [](const std::string& c) {
        return c.find_first_of("*?[") != std::string::npos;
    });
    a.comps.erase(wild, a.comps.end());
    if (!a.comps.empty())
        argumentdirs().push_back(std::move(a));
}

int finddir(const char* path) {
    int drive;
    std::vector<std::string> comps;
    std::string dirpart(path, patternstart(path));
    std::string dir;
    hostdir hd;
    if (internal::splitpath(dirpart.c_str(), drive, comps) != 0)
        return -1;
    if (!openexact(drive, comps, dir, hd) &&
        (resolvedir(drive, comps, dir) != 0 || opendirpath(dir, drive, hd) != 0))
        return -1;
    return searchdir(hd, drive);
}

void recordlistings() {
    kept().mode = listingstore::RECORD;
}

void replaylistings() {
    kept().mode = listingstore::REPLAY;
}

void forgetlistings() {
    kept().mode = listingstore::FRESH;
    kept().byspec.clear();
}

namespace internal {

void forgetkeptlistings() {
    kept().byspec.clear();
}

} // namespace internal

int findnext(ffblk* blk) {
    if (!blk->ff_snap || blk->ff_next >= blk->ff_snap->entries.size()) {
        blk->ff_snap.reset();
        internal::seterror(ENOENT, DOSERR_NO_MORE_FILES);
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
