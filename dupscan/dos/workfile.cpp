// Work files, locked for their life (see workfile.h).
//
// workopen runs in steps: find the host path, open without cutting
// (refusing links, directories and read-only files), take the lock without
// waiting, make sure the name still leads to the locked file (a run that
// ended may have removed it meanwhile), look at the first bytes, and only
// then cut the file and register it. Removal deletes the name while the
// lock is still held, so no other run can take over a file that is on its
// way out.
#include "dupscan/dos/workfile.h"

#include "dupscan/dos/criterr.h"
#include "dupscan/dos/drives.h"
#include "dupscan/dos/files.h"
#include "dupscan/dos/hostops.h"
#include "dupscan/dos/internal.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <vector>

namespace dos {
namespace {

constexpr int TRIES = 3; // opens tried while the name keeps changing under us

struct workentry {
    int fd;         // handle
    dev_t dev;      // identity of the file: device
    ino_t ino;      // and inode
    std::string hp; // host path it was opened under
};

// The open work files. Never destroyed: static objects of the program
// (the finder's pool chain) close their files after this file's own
// statics are gone.
std::vector<workentry>& works() {
    static auto* all = new std::vector<workentry>;
    return *all;
}

bool bare(const char* name) {
    return name[0] != 0 && name[1] != ':' && std::strpbrk(name, "\\/") == nullptr;
}

// A working directory the host cannot name (deleted meanwhile, or deeper
// than a path can be) is still the process's own: a bare name is taken
// relative to it there, never to the host's root.
int hostof(const char* name, std::string& hp, int& drive) {
    if (bare(name) && !cwdmapped()) {
        const std::string& wd = internal::workingdir();
        hp = wd.empty() ? name : wd + (wd == "/" ? "" : "/") + name;
        drive = -1;
        return 0;
    }
    return hostpath(name, hp, &drive);
}

bool sameobject(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file on fd has no other name (writing to it would change another
// file) and holds nothing or begins with ident.
bool ours(int fd, const struct stat& st, const void* ident, uint32_t identlen) {
    if (st.st_nlink != 1)
        return false;
    if (st.st_size == 0)
        return true;
    if (st.st_size < off_t(identlen))
        return false;
    std::vector<char> head(identlen);
    return lseek(fd, 0, SEEK_SET) == 0 && read(fd, head.data(), identlen) == int32_t(identlen) &&
           std::memcmp(head.data(), ident, identlen) == 0;
}

// One try: 1 done (fd set), 0 the name changed meanwhile, -1 failed.
int trylock(const std::string& hp, int drive, const void* ident, uint32_t identlen, int& fd) {
    struct stat named;
    if (host().lstat(hp.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        seterror(EEXIST);
        return -1;
    }
    struct stat st;
    fd = internal::openhost(hp, drive, O_RDWR | O_CREAT, 0666, true, &st);
    if (fd < 0)
        return -1;
    if (host().flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
        close(fd);
        seterror(e);
        return -1;
    }
    if (host().lstat(hp.c_str(), &named) != 0 || !sameobject(named, st)) {
        close(fd);
        return 0;
    }
    if (!ours(fd, st, ident, identlen)) {
        close(fd);
        seterror(EEXIST);
        return -1;
    }
    if (chsize(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        int e = lasterror();
        close(fd);
        seterror(e);
        return -1;
    }
    works().push_back({fd, st.st_dev, st.st_ino, hp});
    internal::cleanup_addhost(hp, &st);
    return 1;
}

} // namespace

int workopen(const char* name, const void* ident, uint32_t identlen) {
    std::string hp;
    int drive;
    if (name == nullptr || hostof(name, hp, drive) != 0)
        return -1;
    for (int i = 0; i < TRIES; ++i) {
        int fd = -1;
        int r = trylock(hp, drive, ident, identlen, fd);
        if (r != 0)
            return r > 0 ? fd : -1;
    }
    seterror(EWOULDBLOCK);
    return -1;
}

int workclose(int handle) {
    auto w = std::find_if(works().begin(), works().end(),
                          [&](const workentry& e) { return e.fd == handle; });
    if (w == works().end())
        return close(handle);
    struct stat named;
    if (host().lstat(w->hp.c_str(), &named) == 0 && named.st_dev == w->dev &&
        named.st_ino == w->ino)
        host().unlink(w->hp.c_str());
    internal::cleanup_removehost(w->hp);
    works().erase(w);
    return close(handle);
}

int workpath(const char* name, std::string& hp) {
    int drive;
    return hostof(name, hp, drive);
}

uint32_t workfree(const char* name) {
    std::string hp;
    if (workpath(name, hp) != 0)
        return 0;
    size_t slash = hp.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : hp.substr(0, slash);
    struct statvfs vs;
    if (host().statvfs(dir.c_str(), &vs) != 0)
        return 0;
    const uint64_t cap = 65535ull * 64 * 512; // as getdfree() reports a large drive
    return uint32_t(std::min<uint64_t>(uint64_t(vs.f_bavail) * vs.f_frsize, cap));
}

bool internal::isworkfile(dev_t dev, ino_t ino) {
    for (const workentry& e : works())
        if (e.dev == dev && e.ino == ino)
            return true;
    return false;
}

} // namespace dos
