// The interrupt-vector table, software interrupts and far calls.
//
// The table is the real-mode one: 256 far pointers of 4 bytes (offset, then
// segment) at 0000:0000. A handler is host code registered at a far code
// address; `int86x` reads the vector and runs the code registered there,
// `farcall` runs the code at a far address (how a program calls the entry
// point of an XMS driver). A vector or address with no code behind it acts
// as a bare IRET or RETF: the registers come back as they went in.
//
// Interrupt 21h answers the two vector services of DOS, 25h (set vector,
// AL = number, DS:DX = handler) and 35h (get vector, ES:BX = handler); any
// other function comes back with the carry flag set and AX = 1. Interrupt
// 2Fh answers nothing until a driver hooks it. The memory managers that the
// environment asks for are installed the first time any of this is used
// (memmgr.h).
//
// The file services of DOS are not reached through here; see dos.h.
#pragma once

#include <cstdint>
#include <functional>

#include "dupscan/dos/farptr.h"

namespace dos {

struct WORDREGS {
    uint16_t ax, bx, cx, dx; // general registers
    uint16_t si, di;         // index registers
    uint16_t cflag;          // carry flag on return (1 = set)
    uint16_t flags;          // the whole flags word on return
};

struct BYTEREGS {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh; // halves of AX to DX, little-endian
};

union REGS {
    WORDREGS x;
    BYTEREGS h;
};

struct SREGS {
    uint16_t es, cs, ss, ds; // segment registers
};

constexpr int dos_interrupt = 0x21;       // the DOS services
constexpr int multiplex_interrupt = 0x2F; // where drivers answer "are you there"
constexpr uint8_t dos_setvect = 0x25;     // AH of 21h: set vector AL to DS:DX
constexpr uint8_t dos_getvect = 0x35;     // AH of 21h: vector AL in ES:BX

// Host code behind a far address: it takes the registers and changes them.
using farcode = std::function<void(REGS& r, SREGS& s)>;

// Registers `code` at the far address `at`, replacing any code there.
void code_register(farptr at, farcode code);
void code_unregister(farptr at);

farptr getvect(int intno);
void setvect(int intno, farptr handler);

// Runs interrupt `intno` with the registers of `in` and leaves them in
// `out`; returns AX on return. `int86` passes DS and ES as 0.
int int86x(int intno, const REGS* in, REGS* out, SREGS* segs);
int int86(int intno, const REGS* in, REGS* out);

// Far call to `entry`; returns false when no code is registered there.
bool farcall(farptr entry, REGS& r, SREGS& s);

// Puts the table back as the machine starts before any driver loads: DOS at
// 21h, an empty 2Fh, every other vector 0:0, and no other code registered.
// memory_managers_install (memmgr.h) calls it before it loads the drivers.
void vectors_reset();

} // namespace dos
