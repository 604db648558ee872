// The extended-memory pool on top of the XMS calls.
#include "dupscan/pools/xmspool.h"

#include "dupscan/dos/xmscodes.h"
#include "dupscan/pools/oddtail.h"
#include "dupscan/pools/xms.h"

namespace {

uint64_t kbof(POOLSIZE size) {
    uint64_t even = uint64_t(size) + (size & 1);
    return even / 1024 + (even % 1024 != 0 ? 1 : 0);
}

// Bytes of the driver's block that holds a block of this pool.
uint64_t extent(const POOLBUF& mb) {
    return kbof(mb.size) * 1024;
}

} // namespace

POOLSIZE XmsPool_Avail() {
    if (XMSInst() != 0)
        return 0;
    return POOLSIZE(XMSAvail()) * 1024;
}

XmsPool::XmsPool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize) {
    _maxsum = maxsum;
    _minsize = minsize;
    _maxsize = maxsize;
    if (XMSInst() != 0) {
        _poolerr = uint8_t(xmserr);
        _maxsize = 0;
        _maxsum = 0;
    }
}

const char* XmsPool::Name() {
    return "XMS";
}
char XmsPool::Type() {
    return 'x';
}

int XmsPool::Alloc(POOLBUF& mb) {
    if (Pool::Alloc(mb) != 0)
        return -1;
    if (XMSInst() != 0) {
        _poolerr = uint8_t(xmserr);
        return -1;
    }
    uint64_t kb = kbof(mb.size);
    if (kb > 0xFFFF) {
        _poolerr = XMSERR_NOMEMORY;
        return -1;
    }
    mb.pid = XMSAlloc(unsigned(kb));
    if (mb.pid == -1) {
        _poolerr = uint8_t(xmserr);
        return -1;
    }
    _sum += mb.size;
    ++_buffers;
    mb.pool = this;
    return 0;
}

int XmsPool::Free(POOLBUF& mb) {
    if (mb.pid == -1 || mb.pool != this)
        return -1;
    XMSFree(unsigned(mb.pid));
    _poolerr = POOLERR_NONE;
    _sum -= mb.size;
    --_buffers;
    mb.pid = -1;
    return 0;
}

int XmsPool::Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (buf == nullptr || mb.pid == -1 || mb.pool != this)
        return -1;
    unsigned alignlen = len & ~1u;
    if (XMSLoad(unsigned(mb.pid), buf, int32_t(start), int32_t(alignlen)) != 0) {
        _poolerr = uint8_t(xmserr);
        return -1;
    }
    if (len & 1)
        return oddtail_read(*this, buf, start, len, mb, extent(mb));
    return 0;
}

int XmsPool::Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    if (buf == nullptr || mb.pid == -1 || mb.pool != this)
        return -1;
    unsigned alignlen = len & ~1u;
    if (XMSSave(unsigned(mb.pid), buf, int32_t(start), int32_t(alignlen)) != 0) {
        _poolerr = uint8_t(xmserr);
        return -1;
    }
    if (len & 1)
        return oddtail_write(*this, buf, start, len, mb, extent(mb));
    return 0;
}

POOLSIZE XmsPool::Avail() {
    return Minimum(XmsPool_Avail(), MaxSum());
}

POOLSIZE XmsPool::Total() {
    return POOLSIZE(XMSTotal()) * 1024;
}
