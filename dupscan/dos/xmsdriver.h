// The emulated extended-memory driver (XMS 3.0 functions 00h to 0Bh).
//
// It hooks the multiplex interrupt 2Fh: AX = 4300h returns AL = 80h, AX =
// 4310h returns the entry point in ES:BX; other calls go on to the previous
// handler. The entry is reached with a far call, the function in AH. Memory
// is counted in kilobytes (at most 65535, what function 08h can report) and
// granted under handles 1 to 4096, each block one allocation of the host
// heap, so the largest free block is all the free memory.
//
// Functions: 00h version (3.00, HMA present), 01h/02h request and release
// the high memory area, 03h-07h the A20 line, 08h free memory (AX largest
// block, DX total, KB), 09h allocate (DX KB; 0 KB is a valid empty block),
// 0Ah free, 0Bh move (DS:SI at a 16-byte move record; handle 0 addresses
// conventional memory by segment:offset). Results: AX = 1 success, AX = 0
// failure with the code in BL: 80h function not implemented, 91h HMA in
// use, 93h HMA not allocated, A0h no free memory, A1h no free handle, A2h
// invalid handle, A3h/A5h invalid source/destination handle, A4h/A6h
// invalid source/destination offset, A7h invalid length (an odd length, or
// one running past a block's end). Overlapping moves are done as if through
// a buffer, so A8h and the parity error A9h never occur.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dupscan/dos/intvec.h"

namespace dos {

class xmsdriver {
public:
    static constexpr int max_handles = 4096;

    // A driver with `kb` kilobytes (at most 65535). It takes its segment
    // and hooks interrupt 2Fh at once.
    explicit xmsdriver(uint32_t kb);
    ~xmsdriver();
    xmsdriver(const xmsdriver&) = delete;
    xmsdriver& operator=(const xmsdriver&) = delete;

    // The host memory and length of an allocated block; null for others.
    uint8_t* block(uint16_t handle);
    uint32_t block_size(uint16_t handle) const;

private:
    struct xblock {
        bool used = false;
        uint16_t kb = 0;
        std::unique_ptr<uint8_t[]> mem; // kb * 1024 bytes
    };
    struct endpoint {
        uint8_t* at = nullptr; // host address of the first byte
        uint8_t error = 0;     // why it cannot be used, 0 when it can
    };

    void multiplex(REGS& r, SREGS& s);
    void entry(REGS& r, SREGS& s);
    uint8_t allocate(uint16_t kb, uint16_t& h);
    uint8_t release(uint16_t h);
    uint8_t move(farptr record);
    endpoint locate(uint16_t h, uint32_t loc, uint32_t len, bool source);
    bool valid(uint16_t h) const;

    uint16_t _total = 0;              // KB of the machine
    uint16_t _free = 0;               // KB in no block
    std::vector<xblock> _blocks;      // index = handle - 1; grows to max_handles as taken
    bool _hma = false;                // the high memory area is taken
    int _a20local = 0;                // local enable count of A20
    bool _a20global = false;          // A20 enabled globally
    std::unique_ptr<uint8_t[]> _code; // the driver's segment
    uint16_t _seg = 0;                // its segment number
    farptr _chain = 0;                // previous handler of 2Fh
};

} // namespace dos
