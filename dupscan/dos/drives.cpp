// Drives, current directories and DOS path translation (see drives.h).
//
// The drive table is built from DUPSCAN_DRIVES and the working directory by
// reset(), and read by every service. Each drive keeps its host root
// (absolute, no trailing slash except "/") and its current directory as
// components below that root.
#include "dupscan/dos/drives.h"

#include "dupscan/dos/ascii.h"
#include "dupscan/dos/criterr.h"
#include "dupscan/dos/hostops.h"
#include "dupscan/dos/internal.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace dos {
namespace {

struct drive {
    bool mapped = false;          // has a host root
    std::string root;             // host root
    std::vector<std::string> cwd; // current directory below the root
};

// A to Z. Built on first use: static objects of the program (the finder's
// pool chain) use the drives before this file's own statics are built.
std::array<drive, 26>& drivetable() {
    static std::array<drive, 26> drives;
    return drives;
}
// The host working directory as reset() found it; built on first use, as
// the drive table is.
std::string& hostcwd() {
    static std::string cwd;
    return cwd;
}
bool _cwdmapped = false; // some drive holds the working directory
int _count = 0;          // one more than the highest mapped index
int _current = 0;        // current drive
bool _inited = false;    // reset() has run

bool issep(char c) {
    return c == '\\' || c == '/';
}

// Splits text at `\` and `/`, applying `.` and `..` to comps, never above
// the root.
void applycomps(const char* text, std::vector<std::string>& comps, bool hostsep) {
    const char* p = text;
    while (*p) {
        const char* q = p;
        while (*q && !(hostsep ? *q == '/' : issep(*q)))
            ++q;
        std::string c(p, q);
        if (c == "..") {
            if (!comps.empty())
                comps.pop_back();
        } else if (!c.empty() && c != ".") {
            comps.push_back(c);
        }
        p = *q ? q + 1 : q;
    }
}

// An absolute host path for a root given in DUPSCAN_DRIVES: relative roots
// start at the working directory; existing roots are resolved to their real
// path so that the working directory (a real path) can be matched to them.
std::string normalroot(const std::string& text, const std::string& cwd) {
    std::string abs = text[0] == '/' ? text : cwd + "/" + text;
    char buf[PATH_MAX];
    if (host().realpath(abs.c_str(), buf))
        abs = buf;
    std::vector<std::string> comps;
    applycomps(abs.c_str(), comps, true);
    std::string root;
    for (const std::string& c : comps)
        root += "/" + c;
    return root.empty() ? "/" : root;
}

// Items of DUPSCAN_DRIVES that are no "letter=directory".
std::vector<std::string>& baditems() {
    static std::vector<std::string> all;
    return all;
}

void mapdrives(const char* spec, const std::string& cwd) {
    const char* p = spec;
    while (*p) {
        const char* q = std::strchr(p, ';');
        std::string item = q ? std::string(p, q) : std::string(p);
        p = q ? q + 1 : p + item.size();
        if (item.empty())
            continue;
        int letter = upcase(item[0]);
        if (item.size() < 3 || item[1] != '=' || letter < 'A' || letter > 'Z') {
            baditems().push_back(item);
            continue;
        }
        drive& d = drivetable()[letter - 'A'];
        d.mapped = true;
        d.root = normalroot(item.substr(2), cwd);
    }
}

// Length of root when it is a component prefix of path, else -1. An empty
// path (a working directory the host could not name) lies under no root.
int prefixlen(const std::string& root, const std::string& path) {
    if (path.empty())
        return -1;
    if (root == "/")
        return 0;
    if (path.compare(0, root.size(), root) != 0)
        return -1;
    if (path.size() != root.size() && path[root.size()] != '/')
        return -1;
    return int(root.size());
}

void pickcurrent(const std::string& cwd) {
    int best = -1, bestlen = -1;
    for (int i = 0; i < 26; ++i) {
        if (!drivetable()[i].mapped)
            continue;
        if (best < 0 && _current < 0)
            _current = i;
        int n = prefixlen(drivetable()[i].root, cwd);
        if (n > bestlen)
            best = i, bestlen = n;
    }
    if (best < 0)
        return;
    _cwdmapped = true;
    _current = best;
    applycomps(cwd.c_str() + bestlen, drivetable()[best].cwd, true);
}

drive* mapped(int index) {
    internal::ensure_init();
    if (index < 0 || index >= 26 || !drivetable()[index].mapped)
        return nullptr;
    return &drivetable()[index];
}

} // namespace

