// The disk-file heap: a coreheap whose store is a file reached through the
// DOS services layer.
#include "dupscan/heap/diskheap.h"

#include "dupscan/dos/dos.h"

#include <cerrno>
#include <cstring>

// Moves bytes between the heap and its file, with fpos tracking where the handle stands so that
// consecutive accesses need no seek. Block contents go straight through read and write, while
// header words pass through CachedWord and StoreWord, which use hcache first and those same two
// methods beneath. A failed access sets fpos to -1, which forces a real seek next time.
diskheap::diskheap(const char* filename) : f(-1), fpos(-1), failure(0) {
    fname[0] = 0;
    if (filename == nullptr || std::strlen(filename) >= sizeof fname) {
        error = HEAPERR_STORE;
        failure = ENAMETOOLONG;
        return;
    }
    std::strcpy(fname, filename);
    f = dos::workopen(fname, IDENT, IDENTLEN);
    if (f == -1) {
        Fail();
        return;
    }
    fpos = 0;
}

diskheap::~diskheap() {
    if (f != -1)
        dos::workclose(f);
}

void diskheap::Note() {
    if (failure == 0)
        failure = dos::lasterror() ? dos::lasterror() : EIO;
}

void diskheap::Fail() {
    error = HEAPERR_STORE;
    Note();
}

// Puts the handle at p, sparing the seek when it is already there.
bool diskheap::Seek(coreptr p) {
    if (fpos == p)
        return true;
    fpos = dos::lseek(f, p, SEEK_SET);
    if (fpos == p)
        return true;
    fpos = -1;
    return false;
}

coreptr diskheap::read(coreptr p, unsigned char* s, uint16_t length) {
    if (f == -1)
        return 0;
    // p < 0 must be tested before Seek: with fpos at -1, a p of -1 would count as already in
    // place.
    if (p < 0 || !Seek(p) || dos::read(f, s, length) != length) {
        fpos = -1;
        Fail();
        return 0;
    }
    fpos = p + length;
    return p + length;
}

coreptr diskheap::write(coreptr p, const unsigned char* s, uint16_t length) {
    if (f == -1)
        return 0;
    // Cached words go before the write is tried, since a failed write may still have changed part
    // of the range.
    hcache.overwrite(p, length);
    if (p < 0 || !Seek(p) || dos::write(f, s, length) != length) {
        fpos = -1;
        Fail();
        return 0;
    }
    fpos = p + length;
    return p + length;
}

int diskheap::brk(coreptr addr) {
    int r = coreheap::brk(addr);
    if (r == 0) {
        dos::chsize(f, addr);
        hcache.cut(addr);
    }
    return r;
}

coreptr diskheap::sbrk(int32_t incr) {
    return coreheap::sbrk(incr);
}

int diskheap::TooBig(int32_t size) {
    if (f == -1)
        return 1;
    int64_t length = dos::filelength(f);
    if (length < 0)
        return 1;
    if (length < size && dos::chsize(f, size) != 0) {
        // Note, not Fail: a refused lengthening leaves error unchanged.
        Note();
        return 1;
    }
    return 0;
}

int32_t diskheap::CachedWord(coreptr p) {
    int32_t w;
    if (hcache.lookup(p, w))
        return w;
    unsigned char b[4] = {0, 0, 0, 0};
    // A successful read returns at least 4 (p = 0 gives 4), so 0 can only mean failure; nothing is
    // cached then.
    if (read(p, b, 4) == 0)
        return 0;
    w = GetWord(b);
    hcache.store(p, w);
    return w;
}

void diskheap::StoreWord(coreptr p, int32_t n) {
    unsigned char b[4];
    PutWord(b, n);
    // The store must follow the write, whose overwrite call would otherwise drop the new word.
    if (write(p, b, 4) != 0)
        hcache.store(p, n);
}

int32_t diskheap::bsize(coreptr p) {
    return CachedWord(p);
}
void diskheap::set_bsize(coreptr p, int32_t n) {
    StoreWord(p, n);
}
coreptr diskheap::r_coreptr(coreptr p) {
    return CachedWord(p);
}
void diskheap::set_coreptr(coreptr p, coreptr n) {
    StoreWord(p, n);
}
