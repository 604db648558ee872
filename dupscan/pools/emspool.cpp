// The expanded-memory pool on top of the EMS calls.
#include "dupscan/pools/emspool.h"

#include "dupscan/dos/emscodes.h"
#include "dupscan/pools/ems.h"
#include "dupscan/pools/oddtail.h"

namespace {

uint32_t pagesof(POOLSIZE size) {
    return size / EMSPAGESIZE + (size % EMSPAGESIZE != 0 ? 1 : 0);
}

// Bytes of the pages a block of this pool holds.
uint64_t extent(const POOLBUF& mb) {
    return uint64_t(pagesof(mb.size)) * EMSPAGESIZE;
}

} // namespace

POOLSIZE EmsPool_Avail() {
    if (EMSInst() != 0)
        return 0;
    return POOLSIZE(EMSAvail()) * EMSPAGESIZE;
}

EmsPool::EmsPool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize) {
    _maxsum = maxsum;
    _minsize = minsize;
    _maxsize = maxsize;
    if (EMSInst() != 0) {
        _poolerr = uint8_t(emserr);
        _maxsize = 0;
        _maxsum = 0;
    }
}

const char* EmsPool::Name() {
    return "EMS";
}
char EmsPool::Type() {
    return 'e';
}

int EmsPool::Alloc(POOLBUF& mb) {
    if (Pool::Alloc(mb) != 0)
        return -1;
    if (EMSInst() != 0) {
        _poolerr = uint8_t(emserr);
        return -1;
    }
    uint32_t pages = pagesof(mb.size);
    if (pages > 0xFFFF) {
        _poolerr = EMSERR_TOOMANY;
        return -1;
    }
    mb.pid = EMSAlloc(int(pages));
    if (mb.pid == -1) {
        _poolerr = uint8_t(emserr);
        return -1;
    }
    _sum += mb.size;
    ++_buffers;
    mb.pool = this;
    return 0;
}

int EmsPool::Free(POOLBUF& mb) {
    if (mb.pid == -1 || mb.pool != this)
        return -1;
    EMSFree(mb.pid);
    _poolerr = POOLERR_NONE;
    _sum -= mb.size;
    --_buffers;
    mb.pid = -1;
    return 0;
}

int EmsPool::Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (buf == nullptr || mb.pid == -1 || mb.pool != this)
        return -1;
    unsigned alignlen = len & ~1u;
    if (EMSLoad(mb.pid, buf, int32_t(start), alignlen) != 0) {
        _poolerr = uint8_t(emserr);
        return -1;
    }
    if (len & 1)
        return oddtail_read(*this, buf, start, len, mb, extent(mb));
    return 0;
}

int EmsPool::Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (buf == nullptr || mb.pid == -1 || mb.pool != this)
        return -1;
    unsigned alignlen = len & ~1u;
    if (EMSSave(mb.pid, buf, int32_t(start), alignlen) != 0) {
        _poolerr = uint8_t(emserr);
        return -1;
    }
    if (len & 1)
        return oddtail_write(*this, buf, start, len, mb, extent(mb));
    return 0;
}

POOLSIZE EmsPool::Avail() {
    return Minimum(EmsPool_Avail(), MaxSum());
}

POOLSIZE EmsPool::Total() {
    return POOLSIZE(EMSTotal()) * EMSPAGESIZE;
}
