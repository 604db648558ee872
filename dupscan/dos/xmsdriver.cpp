// The emulated extended-memory driver: blocks, handles and the move.
#include "dupscan/dos/xmsdriver.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dos {
namespace {

constexpr uint16_t mux_offset = 0x00;   // the 2Fh handler in the driver's segment
constexpr uint16_t entry_offset = 0x10; // the far-call entry point
constexpr uint16_t code_bytes = 0x20;
constexpr int mux_vector = 0x2F;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

xmsdriver::xmsdriver(uint32_t kb) : _blocks(max_handles), _code(new uint8_t[code_bytes]()) {
    _total = uint16_t(std::min<uint32_t>(kb, 0xFFFF));
    _free = _total;
    _seg = segment_map(_code.get());
    _chain = getvect(mux_vector);
    code_register(MK_FP(_seg, mux_offset), [this](REGS& r, SREGS& s) { multiplex(r, s); });
    code_register(MK_FP(_seg, entry_offset), [this](REGS& r, SREGS& s) { entry(r, s); });
    setvect(mux_vector, MK_FP(_seg, mux_offset));
}

xmsdriver::~xmsdriver() {
    if (getvect(mux_vector) == MK_FP(_seg, mux_offset))
        setvect(mux_vector, _chain);
    code_unregister(MK_FP(_seg, mux_offset));
    code_unregister(MK_FP(_seg, entry_offset));
    segment_unmap(_seg);
}

bool xmsdriver::valid(uint16_t h) const {
    return h >= 1 && h <= max_handles && _blocks[h - 1].used;
}

uint8_t* xmsdriver::block(uint16_t h) {
    return valid(h) ? _blocks[h - 1].mem.get() : nullptr;
}

uint32_t xmsdriver::block_size(uint16_t h) const {
    return valid(h) ? uint32_t(_blocks[h - 1].kb) * 1024 : 0;
}

void xmsdriver::multiplex(REGS& r, SREGS& s) {
    if (r.x.ax == 0x4300) {
        r.h.al = 0x80;
    } else if (r.x.ax == 0x4310) {
        s.es = _seg;
        r.x.bx = entry_offset;
    } else {
        farcall(_chain, r, s);
    }
}

void xmsdriver::entry(REGS& r, SREGS& s) {
    uint8_t error = 0;
    uint16_t h = 0;
    switch (r.h.ah) {
    case 0x00:
        r.x.ax = 0x0300;
        r.x.bx = 0x0001;
        r.x.dx = 1;
        return;
    case 0x01:
        error = _hma ? 0x91 : 0;
        _hma = true;
        break;
    case 0x02:
        error = _hma ? 0 : 0x93;
        _hma = false;
        break;
    case 0x03:
        _a20global = true;
        break;
    case 0x04:
        _a20global = false;
        break;
    case 0x05:
        ++_a20local;
        break;
    case 0x06:
        _a20local = std::max(0, _a20local - 1);
        break;
    case 0x07:
        r.x.ax = (_a20global || _a20local > 0) ? 1 : 0;
        r.h.bl = 0;
        return;
    case 0x08:
        r.x.ax = _free;
        r.x.dx = _free;
        r.h.bl = _free == 0 ? 0xA0 : 0;
        return;
    case 0x09:
        error = allocate(r.x.dx, h);
        if (error == 0)
            r.x.dx = h;
        break;
    case 0x0A:
        error = release(r.x.dx);
        break;
    case 0x0B:
        error = move(MK_FP(s.ds, r.x.si));
        break;
    default:
        error = 0x80;
        break;
    }
    r.x.ax = error == 0 ? 1 : 0;
    r.h.bl = error;
}

uint8_t xmsdriver::allocate(uint16_t kb, uint16_t& h) {
    if (kb > _free)
        return 0xA0;
    auto it = std::find_if(_blocks.begin(), _blocks.end(), [](const xblock& b) { return !b.used; });
    if (it == _blocks.end())
        return 0xA1;
    if (kb > 0) {
        it->mem.reset(new (std::nothrow) uint8_t[size_t(kb) * 1024]);
        if (!it->mem)
            return 0xA0;
    }
    it->used = true;
    it->kb = kb;
    _free -= kb;
    h = uint16_t(it - _blocks.begin() + 1);
    return 0;
}

uint8_t xmsdriver::release(uint16_t h) {
    if (!valid(h))
        return 0xA2;
    _free += _blocks[h - 1].kb;
    _blocks[h - 1] = xblock{};
    return 0;
}

xmsdriver::endpoint xmsdriver::locate(uint16_t h, uint32_t loc, uint32_t len, bool source) {
    uint8_t bad_handle = source ? 0xA3 : 0xA5;
    uint8_t bad_offset = source ? 0xA4 : 0xA6;
    if (h == 0) {
        uint8_t* at = farptr_host(loc);
        return at ? endpoint{at, 0} : endpoint{nullptr, bad_offset};
    }
    if (!valid(h))
        return {nullptr, bad_handle};
    uint32_t size = block_size(h);
    if (loc > size)
        return {nullptr, bad_offset};
    if (len > size - loc)
        return {nullptr, 0xA7};
    return {_blocks[h - 1].mem.get() + loc, 0};
}

uint8_t xmsdriver::move(farptr record) {
    const uint8_t* m = farptr_host(record);
    if (m == nullptr)
        return 0xA4;
    uint32_t len = le32(m);
    if (len % 2 != 0)
        return 0xA7;
    endpoint src = locate(le16(m + 4), le32(m + 6), len, true);
    if (src.error)
        return src.error;
    endpoint dst = locate(le16(m + 10), le32(m + 12), len, false);
    if (dst.error)
        return dst.error;
    if (len > 0)
        std::memmove(dst.at, src.at, len);
    return 0;
}

} // namespace dos
