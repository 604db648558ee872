// XMS: the calls of the extended-memory driver.
//
// The driver is found through the multiplex interrupt 2Fh (AX = 4300h
// answers AL = 80h when one is installed, AX = 4310h gives its entry point
// in ES:BX) and then reached only by far calls to that entry, the function
// in AH, arguments in BX, DX and DS:SI. It answers AX = 0 for failure with
// the error code in BL. The register values of a call pass through the
// globals xms_ax to xms_dx and xms_si, and a move is described in xmsmove,
// so calls must not overlap. While no driver is known (xms_call_adr null),
// every call but XMSInst returns its failure value at once.
#pragma once

#include <cstdint>

#include "dupscan/dos/farptr.h"

typedef dos::farptr XMSPTR; // far address, segment in the high word

#pragma pack(push, 1)
union XMSLOC {
    int32_t offset; // byte offset inside a handle's block
    XMSPTR adr;     // segment:offset in conventional memory (handle 0)
};

struct XMSADR {
    uint16_t handle; // 0 = conventional memory
    XMSLOC loc;      // where in it
};

// The move record of function 0Bh, little-endian:
//
//   offset  0: length      uint32  bytes to move, even
//   offset  4: src.handle  uint16  0 = conventional memory
//   offset  6: src.loc     uint32  offset in the block, or seg:off with handle 0
//   offset 10: dst.handle  uint16
//   offset 12: dst.loc     uint32
struct XMSTRANSFER {
    uint32_t length; // bytes to move
    XMSADR src;      // where they come from
    XMSADR dst;      // where they go
};
#pragma pack(pop)
static_assert(sizeof(XMSTRANSFER) == 16, "the driver reads 16 bytes at DS:SI");

extern XMSPTR xms_call_adr;                     // entry point of the driver; 0 when none was found
extern uint16_t xms_ax, xms_bx, xms_cx, xms_dx; // registers of a driver call
extern uint16_t xms_si;                         // offset of xmsmove, passed in SI
extern XMSTRANSFER xmsmove;                     // the move handed to function 0Bh
extern int16_t xmserr;                          // 0, the driver's error code, or 80h with no driver

const int16_t XMSNODRIVER = 0x80; // xmserr when no driver is installed

int XMSInst();                 // 0 when a driver is found, else 1
XMSPTR XMSDriverAdr();         // the entry point, also kept in xms_call_adr
uint16_t XMSVersion();         // the XMS version in BCD; 0 with no driver
int XMSRequest(unsigned size); // high memory area: 0 ok, 1 error
int XMSRelease();              // 0 ok, 1 error
uint16_t XMSTotal();           // free extended memory in KB
uint16_t XMSAvail();           // largest free block in KB
int XMSAlloc(unsigned kb);     // a new handle, -1 on failure
void XMSFree(unsigned XMM_handle);

// Move len bytes from `data` to the handle's block at `offset` (Save) or
// back (Load); 0 ok, 1 error. The driver refuses an odd len (A7h); a null
// data is refused with A4h (Save) or A6h (Load).
int XMSSave(unsigned XMM_handle, unsigned char* data, int32_t offset, int32_t len);
int XMSLoad(unsigned XMM_handle, unsigned char* data, int32_t offset, int32_t len);

// A call of any function: each register pointer that is not null gives the
// value going in and takes the value coming out; a t that is not null is
// copied into xmsmove first, and SI points at xmsmove.
void XMSCALL(XMSTRANSFER* t, unsigned* x_ax, unsigned* x_bx, unsigned* x_cx, unsigned* x_dx);
