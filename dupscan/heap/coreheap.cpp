// The block heap: allocation, release, resizing and the consistency walk,
// all expressed through the virtual store and header operations.
#include "dupscan/heap/coreheap.h"

#include "dupscan/dos/farheap.h"
#include "dupscan/heap/assertion.h"

#include <algorithm>

namespace {

const int32_t MOVEBUF = 1024; // MoveBlock's buffer
const int32_t SMALLBUF = 16;  // its fallback when 1024 bytes cannot be had
const int32_t CLEARBUF = 512; // clear's buffer

const int32_t USED = 1; // bit 0 of bsize: the block is in use

// Length of a block with the used bit cleared.
inline int32_t length(int32_t word) {
    return word & ~USED;
}

} // namespace

coreheap::coreheap() : brklvl(0), first(0), last(0), rover(0), do_clear(-1), error(HEAPERR_NONE) {}

coreheap::~coreheap() = default;

void coreheap::clearoption(int option) {
    do_clear = option == -1 ? -1 : 0;
}

int coreheap::Error() {
    return error;
}

// ---- allocation -------------------------------------------------------

// Block length for a request of size bytes: payload plus used header, made
// even, at least a free header. 0 for a size no block can have.
int32_t coreheap::BlockLength(int32_t size) {
    int64_t n = int64_t(size) + UsedHeaderSize() + 1;
    if (size < 0 || n > INT32_MAX)
        return 0;
    return std::max<int32_t>(length(int32_t(n)), FreeHeaderSize());
}

coreptr coreheap::alloc(int32_t size) {
    if (size <= 0)
        return 0;
    int64_t raw = int64_t(size) + UsedHeaderSize() + 1;
    if (raw > INT32_MAX || TooBig(int32_t(raw)))
        return 0;
    int32_t n = BlockLength(size);
    if (first == 0)
        return CreateHeap(n);
    if (rover == 0)
        return ExtendHeap(n);
    coreptr p = rover;
    while (bsize(p) < n) {
        p = next_free(p);
        if (p == rover)
            return ExtendHeap(n);
    }
    if (bsize(p) >= n + FreeHeaderSize())
        return AllocatePartialBlock(n, p);
    return HandOutBlock(p);
}

// Hands out the whole free block p, with its full length.
coreptr coreheap::HandOutBlock(coreptr p) {
    PullFreeBlock(p);
    ClearPayload(p);
    MarkBlockUsed(p);
    return p + UsedHeaderSize();
}

// Zeroes the payload of block p (its length word must not carry the used
// bit yet) when clearing is on.
void coreheap::ClearPayload(coreptr p) {
    if (do_clear != -1)
        clear(p + UsedHeaderSize(), 0, length(bsize(p)) - UsedHeaderSize());
}

coreptr coreheap::CreateHeap(int32_t n) {
    brklvl = write(0, reinterpret_cast<const unsigned char*>(IDENT), IDENTLEN);
    if (sbrk(0) & 1)
        sbrk(1);
    coreptr p = sbrk(n);
    if (p == -1)
        return 0;
    first = last = p;
    set_bsize(p, n);
    ClearPayload(p);
    MarkBlockUsed(p);
    return p + UsedHeaderSize();
}

coreptr coreheap::ExtendHeap(int32_t n) {
    coreptr p = sbrk(n);
    if (p == -1)
        return 0;
    set_prev_real(p, last);
    last = p;
    set_bsize(p, n);
    ClearPayload(p);
    MarkBlockUsed(p);
    return p + UsedHeaderSize();
}

// Cuts the new block from the high end of free block p, so p keeps its
// address, its list links and the rover.
coreptr coreheap::AllocatePartialBlock(int32_t n, coreptr p) {
    set_bsize(p, bsize(p) - n);
    coreptr q = p + bsize(p);
    set_bsize(q, n);
    ClearPayload(q);
    MarkBlockUsed(q);
    set_prev_real(q, p);
    set_prev_real(q + n, q);
    return q + UsedHeaderSize();
}

// ---- release ----------------------------------------------------------

void coreheap::free(coreptr a) {
    if (a < UsedHeaderSize())
        return;
    coreptr p = a - UsedHeaderSize();
    checkexist(p);
    if (p == last)
        FreeLastBlock(p);
    else
        FreeInnerBlock(p);
}

// The last block goes back to the store, and a free predecessor with it.
void coreheap::FreeLastBlock(coreptr p) {
    if (p == first) {
        first = last = rover = 0;
        brk(p);
        return;
    }
    coreptr q = prev_real(p);
    if (!BlockIsFree(q)) {
        last = q;
        brk(p);
        return;
    }
    if (q == first) {
        first = last = rover = 0;
    } else {
        PullFreeBlock(q);
        last = prev_real(q);
    }
    brk(q);
}

