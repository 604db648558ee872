// The directory tree walker: filters, the walk over drives, directory
// components and the file search, and the per-entry filter test. The
// wildcard matchers live in filematch.cpp, the critical-error policy in
// diskhandler.cpp.
#include "dupscan/dirtree/dirtree.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dupscan/dirtree/pathname.h"

namespace {

// Search attributes for the directory components: directories, hidden and
// read-only entries (0x13).
const int dirsearch = dos::FA_DIREC | dos::FA_HIDDEN | dos::FA_RDONLY;
// Every search attribute, for the file search.
const int allsearch = dos::SEARCH_ALL;

bool isdir(const dos::ffblk* f) {
    return (f->ff_attrib & dos::FA_DIREC) != 0;
}

// Names beginning with '.' (among them "." and "..") are never walked into.
bool isdot(const dos::ffblk* f) {
    return f->ff_name[0] == '.';
}

// Rest of the expression holds a ".." that may climb while it is walked.
bool climbs(const char* rest) {
    return std::strstr(rest, "..") != nullptr;
}

} // namespace

dirtree::dirtree() {
    clearattr();
    level = 0;
    toplevel = 0;
    path[0] = '\0';
}

dirtree::~dirtree() = default;

void dirtree::clearattr() {
    attrib = 0;
    minsize = 0;
    maxsize = INT32_MAX;
    minlevel = 0;
    maxlevel = NOLIMIT;
    maxdown = NOLIMIT;
    mintime = 0;
    mindate = 0;
    maxtime = 0xFFFF;
    maxdate = 0xFFFF;
    drivemask[0] = '\0';
    filemask[0] = '\0';
    dirmask[0] = '\0';
    matchcount = 0;
}

int dirtree::found(const char* s) {
    std::printf("%s\n", s);
    return 1;
}

int dirtree::entering(const char*) {
    return 1;
}

int dirtree::searchtree(const char* root) {
    matchcount = 0;
    path[0] = '\0';
    const char* drives = "?";
    size_t dlen = 1;
    if (root != nullptr && root[0] != '\0') {
        const char* colon = std::strchr(root, ':');
        if (colon == nullptr) {
            path[0] = static_cast<char>('A' + dos::getdisk());
            path[1] = ':';
            path[2] = '\0';
            return searchdrive(root);
        }
        drives = root;
        dlen = static_cast<size_t>(colon - root);
    }
    int count = dos::setdisk(dos::getdisk());
    for (int d = 0; d < count; ++d) {
        char letter = static_cast<char>('A' + d);
        if (!filematch(&letter, 1, drives, dlen))
            continue;
        path[0] = letter;
        path[1] = ':';
        path[2] = '\0';
        if (!searchdrive(root))
            return 0;
    }
    return 1;
}

int dirtree::searchdrive(const char* root) {
    const char* rest = root != nullptr ? root : "";
    const char* colon = std::strchr(rest, ':');
    if (colon != nullptr)
        rest = colon + 1;
    if (drivemask[0] != '\0' && !filematch(path, 1, drivemask, std::strlen(drivemask)))
        return 1;
    appendbkslash(path);
    if (rest[0] == '\\') {
        ++rest;
    } else {
        char cur[dos::MAXDIR];
        if (dos::getcurdir(path[0] - 'A' + 1, cur) != 0)
            return 1;
        if (cur[0] != '\0' && !append(cur, "\\"))
            return 1;
    }
    level = toplevel = static_cast<int16_t>(calcdepth(path));
    return searchdirectory(rest);
}

// Skips the leading "." and ".." components of rest; each ".." takes the
// last directory off path. Returns nullptr when a ".." would climb above
// the root.
const char* dirtree::climb(const char* rest) {
    while (rest[0] == '.') {
        if (rest[1] == '.') {
            rest += 2;
            if (!removebkslash(path))
                return nullptr;
            --level;
            --toplevel;
        } else {
            ++rest;
        }
        if (rest[0] != '\\')
            break;
        ++rest;
    }
    return rest;
}

int dirtree::searchdirectory(const char* root) {
    if (level > maxlevel)
        return 1;
    const char* rest = climb(root);
    if (rest == nullptr)
        return 1;
    const char* sep = std::strchr(rest, '\\');
    if (sep == nullptr) {
        if (level >= minlevel) {
            toplevel = level;
            if (!entering(path) || !searchfile(rest))
                return 0;
        }
        return 1;
    }
    return searchcomponent(rest, static_cast<size_t>(sep - rest), sep + 1);
}

// Enters every subdirectory of path whose name matches the directory
// pattern p[0..plen) and walks the rest of the expression there.
int dirtree::searchcomponent(const char* p, size_t plen, const char* rest) {
    char spec[sizeof path + 3];
    std::snprintf(spec, sizeof spec, "%s*.*", path);
    dos::ffblk f;
    for (int r = dos::findfirst(spec, &f, dirsearch); r == 0; r = dos::findnext(&f)) {
        if (!isdir(&f) || isdot(&f) || (dirmask[0] != '\0' && !entrymatch(f.ff_name, dirmask)))
            continue;
        if (!entrymatch(f.ff_name, std::strlen(f.ff_name), p, plen))
            continue;
        if (!descend(f.ff_name, rest))
            return 0;
    }
    return 1;
}

