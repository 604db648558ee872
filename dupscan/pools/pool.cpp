// The block-pool base: registry of live pools, admission check, the default
// behaviour of every slot, and Realloc through a small copy buffer.
#include "dupscan/pools/pool.h"

#include "dupscan/dos/farheap.h"

#include <unordered_map>

namespace {

// Live pools by id. Built on first use, so pools constructed before main
// (the program's pool chain) find it, and it outlives them.
struct registry {
    std::unordered_map<uint32_t, Pool*> pools; // live pools by id
    uint32_t lastid = 0;                       // last id handed out
};

registry& pools() {
    static registry r;
    return r;
}

uint32_t enroll(Pool* pool) {
    registry& r = pools();
    do {
        ++r.lastid;
    } while (r.lastid == 0 || r.pools.count(r.lastid) != 0);
    r.pools[r.lastid] = pool;
    return r.lastid;
}

const unsigned COPYBUF = 1024; // Realloc's copy buffer

// The copy buffer comes from the far heap.
POOLPTR takebuffer() {
    return static_cast<POOLPTR>(dos::farmalloc(COPYBUF));
}
void dropbuffer(POOLPTR buf) {
    dos::farfree(buf);
}

} // namespace

poolref::poolref(Pool* pool) : _id(pool ? pool->Id() : 0) {}

Pool* poolref::get() const {
    return Pool::FromId(_id);
}

Pool::Pool() : _poolid(enroll(this)) {}

Pool::~Pool() {
    pools().pools.erase(_poolid);
}

Pool* Pool::FromId(uint32_t id) {
    if (id == 0)
        return nullptr;
    registry& r = pools();
    auto it = r.pools.find(id);
    return it == r.pools.end() ? nullptr : it->second;
}

const char* Pool::Name() {
    return nullptr;
}
char Pool::Type() {
    return 0;
}
int Pool::Error() {
    return _poolerr;
}

int Pool::Alloc(POOLBUF& mb) {
    mb.pid = -1;
    mb.pool = nullptr;
    _poolerr = POOLERR_NONE;
    if (MinSizeofBuf() > mb.size || MaxSizeofBuf() < mb.size ||
        Used() + uint64_t(mb.size) > MaxSum()) {
        _poolerr = POOLERR_REFUSED;
        return -1;
    }
    return 0;
}

// Moves the first copysize bytes of from into to, one buffer at a time.
static int copyblock(POOLBUF& from, POOLBUF& to, POOLSIZE copysize, POOLPTR buf) {
    for (POOLSIZE pos = 0; pos < copysize; pos += COPYBUF) {
        unsigned n = Pool::Minimum(COPYBUF, copysize - pos);
        if (from.pool->Read(buf, pos, n, from) != 0)
            return -1;
        if (to.pool->Write(buf, pos, n, to) != 0)
            return -1;
    }
    return 0;
}

int Pool::Realloc(POOLBUF& mb, POOLSIZE newsize) {
    Pool* owner = mb.pool;
    if (mb.pid == -1 || owner == nullptr) {
        mb.size = newsize;
        return (owner ? owner : this)->Alloc(mb);
    }
    POOLPTR buf = takebuffer();
    if (buf == nullptr)
        return -1;
    if (newsize == mb.size) {
        dropbuffer(buf);
        return 0;
    }
    POOLBUF moved;
    moved.size = newsize;
    if (owner->Alloc(moved) != 0 || copyblock(mb, moved, Minimum(newsize, mb.size), buf) != 0) {
        if (moved.pid != -1)
            moved.pool->Free(moved);
        dropbuffer(buf);
        return -1;
    }
    owner->Free(mb);
    mb = moved;
    dropbuffer(buf);
    return 0;
}

int Pool::Free(POOLBUF&) {
    return -1;
}
int Pool::Read(POOLPTR, POOLSIZE, unsigned, POOLBUF&) {
    return -1;
}
int Pool::Write(POOLPTR, POOLSIZE, unsigned, POOLBUF&) {
    return -1;
}
int Pool::IsMemory() {
    return 0;
}
POOLPTR Pool::Address(POOLBUF&) {
    return nullptr;
}
POOLSIZE Pool::Avail() {
    return 0;
}
POOLSIZE Pool::Total() {
    return Avail() + Used();
}
POOLSIZE Pool::Used() {
    return _sum;
}
POOLSIZE Pool::MaxSum() {
    return _maxsum;
}
POOLSIZE Pool::MaxSizeofBuf() {
    return _maxsize;
}
POOLSIZE Pool::MinSizeofBuf() {
    return _minsize;
}
int Pool::Buffers() {
    return _buffers;
}