void coreheap::FreeInnerBlock(coreptr p) {
    MarkBlockFree(p);
    coreptr q;
    if (p != first && BlockIsFree(q = prev_real(p))) {
        set_bsize(q, bsize(q) + bsize(p));
        set_prev_real(p + bsize(p), q);
        p = q;
    } else {
        InsertFreeBlock(p);
    }
    coreptr r = p + bsize(p);
    if (BlockIsFree(r))
        JoinFreeBlocks(p, r, bsize(r));
}

void coreheap::JoinFreeBlocks(coreptr p1, coreptr p2, int32_t size2) {
    set_bsize(p1, bsize(p1) + size2);
    set_prev_real(p2 + size2, p1);
    PullFreeBlock(p2);
}

// Unlinks p from the free list; the rover moves on to p's successor.
void coreheap::PullFreeBlock(coreptr p) {
    coreptr next = next_free(p);
    if (next == p) {
        rover = 0;
        return;
    }
    rover = next;
    coreptr prev = prev_free(p);
    set_prev_free(next, prev);
    set_next_free(prev, next);
}

// Links p in right after the rover; the rover stays.
void coreheap::InsertFreeBlock(coreptr p) {
    if (rover == 0) {
        rover = p;
        set_prev_free(p, p);
        set_next_free(p, p);
        return;
    }
    coreptr r = rover;
    coreptr p1 = next_free(r);
    set_next_free(r, p);
    set_prev_free(p1, p);
    set_next_free(p, p1);
    set_prev_free(p, r);
}

// ---- resizing ---------------------------------------------------------

coreptr coreheap::realloc(coreptr p, int32_t newsize) {
    if (newsize == 0) {
        free(p);
        return 0;
    }
    if (p == 0)
        return alloc(newsize);
    coreptr b = p - UsedHeaderSize();
    checkexist(b);
    int32_t oldsize = bsize(b) - 1;
    int32_t n = BlockLength(newsize);
    if (n == 0)
        return 0;
    if (oldsize < n)
        return ExpandBlock(b, oldsize, n);
    if (oldsize > n)
        return ShrinkBlock(b, oldsize, n);
    return p;
}

// Moves the block to a new one of length n; the old block stays when no
// new one can be had.
coreptr coreheap::ExpandBlock(coreptr b, int32_t oldsize, int32_t n) {
    coreptr q = alloc(n - UsedHeaderSize());
    if (q == 0)
        return 0;
    MoveBlock(q, b + UsedHeaderSize(), oldsize - UsedHeaderSize());
    free(b + UsedHeaderSize());
    return q;
}

// Gives the tail beyond length n back: to the store when b is last,
// otherwise as a free block merged with a free successor.
coreptr coreheap::ShrinkBlock(coreptr b, int32_t oldsize, int32_t n) {
    if (n + FreeHeaderSize() > oldsize)
        return 0;
    if (b == last) {
        set_bsize(b, n);
        MarkBlockUsed(b);
        brk(b + n);
    } else {
        coreptr t = b + n;
        set_prev_real(t, b);
        int32_t s = oldsize - n;
        set_bsize(b, bsize(b) - s);
        set_prev_real(t + s, t);
        set_bsize(t, s);
        MarkBlockUsed(t);
        FreeInnerBlock(t);
    }
    return b + UsedHeaderSize();
}

void coreheap::MoveBlock(coreptr dest, coreptr src, int32_t size) {
    int32_t bufsize = MOVEBUF;
    unsigned char* buf = TakeBuffer(bufsize);
    if (buf == nullptr) {
        bufsize = SMALLBUF;
        buf = TakeBuffer(bufsize);
        if (buf == nullptr)
            return;
    }
    bool forwards = src >= dest;
    if (!forwards) {
        src += size;
        dest += size;
    }
    while (size > 0) {
        uint16_t chunk = uint16_t(std::min(size, bufsize));
        coreptr from = forwards ? src : src - chunk;
        coreptr to = forwards ? dest : dest - chunk;
        if (read(from, buf, chunk) == 0 || write(to, buf, chunk) == 0)
            break;
        src = forwards ? src + chunk : from;
        dest = forwards ? dest + chunk : to;
        size -= chunk;
    }
    DropBuffer(buf);
}

// ---- store and header access ------------------------------------------

int coreheap::brk(coreptr addr) {
    if (addr > brklvl)
        return -1;
    brklvl = addr;
    return 0;
}

coreptr coreheap::sbrk(int32_t incr) {
    int64_t end = int64_t(brklvl) + incr;
    if (end < 0 || end > INT32_MAX || TooBig(int32_t(end)))
        return -1;
    coreptr old = brklvl;
    brklvl = coreptr(end);
    return old;
}

coreptr coreheap::read(coreptr, unsigned char*, uint16_t) {
    return 0;
}

coreptr coreheap::write(coreptr, const unsigned char*, uint16_t) {
    return 0;
}

