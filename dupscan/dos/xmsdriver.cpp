// The emulated extended-memory driver: blocks, handles and the move.
#include "dupscan/dos/xmsdriver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dupscan/dos/xmscodes.h"

namespace dos {
namespace {

constexpr uint16_t mux_offset = 0x00;   // the 2Fh handler in the driver's segment
constexpr uint16_t entry_offset = 0x10; // the far-call entry point
constexpr uint16_t code_bytes = 0x20;
constexpr uint16_t driver_revision = 0x0001; // BX of function 00h

// Assembled byte by byte, so the record may lie at any address and the result does not depend on
// the host's byte order.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

xmsdriver::xmsdriver(uint32_t kb) : _code(new uint8_t[code_bytes]()) {
    // The limit is applied before narrowing: 65536 KB cast directly to 16 bits would become 0,
    // here it becomes 65535.
    _total = uint16_t(std::min<uint32_t>(kb, 0xFFFF));
    _free = _total;
    _seg = segment_map(_code.get());
    // The previous handler is read before setvect() replaces it; multiplex() passes foreign calls
    // to it and the destructor puts it back.
    _chain = getvect(multiplex_interrupt);
    code_register(MK_FP(_seg, mux_offset), [this](REGS& r, SREGS& s) { multiplex(r, s); });
    code_register(MK_FP(_seg, entry_offset), [this](REGS& r, SREGS& s) { entry(r, s); });
    setvect(multiplex_interrupt, MK_FP(_seg, mux_offset));
}

xmsdriver::~xmsdriver() {
    // The vector is restored only while it still points here, so a handler hooked in later is not
    // cut out.
    if (getvect(multiplex_interrupt) == MK_FP(_seg, mux_offset))
        setvect(multiplex_interrupt, _chain);
    code_unregister(MK_FP(_seg, mux_offset));
    code_unregister(MK_FP(_seg, entry_offset));
    segment_unmap(_seg);
}

// Handle h lies at index h - 1, which makes 0 never valid; move() relies on this to let handle 0
// mean conventional memory.
bool xmsdriver::valid(uint16_t h) const {
    return h >= 1 && h <= _blocks.size() && _blocks[h - 1].used;
}

// A valid block of 0 KB has no memory and also gives null.
uint8_t* xmsdriver::block(uint16_t h) {
    return valid(h) ? _blocks[h - 1].mem.get() : nullptr;
}

uint32_t xmsdriver::block_size(uint16_t h) const {
    return valid(h) ? uint32_t(_blocks[h - 1].kb) * 1024 : 0;
}

void xmsdriver::multiplex(REGS& r, SREGS& s) {
    if (r.x.ax == XMSMUX_INSTALLED) {
        r.h.al = XMSMUX_PRESENT;
    } else if (r.x.ax == XMSMUX_ENTRY) {
        s.es = _seg;
        r.x.bx = entry_offset;
    } else {
        farcall(_chain, r, s);
    }
}

// Functions that answer with values in AX return directly from their case; the others leave a code
// in error, which the end turns into AX and BL.
void xmsdriver::entry(REGS& r, SREGS& s) {
    uint8_t error = XMSERR_NONE;
    uint16_t h = 0;
    switch (r.h.ah) {
    case XMSFN_VERSION:
        r.x.ax = XMS_VERSION30;
        r.x.bx = driver_revision;
        r.x.dx = 1; // the high memory area exists
        return;
    case XMSFN_REQUESTHMA:
        // The old state decides the answer before the flag is set, so a refused request leaves the
        // area taken.
        error = _hma ? XMSERR_HMAINUSE : XMSERR_NONE;
        _hma = true;
        break;
    case XMSFN_RELEASEHMA:
        error = _hma ? XMSERR_NONE : XMSERR_HMANOTTAKEN;
        _hma = false;
        break;
    case XMSFN_GLOBALENABLE:
        _a20global = true;
        break;
    case XMSFN_GLOBALDISABLE:
        _a20global = false;
        break;
    case XMSFN_LOCALENABLE:
        ++_a20local;
        break;
    case XMSFN_LOCALDISABLE:
        // Surplus disables stop at 0, so the next enable still counts.
        _a20local = std::max(0, _a20local - 1);
        break;
    case XMSFN_QUERYA20:
        // Either source keeps the line on: after a global disable with one local enable left, the
        // answer is still 1.
        r.x.ax = (_a20global || _a20local > 0) ? 1 : 0;
        r.h.bl = 0;
        return;
    case XMSFN_QUERYFREE:
        r.x.ax = _free;
        r.x.dx = _free;
        r.h.bl = _free == 0 ? XMSERR_NOMEMORY : XMSERR_NONE;
        return;
    case XMSFN_ALLOCATE:
        error = allocate(r.x.dx, h);
        if (error == XMSERR_NONE)
            r.x.dx = h;
        break;
    case XMSFN_FREE:
        error = release(r.x.dx);
        break;
    case XMSFN_MOVE:
        error = move(MK_FP(s.ds, r.x.si));
        break;
    default:
        error = XMSERR_NOTIMPLEMENTED;
        break;
    }
    r.x.ax = error == XMSERR_NONE ? 1 : 0;
    r.h.bl = error;
}

uint8_t xmsdriver::allocate(uint16_t kb, uint16_t& h) {
    if (kb > _free)
        return XMSERR_NOMEMORY;
    // The lowest free handle; the table holds only handles taken once.
    auto it = std::find_if(_blocks.begin(), _blocks.end(), [](const xblock& b) { return !b.used; });
    // Freed entries are reused first: with handles 1 to 3 given out and 2 freed, the next call
    // returns 2.
    if (it == _blocks.end()) {
        if (_blocks.size() >= size_t(max_handles))
            return XMSERR_NOHANDLE;
        it = _blocks.emplace(_blocks.end());
    }
    if (kb > 0) {
        // When this fails the entry stays unused and _free unchanged, so a later call can take the
        // same handle.
        it->mem.reset(new (std::nothrow) uint8_t[size_t(kb) * 1024]);
        if (!it->mem)
            return XMSERR_NOMEMORY;
    }
    it->used = true;
    it->kb = kb;
    _free -= kb;
    h = uint16_t(it - _blocks.begin() + 1);
    return XMSERR_NONE;
}

uint8_t xmsdriver::release(uint16_t h) {
    if (!valid(h))
        return XMSERR_BADHANDLE;
    // The size is returned to _free before the entry is reset, which frees the memory and clears
    // kb. The entry itself stays, as erasing it would shift the handles above it.
    _free += _blocks[h - 1].kb;
    _blocks[h - 1] = xblock{};
    return XMSERR_NONE;
}

xmsdriver::endpoint xmsdriver::locate(uint16_t h, uint32_t loc, uint32_t len, bool source) {
    uint8_t bad_handle = source ? XMSERR_BADSRCHANDLE : XMSERR_BADDSTHANDLE;
    uint8_t bad_offset = source ? XMSERR_BADSRCOFFSET : XMSERR_BADDSTOFFSET;
    if (h == 0) {
        uint8_t* at = farptr_host(loc);
        return at ? endpoint{at, XMSERR_NONE} : endpoint{nullptr, bad_offset};
    }
    if (!valid(h))
        return {nullptr, bad_handle};
    uint32_t size = block_size(h);
    if (loc > size)
        return {nullptr, bad_offset};
    // Since loc <= size here, the subtraction cannot wrap, while loc + len could. In a 1024-byte
    // block at loc 1000, 24 bytes pass and 26 fail.
    if (len > size - loc)
        return {nullptr, XMSERR_BADLENGTH};
    return {_blocks[h - 1].mem.get() + loc, XMSERR_NONE};
}

// Record layout: length at 0, source handle at 4 and offset at 6, destination handle at 10 and
// offset at 12. The source is checked first, so its error wins when both ends are bad.
uint8_t xmsdriver::move(farptr record) {
    const uint8_t* m = farptr_host(record);
    if (m == nullptr)
        return XMSERR_BADSRCOFFSET;
    uint32_t len = le32(m);
    if (len % 2 != 0)
        return XMSERR_BADLENGTH;
    endpoint src = locate(le16(m + 4), le32(m + 6), len, true);
    if (src.error)
        return src.error;
    endpoint dst = locate(le16(m + 10), le32(m + 12), len, false);
    if (dst.error)
        return dst.error;
    // With length 0 an end may be the null memory of a 0 KB block, which memmove must not be
    // given.
    if (len > 0)
        std::memmove(dst.at, src.at, len);
    return XMSERR_NONE;
}

} // namespace dos
