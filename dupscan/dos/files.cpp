// File handles, the raw read stream and free space (see files.h).
//
// Every open goes through openhost(), openfile() translating the path
// exactly as written first: open with O_NOFOLLOW and O_NONBLOCK (so no
// link is followed and no FIFO can block), and check on the open
// descriptor that it is a regular file. An open that may write or create
// looks at what is there first, without following a link, so that no
// device or FIFO is opened for writing and a read-only file is refused
// before it is touched. A read-only open takes the descriptor's word
// alone: the paths it is given come from listings, which hold regular
// files only, and the status lookup it saves is a whole path walk on the
// host. O_NONBLOCK stays set: it changes nothing for regular files.
//
// A diropener opens a file of the directory it keeps with openat on the
// name alone, and takes the descriptor through the same checks.
//
// A handle opened for reading and writing (the program's work files) keeps
// its position and the last pages read in a pagecache: seeks cost no host
// call, reads near the last ones neither, and writes go through at once.
//
// A stream keeps its own position and reads ahead into a buffer that grows
// from 4 KiB to 64 KiB while it is read in sequence, so a file compared
// chunk by chunk costs few host reads; seeks cost none. The read-ahead
// stops one byte past the length the file had when it was opened, so
// reading a file to that length costs no read that finds its end, and a
// file that grew meanwhile shows it in the same read. As a DOS handle
// does, a stream seeks from the end by that length.
#include "dupscan/dos/files.h"

#include "dupscan/dos/criterr.h"
#include "dupscan/dos/drives.h"
#include "dupscan/dos/findfile.h"
#include "dupscan/dos/hostops.h"
#include "dupscan/dos/internal.h"
#include "dupscan/dos/pagecache.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace dos {

struct stream {
    int fd = -1;                   // handle of the open file
    filestamp opened;              // the open file as found at the open
    int64_t size = 0;              // length found at the open, for seeks from the end
    int64_t pos = 0;               // position of the next byte handed out
    int64_t hostpos = 0;           // position of the handle itself
    std::unique_ptr<char[]> ahead; // read-ahead buffer, made at the first read
    int64_t aheadat = 0;           // file position of ahead[0]
    uint32_t aheadlen = 0;         // bytes held in ahead
    uint32_t nextfill = 4096;      // bytes the next fill asks for
    bool grew = false;             // a read found bytes past the length found at the open
};

namespace {

// Drive of each open handle, -1 unknown. Never destroyed: static objects of
// the program (the finder's pool chain) close their files after this file's
// own statics are gone.
std::vector<signed char>& fddrives() {
    static std::vector<signed char>* drives = new std::vector<signed char>;
    return *drives;
}

// The page cache of each open handle that has one. Never destroyed, for
// the same reason as fddrives().
std::vector<std::unique_ptr<pagecache>>& caches() {
    static auto* all = new std::vector<std::unique_ptr<pagecache>>;
    return *all;
}

pagecache* cacheof(int fd) {
    return fd >= 0 && size_t(fd) < caches().size() ? caches()[size_t(fd)].get() : nullptr;
}

void setcache(int fd, bool on) {
    if (fd < 0)
        return;
    if (size_t(fd) >= caches().size())
        caches().resize(size_t(fd) + 1);
    caches()[size_t(fd)].reset(on ? new (std::nothrow) pagecache : nullptr);
}

bool writable(const struct stat& st) {
    return (st.st_mode & S_IWUSR) != 0;
}

// What an existing host path allows: 0 when it may be opened as asked,
// else the errno to fail with. ENOENT when nothing is there.
int checkexisting(const std::string& hp, bool writes, bool create) {
    struct stat st;
    if (host().lstat(hp.c_str(), &st) != 0)
        return errno == ENOENT ? ENOENT : errno;
    if (S_ISDIR(st.st_mode))
        return create ? EACCES : EISDIR;
    if (!S_ISREG(st.st_mode))
        return create ? EACCES : ENOENT;
    if (writes && !writable(st))
        return EACCES;
    return 0;
}

// What every open does once the host has opened fd (-1: it failed): only
// a regular file is kept, its status going to st when not null.
int takeopened(int fd, int drive, int flags, struct stat* st) {
    if (fd < 0) {
        if (lasterror() == ELOOP)
            dos::seterror(ENOENT); // a link at the last component: no file here
        return -1;
    }
    struct stat own;
    if (st == nullptr)
        st = &own;
    bool ok = host().fstat(fd, st) == 0;
    if (!ok || !S_ISREG(st->st_mode)) {
        host().close(fd);
        dos::seterror(ok && S_ISDIR(st->st_mode) ? EISDIR : ENOENT);
        return -1;
    }
    internal::setfddrive(fd, drive);
    setcache(fd, (flags & O_ACCMODE) == O_RDWR);
    return fd;
}

} // namespace

