// EMS: the calls of the expanded-memory manager (LIM EMS), and byte-range
// transfers between conventional memory and a handle's pages.
//
// The manager is reached only through its interrupt (emm_int, 67h): the
// function number goes in AH and the status comes back in AH, where every
// call but detection and EMMTotalHandles leaves it in emserr. Detection asks
// DOS for the vector and looks for the name "EMMXXXX0" at offset 10 of the
// handler's segment. While the last detection found no manager, every call
// returns its failure value at once without touching the manager.
//
// Expanded memory is addressed by a handle and a byte offset: logical page
// = offset / 16384, position = offset mod 16384. The page frame holds four
// physical pages. A transfer splits its range into pieces of one page each,
// collects up to four pieces in the four slots, maps them into physical
// pages 0 to 3 and copies, then goes on with the next four. The mapping is
// left in the frame afterwards.
#pragma once

#include <cstdint>

extern int16_t emm_int;  // interrupt of the manager, 67h
extern uint8_t eminst;   // 1 when the last detection found a manager
extern uint16_t emframe; // segment of the page frame, set by EMSFrameSeg
extern int16_t emserr;   // status of the manager's last call, 0 = success

#pragma pack(push, 1)
struct EMSHandlePages {
    int16_t EMM_handle; // an open handle
    uint16_t pages;     // pages it holds
};
#pragma pack(pop)
static_assert(sizeof(EMSHandlePages) == 4, "one entry of function 4Dh");

const uint16_t EMSPAGESIZE = 16384; // bytes of a logical or physical page

int EMSInst();           // 0 when a manager is installed, else 1; emserr = 0
int EMSReady();          // 0 ready, 1 not
int EMSVersion();        // version in BCD (40h = 4.0), -1 on error
uint16_t EMSTotal();     // pages of the machine, 0 on error
uint16_t EMSAvail();     // pages under no handle, 0 on error
uint16_t EMSFrameSeg();  // segment of the page frame (also in emframe), 0 on error
int EMSAlloc(int pages); // a new handle with that many pages, -1 on error

// Maps a logical page of the handle into physical page `physical_page` & 3
// and returns the address of that physical page, or null on error. The
// address is good for the 16384 bytes of the page.
unsigned char* EMSMap(int EMM_handle, int logical_page, int physical_page);

int EMSFree(int EMM_handle);               // 0 ok, 1 error
int EMSSaveMap(int EMM_handle);            // 0 ok, 1 error
int EMSRestoreMap(int EMM_handle);         // 0 ok, 1 error
uint16_t EMMHandles();                     // open handles, 0 on error
uint16_t EMMTotalHandles();                // handles the manager has; emserr untouched
uint16_t EMSPagesOfHandle(int EMM_handle); // 0 on error

// Fills the list (room for 255 entries) with every open handle and its
// pages; returns the number of entries, 0 on error, 1 with no manager.
uint16_t EMSGetAllHandles(EMSHandlePages* handlepagelist);

// Copies len bytes between `data` and the handle's memory at `offset`, or
// fills the range with c. 0 ok, 1 error (also for a null data, a negative
// offset, and a range reaching past logical page 65534, which no handle
// has; those leave emserr at 8Ah, logical page out of range). len 0
// copies nothing and succeeds.
int EMSSave(int EMM_handle, unsigned char* data, int32_t offset, unsigned len);
int EMSLoad(int EMM_handle, unsigned char* data, int32_t offset, unsigned len);
int EMSFill(int EMM_handle, unsigned char c, int32_t offset, unsigned len);
