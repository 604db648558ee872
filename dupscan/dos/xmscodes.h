// The numbers of the extended-memory interface (XMS 3.0), as both of its
// sides use them: the emulated driver (xmsdriver.h) answers them and the
// XMS calls of the pools (pools/xms.h) make them.
//
// A program finds the driver through the multiplex interrupt 2Fh and then
// calls its entry point with the function number in AH. The driver answers
// AX = 1 for success, or AX = 0 with an error code in BL. Only the
// functions and codes this system uses are named.
#pragma once

#include <cstdint>

// Multiplex interrupt 2Fh: AX asks, AL answers.
const uint16_t XMSMUX_INSTALLED = 0x4300; // AL = XMSMUX_PRESENT when a driver is installed
const uint16_t XMSMUX_ENTRY = 0x4310;     // the entry point in ES:BX
const uint8_t XMSMUX_PRESENT = 0x80;

// Function numbers (AH at the entry point).
enum : uint8_t {
    XMSFN_VERSION = 0x00,       // AX version (BCD), BX internal revision, DX 1 with an HMA
    XMSFN_REQUESTHMA = 0x01,    // the high memory area; DX bytes wanted
    XMSFN_RELEASEHMA = 0x02,    // gives it back
    XMSFN_GLOBALENABLE = 0x03,  // the A20 line, globally on
    XMSFN_GLOBALDISABLE = 0x04, // the A20 line, globally off
    XMSFN_LOCALENABLE = 0x05,   // the A20 line, one more local enable
    XMSFN_LOCALDISABLE = 0x06,  // one local enable fewer
    XMSFN_QUERYA20 = 0x07,      // AX 1 while A20 is enabled
    XMSFN_QUERYFREE = 0x08,     // AX largest free block, DX all free memory, KB
    XMSFN_ALLOCATE = 0x09,      // DX KB under a new handle, returned in DX
    XMSFN_FREE = 0x0A,          // DX handle
    XMSFN_MOVE = 0x0B,          // DS:SI the 16-byte move record
};

const uint16_t XMS_VERSION30 = 0x0300; // what function 00h answers: 3.00

// Error codes (BL when AX = 0).
enum : uint8_t {
    XMSERR_NONE = 0x00,           // success
    XMSERR_NOTIMPLEMENTED = 0x80, // unknown function
    XMSERR_HMAINUSE = 0x91,       // the high memory area is taken
    XMSERR_HMANOTTAKEN = 0x93,    // the high memory area was not taken
    XMSERR_NOMEMORY = 0xA0,       // not enough free extended memory
    XMSERR_NOHANDLE = 0xA1,       // no free handle
    XMSERR_BADHANDLE = 0xA2,      // no block under that handle
    XMSERR_BADSRCHANDLE = 0xA3,   // move: invalid source handle
    XMSERR_BADSRCOFFSET = 0xA4,   // move: invalid source offset
    XMSERR_BADDSTHANDLE = 0xA5,   // move: invalid destination handle
    XMSERR_BADDSTOFFSET = 0xA6,   // move: invalid destination offset
    XMSERR_BADLENGTH = 0xA7,      // move: odd length, or one past a block's end
};