int internal::openhost(const std::string& hp, int drive, int flags, mode_t mode, bool writes,
                       struct stat* st) {
    bool create = flags & O_CREAT;
    if (writes || create) {
        int e = checkexisting(hp, writes, create);
        if (e != 0 && !(e == ENOENT && create)) {
            dos::seterror(e);
            return -1;
        }
    }
    int fd = internal::hostcall(writes, drive, [&] {
        return host().open(hp.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    });
    return takeopened(fd, drive, flags, st);
}

namespace {

// The handle, or -1. st receives the open file's status when not null.
int openfile(const char* path, int flags, mode_t mode, bool writes, struct stat* st = nullptr) {
    std::string hp;
    int drive;
    if (hostpath(path, hp, &drive) != 0)
        return -1;
    return internal::openhost(hp, drive, flags, mode, writes, st);
}

// Runs a read or write of len bytes in host-sized pieces; stops early at
// end of file or on a full disk.
template <class F> int32_t transfer(int handle, uint32_t len, bool writes, F step) {
    if (len > INT32_MAX) {
        seterror(EINVAL);
        return -1;
    }
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = internal::hostcall(writes, internal::fddrive(handle),
                                       [&] { return step(done, len - done); });
        if (n < 0)
            return lasterror() == ENOSPC && writes ? int32_t(done) : -1;
        if (n == 0)
            break;
        done += uint32_t(n);
    }
    return int32_t(done);
}

} // namespace

namespace internal {

void setfddrive(int fd, int drive) {
    if (fd < 0)
        return;
    if (size_t(fd) >= fddrives().size())
        fddrives().resize(fd + 1, -1);
    fddrives()[fd] = static_cast<signed char>(drive);
}

int fddrive(int fd) {
    return fd >= 0 && size_t(fd) < fddrives().size() ? fddrives()[fd] : -1;
}

} // namespace internal

int creat(const char* path, int attrib) {
    mode_t mode = attrib & FA_RDONLY ? 0444 : 0666;
    return openfile(path, O_RDWR | O_CREAT | O_TRUNC, mode, true);
}

int open(const char* path, int access) {
    static const int flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    if (access < OPEN_RDONLY || access > OPEN_RDWR) {
        seterror(EINVAL);
        return -1;
    }
    return openfile(path, flags[access], 0, access != OPEN_RDONLY);
}

int close(int handle) {
    setcache(handle, false);
    if (host().close(handle) != 0) {
        seterror(errno);
        return -1;
    }
    internal::setfddrive(handle, -1);
    return 0;
}

