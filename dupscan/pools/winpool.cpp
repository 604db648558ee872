// The window pool: one block, the window itself.
#include "dupscan/pools/winpool.h"

#include <cstring>

#include "dupscan/dos/farheap.h"
#include "dupscan/dos/farptr.h"

namespace {
// Lends out a single memory window as the pool's one block. The constructor adopts or allocates
// the window and records its length as both limits, so the base admission check bounds each
// request. Alloc and Free switch between busy and idle by the block count, and Read and Write go
// through span, which turns a checked handle and range into an address.
const POOLSIZE WINDOWMAX = 65532; // one far-heap block within a segment
}

POOLSIZE WinPool_Avail() {
    return Pool::Minimum(dos::farcoreleft(), WINDOWMAX);
}

WinPool::WinPool(POOLPTR winbuf, POOLSIZE size, int freeable, POOLSIZE minsize)
    : _winbuf(winbuf), _isfreeable(int16_t(freeable != 0)) {
    POOLSIZE length = Minimum(size, WINDOWMAX);
    if (_winbuf == nullptr) {
        _winbuf = static_cast<POOLPTR>(dos::farmalloc(length));
        _isfreeable = 1;
        // With no memory the length becomes 0, so the limits below admit no block of real size.
        if (_winbuf == nullptr)
            length = 0;
    }
    _maxsize = _maxsum = length;
    _minsize = minsize;
}

WinPool::~WinPool() {
    if (_winbuf != nullptr && _isfreeable)
        dos::farfree(_winbuf);
}

const char* WinPool::Name() {
    return "WIN";
}
char WinPool::Type() {
    return 'w';
}
int WinPool::IsMemory() {
    return 1;
}

POOLID WinPool::windowid() const {
    return POOLID(dos::host_farptr(_winbuf));
}

int WinPool::Alloc(POOLBUF& mb) {
    if (Buffers() != 0) {
        mb.pid = -1;
        return -1;
    }
    if (Pool::Alloc(mb) != 0)
        return -1;
    // Reached without a window only by a request for 0 bytes when minsize is 0; larger ones
    // already failed admission.
    if (_winbuf == nullptr) {
        _poolerr = POOLERR_NOROOM;
        return -1;
    }
    _sum += mb.size;
    ++_buffers;
    // Set after admission, because Pool::Alloc clears the handle's pool and pid.
    mb.pool = this;
    mb.pid = windowid();
    return 0;
}

int WinPool::Free(POOLBUF& mb) {
    if (Buffers() == 0 || mb.pool != this || mb.pid != windowid())
        return -1;
    _poolerr = POOLERR_NONE;
    _sum -= mb.size;
    --_buffers;
    mb.pid = -1;
    return 0;
}

POOLPTR WinPool::span(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    // mb.size sits in the caller's handle and may have been altered, so the range is also checked
    // against the window length itself.
    if (buf == nullptr || Buffers() == 0 || mb.pool != this || mb.pid != windowid() ||
        !InBlock(start, len, mb.size) || !InBlock(start, len, _maxsize))
        return nullptr;
    return _winbuf + start;
}

int WinPool::Read(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    POOLPTR at = span(buf, start, len, mb);
    if (at == nullptr)
        return -1;
    std::memcpy(buf, at, len);
    return 0;
}

int WinPool::Write(POOLPTR buf, POOLSIZE start, unsigned len, POOLBUF& mb) {
    POOLPTR at = span(buf, start, len, mb);
    if (at == nullptr)
        return -1;
    std::memcpy(at, buf, len);
    return 0;
}

POOLPTR WinPool::Address(POOLBUF& mb) {
    return mb.pool == this && mb.pid == windowid() && mb.pid != -1 ? _winbuf : nullptr;
}

POOLSIZE WinPool::Avail() {
    return Buffers() != 0 ? 0 : Total();
}

POOLSIZE WinPool::Total() {
    return MaxSum();
}