coreptr coreheap::clear(coreptr p, unsigned char c, int32_t length) {
    unsigned char* buf = TakeBuffer(CLEARBUF);
    if (buf == nullptr)
        return 0;
    std::fill(buf, buf + CLEARBUF, c);
    while (length > 0 && p > 0) {
        uint16_t chunk = uint16_t(std::min(length, CLEARBUF));
        p = write(p, buf, chunk);
        length -= chunk;
    }
    DropBuffer(buf);
    return p;
}

unsigned char* coreheap::TakeBuffer(int32_t size) {
    return static_cast<unsigned char*>(dos::farmalloc(uint32_t(size)));
}

void coreheap::DropBuffer(unsigned char* buf) {
    dos::farfree(buf);
}

int32_t coreheap::GetWord(const unsigned char* b) {
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                   uint32_t(b[3]) << 24);
}

void coreheap::PutWord(unsigned char* b, int32_t n) {
    uint32_t u = uint32_t(n);
    b[0] = uint8_t(u);
    b[1] = uint8_t(u >> 8);
    b[2] = uint8_t(u >> 16);
    b[3] = uint8_t(u >> 24);
}

// One header word of the store; 0 when the read fails.
int32_t coreheap::ReadWord(coreptr p) {
    unsigned char b[4] = {0, 0, 0, 0};
    read(p, b, 4);
    return GetWord(b);
}

void coreheap::WriteWord(coreptr p, int32_t n) {
    unsigned char b[4];
    PutWord(b, n);
    write(p, b, 4);
}

int32_t coreheap::bsize(coreptr p) {
    return ReadWord(p);
}
void coreheap::set_bsize(coreptr p, int32_t n) {
    WriteWord(p, n);
}
coreptr coreheap::r_coreptr(coreptr p) {
    return ReadWord(p);
}
void coreheap::set_coreptr(coreptr p, coreptr n) {
    WriteWord(p, n);
}
coreptr coreheap::prev_real(coreptr p) {
    return r_coreptr(p + 4);
}
void coreheap::set_prev_real(coreptr p, coreptr n) {
    set_coreptr(p + 4, n);
}
coreptr coreheap::prev_free(coreptr p) {
    return r_coreptr(p + 8);
}
void coreheap::set_prev_free(coreptr p, coreptr n) {
    set_coreptr(p + 8, n);
}
coreptr coreheap::next_free(coreptr p) {
    return r_coreptr(p + 12);
}
void coreheap::set_next_free(coreptr p, coreptr n) {
    set_coreptr(p + 12, n);
}

void coreheap::MarkBlockFree(coreptr p) {
    set_bsize(p, length(bsize(p)));
}
void coreheap::MarkBlockUsed(coreptr p) {
    set_bsize(p, bsize(p) | USED);
}
int coreheap::BlockIsFree(coreptr p) {
    return (bsize(p) & USED) == 0;
}

// ---- consistency ------------------------------------------------------

// Stops the program unless p is a block of this heap.
void coreheap::checkexist(coreptr p) {
    coreptr walker = first;
    while (walker != p && walker != last && walker < brklvl)
        walker += length(bsize(walker));
    DUPSCAN_ASSERT(p == walker, "COREHEAP");
}

int coreheap::heapcheck() {
    if (first == 0)
        return 1;
    int32_t freesum = 0;
    if (CheckBlocks(freesum) < 0)
        return -1;
    return CheckFreeList(freesum);
}

// Walks the blocks from first to last, checking the tiling and the
// back links, and sums the lengths of the free blocks met.
int coreheap::CheckBlocks(int32_t& freesum) {
    coreptr p = first;
    for (;;) {
        // Wraps instead of overflowing on a damaged length; caught below.
        coreptr next = coreptr(uint32_t(p) + uint32_t(length(bsize(p))));
        if (BlockIsFree(p)) {
            freesum += length(bsize(p));
            if (p == last)
                return 0;
            if (BlockIsFree(next))
                return -1;
        }
        if (p == last)
            return 0;
        if (next <= p || bsize(p) < FreeHeaderSize() || first >= next || last < next ||
            prev_real(next) != p)
            return -1;
        p = next;
    }
}

// Walks the free list once around from the rover: every member must be a
// free block between first and last, and the lengths listed must add up
// to those the block walk found. A list that runs past that sum without
// coming back to the rover is broken.
int coreheap::CheckFreeList(int32_t freesum) {
    int64_t listed = 0;
    if (rover != 0) {
        coreptr p = rover;
        for (;;) {
            int32_t word = bsize(p);
            if ((word & USED) || word < FreeHeaderSize() || p < first || p >= last)
                return -1;
            listed += word;
            if (listed > freesum)
                return -1;
            coreptr next = next_free(p);
            if (next == rover)
                break;
            if (next == p)
                return -1;
            p = next;
        }
    }
    return listed == freesum ? 2 : -1;
}