namespace {

int32_t hostread(int handle, char* p, uint32_t len) {
    return transfer(handle, len, false,
                    [&](uint32_t at, uint32_t n) { return host().read(handle, p + at, n); });
}

int32_t hostwrite(int handle, const char* p, uint32_t len) {
    return transfer(handle, len, true,
                    [&](uint32_t at, uint32_t n) { return host().write(handle, p + at, n); });
}

// Puts the host descriptor of a cached handle at at.
bool hostseek(int handle, pagecache* c, int64_t at) {
    if (c->hostpos == at)
        return true;
    off_t r = host().lseek(handle, at, SEEK_SET);
    if (r != at) {
        seterror(r < 0 ? errno : EIO);
        c->hostpos = -1;
        return false;
    }
    c->hostpos = at;
    return true;
}

// Reads at the cached handle's position straight from the host; the bytes
// read or -1.
int32_t straightread(int handle, pagecache* c, char* p, uint32_t n) {
    int32_t r = hostseek(handle, c, c->pos) ? hostread(handle, p, n) : -1;
    if (r < 0) {
        c->hostpos = -1;
        return -1;
    }
    c->hostpos += r;
    c->pos += r;
    return r;
}

// Reads the page that holds the cached handle's position into the cache.
// 0 when no page buffer could be had (read straight then), 1 done, -1 error.
int fillpage(int handle, pagecache* c) {
    const int64_t start = c->pos - c->pos % pagecache::PAGE;
    char* page = c->take(start);
    if (page == nullptr)
        return 0;
    int32_t r = hostseek(handle, c, start) ? hostread(handle, page, pagecache::PAGE) : -1;
    if (r < 0) {
        c->hostpos = -1;
        return -1;
    }
    c->hostpos += r;
    c->held(start, uint32_t(r));
    return 1;
}

int32_t cachedread(int handle, pagecache* c, char* p, uint32_t len) {
    if (len > INT32_MAX) {
        seterror(EINVAL);
        return -1;
    }
    uint32_t got = 0;
    while (got < len) {
        uint32_t count = 0;
        bool end = false;
        if (const char* src = c->find(c->pos, count, end); src && !end) {
            uint32_t k = std::min(count, len - got);
            std::memcpy(p + got, src, k);
            got += k;
            c->pos += k;
            continue;
        }
        if (end)
            break;
        int filled = len - got >= pagecache::PAGE ? 0 : fillpage(handle, c);
        if (filled < 0)
            return -1;
        if (filled == 0) {
            int32_t r = straightread(handle, c, p + got, len - got);
            if (r < 0)
                return -1;
            got += uint32_t(r);
            break;
        }
    }
    return int32_t(got);
}

int32_t cachedwrite(int handle, pagecache* c, const char* p, uint32_t len) {
    int32_t r = hostseek(handle, c, c->pos) ? hostwrite(handle, p, len) : -1;
    if (r < 0) {
        c->hostpos = -1;
        c->clear();
        return -1;
    }
    c->wrote(c->pos, p, uint32_t(r));
    c->pos += r;
    c->hostpos += r;
    return r;
}

// The position a seek from pos reaches, for a file whose length length()
// gives (asked for SEEK_END only); -1, with the error set, for an unknown
// whence, a length that cannot be had or a place before the start.
template <class Length> int64_t seektarget(int64_t pos, int64_t offset, int whence, Length length) {
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = pos;
    } else if (whence == SEEK_END) {
        base = length();
        if (base < 0)
            return -1;
    } else if (whence != SEEK_SET) {
        seterror(EINVAL);
        return -1;
    }
    if (offset < 0 && base + offset < 0) {
        seterror(EINVAL);
        return -1;
    }
    return base + offset;
}

int64_t cachedseek(int handle, pagecache* c, int64_t offset, int whence) {
    int64_t at = seektarget(c->pos, offset, whence, [handle] { return filelength(handle); });
    if (at < 0)
        return -1;
    c->pos = at;
    return at;
}

} // namespace

int32_t read(int handle, void* buf, uint32_t len) {
    char* p = static_cast<char*>(buf);
    pagecache* c = cacheof(handle);
    return c ? cachedread(handle, c, p, len) : hostread(handle, p, len);
}

int32_t write(int handle, const void* buf, uint32_t len) {
    const char* p = static_cast<const char*>(buf);
    pagecache* c = cacheof(handle);
    return c ? cachedwrite(handle, c, p, len) : hostwrite(handle, p, len);
}

int64_t lseek(int handle, int64_t offset, int whence) {
    if (pagecache* c = cacheof(handle))
        return cachedseek(handle, c, offset, whence);
    off_t r = host().lseek(handle, offset, whence);
    if (r < 0)
        seterror(errno);
    return r;
}

int64_t filelength(int handle) {
    struct stat st;
    if (host().fstat(handle, &st) != 0) {
        seterror(errno);
        return -1;
    }
    return st.st_size;
}

int chsize(int handle, int64_t size) {
    if (size < 0) {
        seterror(EINVAL);
        return -1;
    }
    if (pagecache* c = cacheof(handle))
        c->clear();
    return internal::hostcall(true, internal::fddrive(handle),
                              [&] { return host().ftruncate(handle, size); }) < 0
               ? -1
               : 0;
}

int unlink(const char* path) {
    internal::forgetkeptlistings();
    std::string hp;
    int drive;
    if (hostpath(path, hp, &drive) != 0)
        return -1;
    struct stat st;
    if (host().lstat(hp.c_str(), &st) != 0) {
        seterror(errno);
        return -1;
    }
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !writable(st))) {
        seterror(EACCES);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        seterror(ENOENT);
        return -1;
    }
    return internal::hostcall(true, drive, [&] { return host().unlink(hp.c_str()); }) < 0 ? -1 : 0;
}

