// The growing disk pool over the shared disk-file heap.
#include "dupscan/pools/growpool.h"

#include "dupscan/dos/dos.h"
#include "dupscan/heap/assertion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Runs all growing pools over one disk-file heap. Install counts a pool in and creates the heap if
// there is none; the destructor counts it out, and the last one deletes the heap. Limits and
// totals belong to each pool, while the heap and its first recorded failure are static. Alloc
// stores a heap address as the pid, and Read and Write both go through Transfer, which adds the
// offset within the block to that address.
const char HEAPFILE[] = "GROWPOOL.$$$";
const POOLSIZE LARGEST = 2147483647; // the largest signed 32-bit value
const unsigned CHUNK = 0xFFFF;       // most bytes of one heap read or write

} // namespace

diskheap* GrowPool::dh = nullptr;
int16_t GrowPool::growpools = 0;
int GrowPool::trouble = 0;
bool GrowPool::troubleinuse = false;
char GrowPool::troublefile[TROUBLEPATH] = "";

// Keeps the heap file's first failure; a file in the way is named at once.
void GrowPool::Remember(bool inuse) {
    if (trouble != 0 || dh == nullptr || dh->Failure() == 0)
        return;
    trouble = dh->Failure();
    troubleinuse = inuse;
    std::string hp;
    // Without a host path the heap's own file name is kept, so the report still names a file.
    if (dos::workpath(dh->FileName(), hp) != 0)
        hp = dh->FileName();
    std::snprintf(troublefile, sizeof troublefile, "%s", hp.c_str());
    if (trouble == EEXIST)
        std::fprintf(stderr, "dupscan: %s: %s\n", troublefile, TroubleText());
}

const char* GrowPool::TroubleText() {
    if (trouble == EWOULDBLOCK)
        return "in use by another run";
    if (trouble == EEXIST)
        return "not a heap file, left untouched";
    return dos::strerror(trouble);
}

void GrowPool::ForgetTrouble() {
    trouble = 0;
    troubleinuse = false;
    troublefile[0] = 0;
}

GrowPool::GrowPool(const char* tempdir, POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize)
    : GrowPool(reinterpret_cast<const unsigned char*>(tempdir), maxsum, minsize, maxsize) {}

GrowPool::GrowPool(const unsigned char* tempdir, POOLSIZE maxsum, POOLSIZE minsize,
                   POOLSIZE maxsize) {
    Install(tempdir, maxsum, minsize, maxsize);
}

GrowPool::GrowPool() {
    Install(nullptr, LARGEST, 1, LARGEST);
}

GrowPool::~GrowPool() {
    if (--growpools == 0 && dh != nullptr) {
        delete dh;
        dh = nullptr;
    }
}

void GrowPool::Install(const unsigned char* tempdir, POOLSIZE maxsum, POOLSIZE minsize,
                       POOLSIZE maxsize) {
    _maxsum = maxsum;
    _minsize = minsize;
    _maxsize = maxsize;
    // Counted before the directory is checked, because the destructor counts down for a pool whose
    // install failed too.
    ++growpools;
    if (!tempdir_set(_tempdir, _tempdirlen, tempdir)) {
        _poolerr = POOLERR_CREATE;
        return;
    }
    _maxsum = Minimum(FreeSpace(), _maxsum);
    // A later pool finds the heap in place and creates no file; its own directory then serves only
    // for Disk() and the free space.
    if (dh == nullptr) {
        std::strcpy(_tempdir + _tempdirlen, HEAPFILE);
        dh = new (std::nothrow) diskheap(_tempdir);
        if (dh == nullptr || dh->Error() != HEAPERR_NONE)
            _poolerr = POOLERR_CREATE;
        Remember(false);
    }
}

// Free space where the heap file lies: its drive's, or, for a file in a
// working directory that lies under no drive, that directory's.
POOLSIZE GrowPool::FreeSpace() {
    if (_tempdirlen == 0 && !dos::cwdmapped())
        return dos::workfree(HEAPFILE);
    return GrowPool_Avail(Disk());
}

int GrowPool::Disk() {
    int drive = tempdir_drive(_tempdir, _tempdirlen);
    return drive ? drive : GrowPool_CurrentDisk();
}

const char* GrowPool::Name() {
    return "GROW";
}

char GrowPool::Type() {
    return 'g';
}

int GrowPool::Alloc(POOLBUF& mb) {
    if (Pool::Alloc(mb) != 0 || dh == nullptr)
        return -1;
    mb.pool = this;
    // A size above LARGEST would turn negative in the cast, so it never reaches the heap. The heap
    // answers 0 when it has no block, which becomes -1 here, the pools' mark for an empty handle.
    mb.pid = mb.size > LARGEST ? 0 : dh->alloc(int32_t(mb.size));
    if (mb.pid == 0) {
        mb.pid = -1;
        Remember(true);
        return -1;
    }
    DUPSCAN_ASSERT(dh->heapcheck() > 0, "GROWPOOL");
    // Writing the last byte, offset 99 of a 100-byte block, makes a lack of disk space show now
    // and not at some later Write. It needs mb.pid already set, as Check refuses -1.
    unsigned char touch = 0;
    if (Write(&touch, mb.size - 1, 1, mb) != 0) {
        mb.pid = -1;
        Remember(true);
        return -1;
    }
    _poolerr = POOLERR_NONE;
    _sum += mb.size;
    ++_buffers;
    return 0;
}

int GrowPool::Free(POOLBUF& mb) {
    if (mb.pid == -1 || dh == nullptr)
        return -1;
    dh->free(mb.pid);
    DUPSCAN_ASSERT(dh->heapcheck() > 0, "GROWPOOL");
    _poolerr = POOLERR_NONE;
    // The length comes from the handle, so mb.size must still be what it was at Alloc or the sum
    // drifts.
    _sum -= mb.size;
    --_buffers;
    mb.pid = -1;
    return 0;
}

// The common checks of Read and Write: 0, or -1 with the error byte set.
int GrowPool::Check(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (buf == nullptr || dh == nullptr) {
        _poolerr = POOLERR_NOBUFFER;
        return -1;
    }
    if (mb.pid == -1) {
        _poolerr = POOLERR_NOBLOCK;
        return -1;
    }
    if (!InBlock(start, len, mb.size)) {
        _poolerr = POOLERR_RANGE;
        return -1;
    }
    return 0;
}

// Moves len bytes between buf and the block, at most CHUNK per heap call.
int GrowPool::Transfer(bool out, POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (Check(buf, start, len, mb) != 0)
        return -1;
    // The heap takes a 16-bit count, so longer copies are split: 100000 bytes go as 65535 and then
    // 34465. If a later piece fails, the earlier ones have already been copied.
    for (unsigned done = 0; done < len; done += CHUNK) {
        uint16_t n = uint16_t(Minimum(CHUNK, len - done));
        coreptr at = coreptr(mb.pid + start + done);
        if ((out ? dh->write(at, buf + done, n) : dh->read(at, buf + done, n)) == 0) {
            _poolerr = out ? POOLERR_WRITE : POOLERR_READ;
            return -1;
        }
    }
    return 0;
}

int GrowPool::Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    return Transfer(false, buf, start, len, mb);
}

int GrowPool::Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    return Transfer(true, buf, start, len, mb);
}

POOLSIZE GrowPool::Avail() {
    return Minimum(FreeSpace(), MaxSum());
}
