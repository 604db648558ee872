// Far pointers (segment:offset) and the segment table behind them.
//
// A far pointer is a 32-bit value with the segment in the high word and the
// offset in the low word, as it sits in memory on an x86 in real mode. The
// host has a flat 64-bit address space, so every segment number is a
// descriptor of this table: a plain segment has one host base address and
// an offset is added to it; a banked segment (the expanded-memory page frame)
// has four 16 KB banks whose host bases can be switched one by one, the way
// an EMS board switches its mapping registers.
//
// Segment 0 holds the interrupt-vector table (intvec.h). Any host address
// gets a far form through host_farptr: the address is split into a 64 KB
// window, which is given a segment of its own the first time it is seen, and
// the offset inside the window. A far pointer whose segment is not mapped
// translates to null, and so does one taken when all segments are used.
//
// Not thread-safe: the machine it models has one processor and one program.
#pragma once

#include <cstdint>

namespace dos {

using farptr = uint32_t; // segment in the high word, offset in the low word

constexpr farptr MK_FP(uint16_t seg, uint16_t off) {
    return (uint32_t(seg) << 16) | off;
}
constexpr uint16_t FP_SEG(farptr p) {
    return uint16_t(p >> 16);
}
constexpr uint16_t FP_OFF(farptr p) {
    return uint16_t(p & 0xFFFF);
}

constexpr uint16_t bank_size = 16384; // bytes of one bank of a banked segment
constexpr int bank_count = 4;         // banks of a banked segment

// The host address of a far pointer; null when its segment is not mapped.
// Inside a banked segment the address is valid up to the end of its bank.
uint8_t* farptr_host(farptr p);

// The far form of a host address: 0:0 for null, else a window segment and
// the offset inside the window. When no segment is left the result has
// segment 0xFFFF, which is never mapped, so it translates to null.
farptr host_farptr(const void* p);

// Gives a fresh segment whose offset 0 is `base`; 0 when none is left.
uint16_t segment_map(uint8_t* base);

// Gives a fresh banked segment with every bank at `base`; 0 when none is left.
uint16_t segment_map_banked(uint8_t* base);

// Points bank `bank` (0 to 3) of a banked segment at `base`.
void segment_set_bank(uint16_t seg, int bank, uint8_t* base);

// Maps the fixed segment `seg` (used for the vector table at segment 0).
void segment_map_at(uint16_t seg, uint8_t* base);

// Releases a segment given by segment_map or segment_map_banked.
void segment_unmap(uint16_t seg);

} // namespace dos