void reset() {
    _inited = true;
    drivetable() = {};
    _count = 0;
    _current = -1;
    char buf[PATH_MAX];
    std::string cwd = host().getcwd(buf, sizeof buf) ? buf : "";
    hostcwd() = cwd;
    _cwdmapped = false;
    baditems().clear();
    const char* spec = host().getenv("DUPSCAN_DRIVES");
    mapdrives(spec ? spec : "", cwd);
    bool any = false;
    for (const drive& d : drivetable())
        any = any || d.mapped;
    if (!any)
        mapdrives("C=/", cwd);
    for (int i = 0; i < 26; ++i)
        if (drivetable()[i].mapped)
            _count = i + 1;
    pickcurrent(cwd);
}

const std::vector<std::string>& unreadabledrives() {
    internal::ensure_init();
    return baditems();
}

int getdisk() {
    internal::ensure_init();
    return _current;
}

bool cwdmapped() {
    internal::ensure_init();
    return _cwdmapped;
}

int setdisk(int d) {
    if (mapped(d))
        _current = d;
    return _count;
}

int drivecount() {
    internal::ensure_init();
    return _count;
}

bool drivemapped(int d) {
    return mapped(d) != nullptr;
}

const std::string& driveroot(int d) {
    static const std::string none;
    const drive* p = mapped(d);
    return p ? p->root : none;
}

int getcurdir(int d, char* dir) {
    return getcurdir(d, dir, MAXDIR);
}

int getcurdir(int d, char* dir, int size) {
    const drive* p = mapped(d == 0 ? getdisk() : d - 1);
    if (!p) {
        internal::seterror(ENOENT, 15); // invalid drive
        return -1;
    }
    std::string text;
    for (const std::string& c : p->cwd)
        text += (text.empty() ? "" : "\\") + c;
    if (int(text.size()) >= size) {
        seterror(ERANGE);
        return -1;
    }
    std::memcpy(dir, text.c_str(), text.size() + 1);
    return 0;
}

int hostpath(const char* dospath, std::string& out, int* drv) {
    int d;
    std::vector<std::string> comps;
    if (internal::splitpath(dospath, d, comps) != 0)
        return -1;
    out = internal::joinpath(d, comps);
    if (drv)
        *drv = d;
    return 0;
}

int samefile(const char* a, const char* b) {
    if (std::strcmp(a, b) == 0)
        return 1; // one text names one host path, whatever is there
    std::string ha, hb;
    if (hostpath(a, ha) != 0 || hostpath(b, hb) != 0)
        return std::strcmp(a, b) == 0;
    struct stat sa, sb;
    if (host().lstat(ha.c_str(), &sa) == 0 && host().lstat(hb.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return ha == hb;
}

namespace internal {

const std::string& workingdir() {
    ensure_init();
    return hostcwd();
}

void ensure_init() {
    if (!_inited)
        reset();
}

int splitpath(const char* dospath, int& d, std::vector<std::string>& comps) {
    ensure_init();
    const char* rest = dospath;
    d = _current;
    if (dospath[0] && dospath[1] == ':') {
        d = upcase(dospath[0]) - 'A';
        rest = dospath + 2;
    }
    const drive* p = mapped(d);
    if (!p) {
        seterror(ENOENT, 15); // invalid drive
        return -1;
    }
    comps.clear();
    if (!issep(rest[0]))
        comps = p->cwd;
    applycomps(rest, comps, false);
    return 0;
}

std::string joinpath(int d, const std::vector<std::string>& comps) {
    std::string out = drivetable()[d].root == "/" ? "" : drivetable()[d].root;
    for (const std::string& c : comps)
        out += "/" + c;
    return out.empty() ? "/" : out;
}

} // namespace internal
} // namespace dos
