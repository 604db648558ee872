// The emulated expanded-memory manager: handles, pages and the banked frame.
#include "dupscan/dos/emm.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dupscan/dos/emscodes.h"

namespace dos {
namespace {

// Answers interrupt 67h by switching on AH; the helpers check their arguments before they touch
// the page counts or the frame, and their status goes back in AH. A handle's pages are one heap
// block, and mapping only points a bank of the frame segment into it. Frame changes go through
// show(), which keeps _frame and the segment table in step, so save and release can rely on _frame
// alone.
constexpr uint16_t header_bytes = 0x40; // device header and entry code
constexpr uint16_t name_offset = 10;    // the device name in the header
constexpr uint16_t entry_offset = 0x20; // where vector 67h points

} // namespace

emm::emm(uint32_t kb) : _header(new uint8_t[header_bytes]()), _unmapped(new uint8_t[page_size]()) {
    // A partial page is dropped, so 100 KB gives 6 pages. The cap comes before the cast, or 65536
    // pages would wrap to 0.
    _total = uint16_t(std::min<uint32_t>(kb / 16, 0xFFFF));
    _free = _total;
    std::memcpy(_header.get() + name_offset, "EMMXXXX0", 8);
    _devseg = segment_map(_header.get());
    _frameseg = segment_map_banked(_unmapped.get());
    // The handler sits at the same far address the vector gets, and it captures this, so the
    // object must stay in place until the destructor unregisters it.
    code_register(MK_FP(_devseg, entry_offset), [this](REGS& r, SREGS& s) { call(r, s); });
    setvect(EMS_INT, MK_FP(_devseg, entry_offset));
}

emm::~emm() {
    // Clears the vector only while it still points here, so a hook set later by other code
    // survives.
    if (getvect(EMS_INT) == MK_FP(_devseg, entry_offset))
        setvect(EMS_INT, 0);
    code_unregister(MK_FP(_devseg, entry_offset));
    segment_unmap(_frameseg);
    segment_unmap(_devseg);
}

uint8_t* emm::page(uint16_t h, uint16_t logical) {
    if (!valid(h) || logical >= _handles[h].pages)
        return nullptr;
    // Pages lie back to back, so logical page 5 starts at byte 81920.
    return _handles[h].mem.get() + uint32_t(logical) * page_size;
}

void emm::call(REGS& r, SREGS& s) {
    uint8_t status = EMSERR_NONE;
    uint16_t h = 0;
    switch (r.h.ah) {
    case EMSFN_STATUS:
        break;
    case EMSFN_FRAME:
        r.x.bx = _frameseg;
        break;
    case EMSFN_PAGECOUNT:
        r.x.bx = _free;
        r.x.dx = _total;
        break;
    case EMSFN_ALLOCATE:
        status = allocate(r.x.bx, h);
        // On failure DX keeps the caller's value.
        if (status == EMSERR_NONE)
            r.x.dx = h;
        break;
    case EMSFN_MAP:
        status = map(r.h.al, r.x.bx, r.x.dx);
        // Failed calls are recorded too; map() takes its arguments by value, so the registers
        // still hold the request.
        if (_trace)
            _trace->push_back({r.x.dx, r.x.bx, r.h.al, status});
        break;
    case EMSFN_RELEASE:
        status = release(r.x.dx);
        break;
    case EMSFN_VERSION:
        r.h.al = EMS_VERSION40;
        break;
    case EMSFN_SAVEMAP:
        status = save(r.x.dx);
        break;
    case EMSFN_RESTOREMAP:
        status = restore(r.x.dx);
        break;
    case EMSFN_HANDLECOUNT:
        r.x.bx = open_handles();
        break;
    case EMSFN_HANDLEPAGES:
        if (valid(r.x.dx))
            r.x.bx = _handles[r.x.dx].pages;
        else
            status = EMSERR_BADHANDLE;
        break;
    case EMSFN_ALLHANDLES:
        all_handles(MK_FP(s.es, r.x.di), r.x.bx);
        break;
    case EMSFN_HANDLEINFO:
        if (r.h.al == EMSSUB_TOTALHANDLES)
            r.x.bx = max_handles;
        else
            status = EMSERR_BADSUB;
        break;
    default:
        status = EMSERR_BADFUNCTION;
        break;
    }
    r.h.ah = status;
}

bool emm::valid(uint16_t h) const {
    // Handle 0 is refused because it marks an unmapped page; the range test guards the array
    // index.
    return h >= 1 && h <= max_handles && _handles[h].open;
}

uint16_t emm::open_handles() const {
    return uint16_t(
        std::count_if(_handles.begin(), _handles.end(), [](const handle& e) { return e.open; }));
}

uint8_t emm::allocate(uint16_t pages, uint16_t& h) {
    if (pages == 0)
        return EMSERR_ZEROPAGES;
    // Must precede the test against _free, which such a request would fail as well.
    if (pages > _total)
        return EMSERR_TOOMANY;
    if (pages > _free)
        return EMSERR_NOTENOUGH;
    // Takes the lowest closed number; with all 255 open, h stops at 256 and the entry is not read.
    for (h = 1; h <= max_handles && _handles[h].open; ++h) {
    }
    if (h > max_handles)
        return EMSERR_NOHANDLE;
    handle& e = _handles[h];
    e.mem.reset(new (std::nothrow) uint8_t[size_t(pages) * page_size]);
    if (!e.mem)
        return EMSERR_NOROOM;
    // Reached only with memory in hand, so a failed allocation leaves the handle closed and _free
    // unchanged.
    e.open = true;
    e.pages = pages;
    e.saved = false;
    _free -= pages;
    return EMSERR_NONE;
}

void emm::show(uint8_t physical, const mapping& m) {
    // Checked again here because a restored mapping may name a handle released since it was saved;
    // that page then shows the blank one.
    bool mapped = valid(m.handle) && m.logical < _handles[m.handle].pages;
    _frame[physical] = mapped ? m : mapping{};
    segment_set_bank(_frameseg, physical, mapped ? page(m.handle, m.logical) : _unmapped.get());
}

uint8_t emm::map(uint8_t physical, uint16_t logical, uint16_t h) {
    if (!valid(h))
        return EMSERR_BADHANDLE;
    if (physical >= bank_count)
        return EMSERR_NOPHYSICAL;
    // Tested before the page range, since FFFFh lies beyond the pages of any handle.
    if (logical == EMS_UNMAP) {
        show(physical, mapping{});
        return EMSERR_NONE;
    }
    if (logical >= _handles[h].pages)
        return EMSERR_NOPAGE;
    show(physical, mapping{h, logical});
    return EMSERR_NONE;
}

uint8_t emm::release(uint16_t h) {
    if (!valid(h))
        return EMSERR_BADHANDLE;
    handle& e = _handles[h];
    if (e.saved)
        return EMSERR_MAPSAVED;
    // Banks must leave this block before the reset below frees it, and _free must take the page
    // count before it is cleared.
    for (uint8_t i = 0; i < bank_count; ++i)
        if (_frame[i].handle == h)
            show(i, mapping{});
    _free += e.pages;
    e = handle{};
    return EMSERR_NONE;
}

uint8_t emm::save(uint16_t h) {
    if (!valid(h))
        return EMSERR_BADHANDLE;
    if (_handles[h].saved)
        return EMSERR_SAVED;
    // Keeps all four physical pages, including those showing other handles' memory.
    _handles[h].context = _frame;
    _handles[h].saved = true;
    return EMSERR_NONE;
}

uint8_t emm::restore(uint16_t h) {
    if (!valid(h))
        return EMSERR_BADHANDLE;
    if (!_handles[h].saved)
        return EMSERR_NOTSAVED;
    for (uint8_t i = 0; i < bank_count; ++i)
        show(i, _handles[h].context[i]);
    _handles[h].saved = false;
    return EMSERR_NONE;
}

void emm::all_handles(farptr list, uint16_t& count) {
    uint8_t* out = farptr_host(list);
    count = 0;
    for (uint16_t h = 1; h <= max_handles; ++h) {
        if (!_handles[h].open)
            continue;
        // With an unmapped list address the handles are still counted. Each entry is two
        // little-endian words: 300 pages are stored as 2Ch, 01h.
        if (out) {
            uint8_t* e = out + 4 * count;
            e[0] = uint8_t(h);
            e[1] = uint8_t(h >> 8);
            e[2] = uint8_t(_handles[h].pages);
            e[3] = uint8_t(_handles[h].pages >> 8);
        }
        ++count;
    }
}

} // namespace dos
