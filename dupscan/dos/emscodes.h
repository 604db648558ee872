// The numbers of the expanded-memory interface (LIM EMS 4.0) at interrupt
// 67h, as both of its sides use them: the emulated manager (emm.h) answers
// them and the EMS calls of the pools (pools/ems.h) make them.
//
// A program puts the function number in AH (and a subfunction in AL where
// the function has several); the manager returns its status in AH, 00h for
// success. Only the functions and statuses this system uses are named.
#pragma once

#include <cstdint>

const int EMS_INT = 0x67; // the manager's interrupt

// Function numbers (AH).
enum : uint8_t {
    EMSFN_STATUS = 0x40,      // manager status
    EMSFN_FRAME = 0x41,       // segment of the page frame in BX
    EMSFN_PAGECOUNT = 0x42,   // BX free pages, DX all pages
    EMSFN_ALLOCATE = 0x43,    // BX pages under a new handle, returned in DX
    EMSFN_MAP = 0x44,         // AL physical page, BX logical page, DX handle
    EMSFN_RELEASE = 0x45,     // DX handle
    EMSFN_VERSION = 0x46,     // version in AL, BCD
    EMSFN_SAVEMAP = 0x47,     // DX handle
    EMSFN_RESTOREMAP = 0x48,  // DX handle
    EMSFN_HANDLECOUNT = 0x4B, // open handles in BX
    EMSFN_HANDLEPAGES = 0x4C, // pages of handle DX in BX
    EMSFN_ALLHANDLES = 0x4D,  // handle and pages of every open handle at ES:DI
    EMSFN_HANDLEINFO = 0x54,  // handle information, subfunction in AL
};

const uint8_t EMSSUB_TOTALHANDLES = 0x02; // AL of function 54h: handles in BX
const uint8_t EMS_VERSION40 = 0x40;       // what function 46h answers: 4.0
const uint16_t EMS_UNMAP = 0xFFFF;        // BX of function 44h that unmaps the page

// Status codes (AH on return).
enum : uint8_t {
    EMSERR_NONE = 0x00,        // success
    EMSERR_NOROOM = 0x80,      // the manager's own memory had no room
    EMSERR_BADHANDLE = 0x83,   // no open handle of that number
    EMSERR_BADFUNCTION = 0x84, // unknown function
    EMSERR_NOHANDLE = 0x85,    // no free handle
    EMSERR_MAPSAVED = 0x86,    // release while a saved mapping is held
    EMSERR_TOOMANY = 0x87,     // more pages asked than the machine has
    EMSERR_NOTENOUGH = 0x88,   // more pages asked than are free
    EMSERR_ZEROPAGES = 0x89,   // zero pages asked
    EMSERR_NOPAGE = 0x8A,      // logical page beyond the handle's pages
    EMSERR_NOPHYSICAL = 0x8B,  // physical page beyond the frame
    EMSERR_SAVED = 0x8D,       // the handle's mapping is saved already
    EMSERR_NOTSAVED = 0x8E,    // no saved mapping to restore
    EMSERR_BADSUB = 0x8F,      // unknown subfunction
};
