// The emulated expanded-memory manager (LIM EMS 4.0), reached through
// interrupt 67h.
//
// Its device header sits at offset 0 of a segment of its own with the name
// "EMMXXXX0" at offset 10, and vector 67h points into that segment, so a
// program detects it the standard way. Memory is counted in 16 KB pages and
// granted under handles 1 to 255, each handle's pages one block of the host
// heap. The page frame is a banked segment of four 16 KB physical pages:
// mapping a logical page points that bank at the page's memory, so nothing
// is copied and two physical pages showing one logical page see the same
// bytes.
//
// Functions (AH): 40h status, 41h frame segment, 42h page counts, 43h
// allocate, 44h map/unmap, 45h release, 46h version (4.0), 47h/48h save and
// restore the mapping, 4Bh open handles, 4Ch pages of a handle, 4Dh pages of
// every handle, 5402h number of handles. Status in AH: 00h success, 83h
// invalid handle, 84h unknown function, 85h no free handle, 86h a saved
// mapping still held, 87h more pages than exist, 88h more pages than are
// free, 89h zero pages asked, 8Ah logical page beyond the handle, 8Bh
// physical page beyond 3, 8Dh mapping already saved, 8Eh no saved mapping,
// 8Fh unknown subfunction, 80h the host heap had no room.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dupscan/dos/intvec.h"

namespace dos {

class emm {
public:
    static constexpr int max_handles = 255;
    static constexpr uint16_t page_size = 16384;

    // A manager with `kb` kilobytes (whole pages only, at most 65535 pages).
    // It takes its segments and hooks vector 67h at once.
    explicit emm(uint32_t kb);
    ~emm();
    emm(const emm&) = delete;
    emm& operator=(const emm&) = delete;

    // One function 44h call, as a test sees it.
    struct mapcall {
        uint16_t handle;  // DX
        uint16_t logical; // BX
        uint8_t physical; // AL
        uint8_t status;   // AH on return
    };
    // Records every function 44h call in `sink` (null stops recording).
    void trace_maps(std::vector<mapcall>* sink) { _trace = sink; }

    // The host memory of a logical page of an open handle, or null.
    uint8_t* page(uint16_t handle, uint16_t logical);

private:
    struct mapping {
        uint16_t handle = 0; // 0 = physical page unmapped
        uint16_t logical = 0;
    };
    struct handle {
        bool open = false;
        uint16_t pages = 0;
        std::unique_ptr<uint8_t[]> mem; // pages * 16 KB
        bool saved = false;             // a mapping is held for 48h
        std::array<mapping, 4> context; // the saved mapping
    };

    void call(REGS& r, SREGS& s);
    uint8_t allocate(uint16_t pages, uint16_t& h);
    uint8_t map(uint8_t physical, uint16_t logical, uint16_t h);
    uint8_t release(uint16_t h);
    uint8_t save(uint16_t h);
    uint8_t restore(uint16_t h);
    void all_handles(farptr list, uint16_t& count);
    uint16_t open_handles() const;
    bool valid(uint16_t h) const;
    void show(uint8_t physical, const mapping& m);

    uint16_t _total = 0;                            // pages of the machine
    uint16_t _free = 0;                             // pages under no handle
    std::array<handle, max_handles + 1> _handles{}; // index = handle number, 0 unused
    std::array<mapping, 4> _frame{};                // what each physical page shows
    std::unique_ptr<uint8_t[]> _header;             // device header segment
    std::unique_ptr<uint8_t[]> _unmapped;           // what an unmapped page shows
    uint16_t _devseg = 0;                           // segment of the header
    uint16_t _frameseg = 0;                         // segment of the page frame
    std::vector<mapcall>* _trace = nullptr;
};

} // namespace dos
