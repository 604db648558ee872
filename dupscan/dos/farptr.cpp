// The segment table: plain, banked and window segments, and the translation
// of far pointers to host addresses and back.
#include "dupscan/dos/farptr.h"

#include <array>
#include <unordered_map>

namespace dos {
namespace {

struct segdesc {
    bool banked = false;                     // offsets select one of four banks
    std::array<uint8_t*, bank_count> base{}; // base of the segment, or of each bank
};

constexpr uint16_t first_free = 0x0100; // segments below are left to fixed maps
constexpr uint16_t never_mapped = 0xFFFF;

struct segtable {
    std::unordered_map<uint16_t, segdesc> segs;
    std::unordered_map<uintptr_t, uint16_t> windows; // 64 KB window -> its segment
    uint16_t next = first_free;                      // where the search for a free one starts
};

segtable& table() {
    static segtable t;
    return t;
}

uint16_t find_free() {
    segtable& t = table();
    for (uint32_t tries = 0; tries < 0x10000; ++tries) {
        uint16_t s = t.next;
        t.next = t.next + 1 >= never_mapped ? first_free : uint16_t(t.next + 1);
        if (s >= first_free && s != never_mapped && !t.segs.count(s))
            return s;
    }
    return 0;
}

} // namespace

uint8_t* farptr_host(farptr p) {
    segtable& t = table();
    auto it = t.segs.find(FP_SEG(p));
    if (it == t.segs.end())
        return nullptr;
    const segdesc& d = it->second;
    uint16_t off = FP_OFF(p);
    if (!d.banked)
        return d.base[0] + off;
    return d.base[off / bank_size] + off % bank_size;
}

farptr host_farptr(const void* p) {
    if (p == nullptr)
        return 0;
    segtable& t = table();
    uintptr_t addr = reinterpret_cast<uintptr_t>(p);
    uintptr_t window = addr >> 16;
    auto it = t.windows.find(window);
    uint16_t seg;
    if (it != t.windows.end()) {
        seg = it->second;
    } else {
        seg = find_free();
        if (seg == 0)
            return MK_FP(never_mapped, uint16_t(addr));
        segdesc d;
        d.base[0] = reinterpret_cast<uint8_t*>(window << 16);
        t.segs[seg] = d;
        t.windows[window] = seg;
    }
    return MK_FP(seg, uint16_t(addr & 0xFFFF));
}

uint16_t segment_map(uint8_t* base) {
    uint16_t seg = find_free();
    if (seg != 0)
        segment_map_at(seg, base);
    return seg;
}

uint16_t segment_map_banked(uint8_t* base) {
    uint16_t seg = find_free();
    if (seg == 0)
        return 0;
    segdesc d;
    d.banked = true;
    d.base.fill(base);
    table().segs[seg] = d;
    return seg;
}

void segment_set_bank(uint16_t seg, int bank, uint8_t* base) {
    auto it = table().segs.find(seg);
    if (it != table().segs.end() && it->second.banked && bank >= 0 && bank < bank_count)
        it->second.base[bank] = base;
}

void segment_map_at(uint16_t seg, uint8_t* base) {
    segdesc d;
    d.base[0] = base;
    table().segs[seg] = d;
}

void segment_unmap(uint16_t seg) {
    table().segs.erase(seg);
}

} // namespace dos