filestamp internal::stampof(const struct stat& st) {
    filestamp t;
    t.dev = st.st_dev;
    t.ino = st.st_ino;
    t.size = st.st_size;
    t.mtime = st.st_mtim;
    t.ctime = st.st_ctim;
    t.regular = S_ISREG(st.st_mode);
    return t;
}

namespace {

// A stream on the file open as fd, of status st; null (fd closed) when
// there is no memory for it.
stream* makestream(int fd, const struct stat& st) {
    stream* s = new (std::nothrow) stream;
    if (s == nullptr) {
        close(fd);
        seterror(ENOMEM);
        return nullptr;
    }
    s->fd = fd;
    s->opened = internal::stampof(st);
    s->size = st.st_size;
    return s;
}

} // namespace

stream* fopen(const char* path, const char* mode) {
    if (!mode || mode[0] != 'r' || std::strchr(mode, '+')) {
        seterror(EINVAL);
        return nullptr;
    }
    struct stat st;
    int fd = openfile(path, O_RDONLY, 0, false, &st);
    return fd < 0 ? nullptr : makestream(fd, st);
}

diropener::~diropener() {
    letgo();
}

void diropener::letgo() {
    if (_fd >= 0)
        host().close(_fd);
    _fd = -1;
    _dir.clear();
}