// Walks rest in the subdirectory name of path, and puts path, level and
// toplevel back as they were.
int dirtree::descend(const char* name, const char* rest) {
    size_t at = std::strlen(path);
    if (!append(name, "\\"))
        return 1;
    int16_t savedlevel = level;
    int16_t savedtop = toplevel;
    ++level;
    ++toplevel;
    int go;
    if (climbs(rest)) {
        // A ".." further on cuts path and may let later names overwrite
        // the part this level still needs.
        char saved[sizeof path];
        std::memcpy(saved, path, sizeof path);
        go = searchdirectory(rest);
        std::memcpy(path, saved, sizeof path);
    } else {
        go = searchdirectory(rest);
    }
    level = savedlevel;
    toplevel = savedtop;
    path[at] = '\0';
    return go;
}

int dirtree::searchfile(const char* mask) {
    const char* listing = (mask[0] == '\0' || haswildcards(mask)) ? "*.*" : mask;
    char spec[sizeof path + 256];
    if (std::snprintf(spec, sizeof spec, "%s%s", path, listing) >= static_cast<int>(sizeof spec))
        return 1; // no entry has a name that long
    dos::ffblk f;
    for (int r = dos::findfirst(spec, &f, allsearch); r == 0; r = dos::findnext(&f)) {
        bool toolong = false;
        if (matchattributes(&f, mask)) {
            toolong = !fits(f.ff_name, "", isdir(&f));
            if (!toolong && !report(&f))
                return 0;
        }
        if (!toolong && mayenter(&f) && !enter(&f, mask))
            return 0;
    }
    return 1;
}

// The entry only, not the listing it came from: the listing stays with
// the search that hands it out.
void dirtree::takeentry(const dos::ffblk& f) {
    fcb.ff_snap.reset();
    fcb.ff_next = f.ff_next;
    fcb.ff_attrib = f.ff_attrib;
    fcb.ff_ftime = f.ff_ftime;
    fcb.ff_fdate = f.ff_fdate;
    fcb.ff_fsize = f.ff_fsize;
    std::memcpy(fcb.ff_name, f.ff_name, sizeof fcb.ff_name);
}

// Reports the accepted entry f through found.
int dirtree::report(const dos::ffblk* f) {
    size_t at = std::strlen(path);
    append(f->ff_name, "");
    takeentry(*f);
    ++matchcount;
    int go = found(path);
    path[at] = '\0';
    return go;
}

// The file search may go down into the directory entry f.
bool dirtree::mayenter(const dos::ffblk* f) const {
    return level < maxlevel && level - toplevel < maxdown && isdir(f) && !isdot(f) &&
           (dirmask[0] == '\0' || entrymatch(f->ff_name, dirmask));
}

// Searches the subdirectory f with the same mask.
int dirtree::enter(const dos::ffblk* f, const char* mask) {
    size_t at = std::strlen(path);
    if (!append(f->ff_name, "\\"))
        return 1;
    ++level;
    int go = entering(path) && searchfile(mask);
    path[at] = '\0';
    --level;
    return go;
}

void dirtree::toolongline(const char* formed, bool) {
    std::fprintf(stderr, "path too long: %s\n", formed);
}

void (*dirtree::toolong)(const char* formed, bool directory) = dirtree::toolongline;

// path + name + tail fits in path; otherwise tells toolong. directory: the
// entry is a directory, skipped with its contents.
bool dirtree::fits(const char* name, const char* tail, bool directory) const {
    if (std::strlen(path) + std::strlen(name) + std::strlen(tail) < sizeof path)
        return true;
    std::string formed = std::string(path) + name + tail;
    toolong(formed.c_str(), directory);
    return false;
}

// Appends name and tail to path when they fit; otherwise leaves path alone
// and tells toolong. A tail of '\' makes a directory path.
bool dirtree::append(const char* name, const char* tail) {
    if (!fits(name, tail, tail[0] == '\\'))
        return false;
    std::strcat(path, name);
    std::strcat(path, tail);
    return true;
}

int dirtree::matchattributes(const dos::ffblk* f, const char* mask) {
    if (f->ff_name[0] == '.')
        return 0;
    if (f->ff_fsize < minsize || f->ff_fsize > maxsize)
        return 0;
    if (mask != nullptr && mask[0] != '\0' && !entrymatch(f->ff_name, mask))
        return 0;
    if (filemask[0] != '\0' && !entrymatch(f->ff_name, filemask))
        return 0;
    if (level < minlevel || level > maxlevel)
        return 0;
    if (attrib != 0 && (f->ff_attrib & ~attrib) != 0)
        return 0;
    return intime(f->ff_fdate, f->ff_ftime);
}

// The packed date and time lie within mindate/mintime .. maxdate/maxtime.
int dirtree::intime(uint16_t date, uint16_t time) const {
    if (date < mindate || date > maxdate)
        return 0;
    if (date == mindate && time < mintime)
        return 0;
    if (date == maxdate && time > maxtime)
        return 0;
    return 1;
}