// The first file of a directory is opened by its whole path; the second
// keeps the directory. A directory that cannot be kept costs the whole
// path again, as fopen.
stream* diropener::fopen(const char* path) {
    std::string hp;
    int drive;
    if (hostpath(path, hp, &drive) != 0)
        return nullptr;
    const size_t slash = hp.rfind('/');
    const std::string dir = hp.substr(0, slash + 1);
    struct stat st;
    int fd;
    if (slash == std::string::npos || dir != _dir) {
        letgo();
        _dir = dir;
        fd = internal::openhost(hp, drive, O_RDONLY, 0, false, &st);
    } else {
        if (_fd < 0)
            _fd = host().open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (_fd < 0) {
            fd = internal::openhost(hp, drive, O_RDONLY, 0, false, &st);
        } else {
            const char* name = hp.c_str() + slash + 1;
            fd = internal::hostcall(false, drive, [&] {
                return host().openat(_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
            });
            fd = takeopened(fd, drive, O_RDONLY, &st);
        }
    }
    return fd < 0 ? nullptr : makestream(fd, st);
}

int fclose(stream* s) {
    if (!s)
        return -1;
    int r = close(s->fd);
    delete s;
    return r;
}

namespace {

constexpr uint32_t AHEAD = 64 * 1024; // largest read-ahead

// Reads up to n bytes at the stream's position straight from the handle,
// in one host read: the file is a regular one, whose reads come short only
// at its end, so the end costs no read of its own.
int32_t readat(stream* s, void* p, uint32_t n) {
    if (s->hostpos != s->pos) {
        if (lseek(s->fd, s->pos, SEEK_SET) != s->pos)
            return -1;
        s->hostpos = s->pos;
    }
    if (n > INT32_MAX) {
        seterror(EINVAL);
        return -1;
    }
    int32_t r = int32_t(internal::hostcall(false, internal::fddrive(s->fd),
                                           [&] { return host().read(s->fd, p, n); }));
    if (r > 0) {
        s->hostpos += r;
        s->grew = s->grew || s->pos + r > s->size;
    }
    return r;
}

// Refills the read-ahead buffer at the stream's position for a request of
// rest more bytes; the byte count read, 0 at end of file, -1 on error.
int32_t refill(stream* s, uint32_t rest) {
    if (!s->ahead) {
        s->ahead.reset(new (std::nothrow) char[AHEAD]);
        if (!s->ahead) {
            seterror(ENOMEM);
            return -1;
        }
    }
    uint32_t want = std::min(std::max(rest, s->nextfill), AHEAD);
    s->nextfill = std::min(s->nextfill * 2, AHEAD);
    // A request that ends within the length found at the opening reads
    // ahead only up to one byte past there: the short read past it would
    // cost a second read to learn of the end. The byte more tells of a
    // file that grew.
    if (s->pos < s->size && uint64_t(s->size - s->pos) >= rest)
        want = uint32_t(std::min<int64_t>(want, s->size - s->pos + 1));
    s->aheadlen = 0;
    int32_t r = readat(s, s->ahead.get(), want);
    if (r > 0) {
        s->aheadat = s->pos;
        s->aheadlen = uint32_t(r);
    }
    return r;
}

// Up to n bytes from the stream: from the buffer, straight from the handle
// for large requests, else through a refill. Fewer at end of file or on an
// error.
uint64_t streamread(stream* s, char* p, uint64_t n) {
    uint64_t got = 0;
    while (got < n) {
        if (s->aheadlen > 0 && s->pos >= s->aheadat && s->pos < s->aheadat + s->aheadlen) {
            uint64_t off = uint64_t(s->pos - s->aheadat);
            uint64_t k = std::min<uint64_t>(n - got, s->aheadlen - off);
            std::memcpy(p + got, s->ahead.get() + off, k);
            got += k;
            s->pos += int64_t(k);
            continue;
        }
        uint32_t rest = uint32_t(std::min<uint64_t>(n - got, 1u << 30));
        if (rest >= AHEAD) {
            int32_t r = readat(s, p + got, rest);
            if (r <= 0)
                break;
            got += uint32_t(r);
            s->pos += r;
        } else if (refill(s, rest) <= 0) {
            break;
        }
    }
    return got;
}

} // namespace

uint32_t fread(void* buf, uint32_t size, uint32_t n, stream* s) {
    if (size == 0 || n == 0)
        return 0;
    return uint32_t(streamread(s, static_cast<char*>(buf), uint64_t(size) * n) / size);
}

int fseek(stream* s, int64_t offset, int whence) {
    int64_t at = seektarget(s->pos, offset, whence, [s] { return s->size; });
    if (at < 0)
        return -1;
    s->pos = at;
    return 0;
}

int64_t ftell(stream* s) {
    return s->pos;
}
void rewind(stream* s) {
    s->pos = 0;
}
int fileno(const stream* s) {
    return s ? s->fd : -1;
}
bool streamgrew(const stream* s) {
    return s->grew;
}

int samestream(const stream* a, const stream* b) {
    return a && b && a->opened.dev == b->opened.dev && a->opened.ino == b->opened.ino;
}

bool samestamp(const filestamp& a, const filestamp& b) {
    auto same = [](const timespec& x, const timespec& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && same(a.mtime, b.mtime) &&
           same(a.ctime, b.ctime) && a.regular == b.regular;
}

const filestamp& openedstamp(const stream* s) {
    return s->opened;
}

int streamstamp(const stream* s, filestamp& now) {
    struct stat st;
    if (host().fstat(s->fd, &st) != 0) {
        seterror(errno);
        return -1;
    }
    now = internal::stampof(st);
    return 0;
}

int pathstamp(const char* path, filestamp& now) {
    std::string hp;
    if (hostpath(path, hp) != 0)
        return -1;
    struct stat st;
    if (host().lstat(hp.c_str(), &st) != 0) {
        seterror(errno);
        return -1;
    }
    now = internal::stampof(st);
    return 0;
}

void getdfree(int drive, dfree* d) {
    *d = dfree{0, 0, 0, 0xFFFF};
    int index = drive == 0 ? getdisk() : drive - 1;
    if (!drivemapped(index)) {
        internal::seterror(ENOENT, DOSERR_INVALID_DRIVE);
        return;
    }
    struct statvfs vs;
    const std::string& root = driveroot(index);
    if (internal::hostcall(false, index, [&] { return host().statvfs(root.c_str(), &vs); }) < 0)
        return;
    const uint64_t cap = 65535ull * 64 * 512;
    uint64_t total = std::min<uint64_t>(uint64_t(vs.f_blocks) * vs.f_frsize, cap);
    uint64_t avail = std::min<uint64_t>(uint64_t(vs.f_bavail) * vs.f_frsize, total);
    uint16_t sclus = 1;
    while (sclus < 64 && total / (512u * sclus) > 65535)
        sclus *= 2;
    d->df_bsec = 512;
    d->df_sclus = sclus;
    d->df_total = uint16_t(total / (512u * sclus));
    d->df_avail = uint16_t(avail / (512u * sclus));
}

uint32_t diskfree(int drive) {
    dfree d;
    getdfree(drive, &d);
    return d.df_sclus == 0xFFFF ? 0 : uint32_t(d.df_avail) * d.df_bsec * d.df_sclus;
}

} // namespace dos
