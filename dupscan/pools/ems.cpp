// The EMS calls and the page-wise transfer through the four frame slots.
#include "dupscan/pools/ems.h"

#include <cstring>

#include "dupscan/dos/emscodes.h"
#include "dupscan/dos/intvec.h"

// EMSInst looks up the vector of this interrupt and emscall raises it, so a changed number calls
// for a new detection first.
int16_t emm_int = EMS_INT;
uint8_t eminst = 0;
// Keeps its old value when EMSFrameSeg fails.
uint16_t emframe = 0;
int16_t emserr = 0;

namespace {

const int SLOTS = 4;             // physical pages of the frame
// Page FFFFh is left out because EMS 4.0 takes that number in a map call as a request to unmap the
// physical page.
const int32_t LASTPAGE = 0xFFFE; // highest logical page a handle can have

// Calls the manager with the registers in r (and s), leaves AH in emserr.
int emscall(dos::REGS& r, dos::SREGS& s) {
    // The same r is input and output, so callers read their results from the registers they passed
    // in.
    dos::int86x(emm_int, &r, &r, &s);
    emserr = r.h.ah;
    return emserr;
}

int emscall(dos::REGS& r) {
    dos::SREGS s{};
    return emscall(r, s);
}

dos::REGS function(uint8_t ah) {
    dos::REGS r{};
    r.h.ah = ah;
    return r;
}

// Serves the calls that take a handle in DX and give back nothing but a status.
int handlecall(uint8_t ah, int EMM_handle) {
    if (!eminst)
        return 1;
    dos::REGS r = function(ah);
    r.x.dx = uint16_t(EMM_handle);
    return emscall(r) == EMSERR_NONE ? 0 : 1;
}

enum class copy { save, load, fill };

// One flush: maps the filled slots into physical pages 0.. and copies.
struct slots {
    // Counted from the start of the handle's memory, not of the caller's range; flush subtracts
    // the range's offset to find the place in data.
    int32_t pagestartofs[SLOTS]; // first offset of a piece; -1 = empty
    uint32_t pagelen[SLOTS];     // bytes of the piece
    unsigned char* pageptr[SLOTS];

    // Offset 0 is a valid start, so an empty slot needs -1.
    slots() {
        for (int i = 0; i < SLOTS; ++i)
            pagestartofs[i] = -1;
    }
    int firstempty() const {
        for (int i = 0; i < SLOTS; ++i)
            if (pagestartofs[i] == -1)
                return i;
        // All four slots are taken, which transfer reads as the sign to flush.
        return -1;
    }
};

// Copies each piece right after mapping it, then empties its slot. A failed mapping stops the run,
// and the pieces before it have already been copied.
int flush(slots& sl, int h, copy how, unsigned char* data, unsigned char c, int32_t offset) {
    for (int i = 0; i < SLOTS; ++i) {
        if (sl.pagestartofs[i] == -1)
            continue;
        sl.pageptr[i] = EMSMap(h, sl.pagestartofs[i] / EMSPAGESIZE, i);
        if (sl.pageptr[i] == nullptr)
            return 1;
        // With 20000 bytes at offset 10000, the second piece starts at 16384: page 1, position 0,
        // paired with data + 6384.
        unsigned char* frame = sl.pageptr[i] + sl.pagestartofs[i] % EMSPAGESIZE;
        if (how == copy::fill)
            std::memset(frame, c, sl.pagelen[i]);
        else if (how == copy::save)
            std::memcpy(frame, data + (sl.pagestartofs[i] - offset), sl.pagelen[i]);
        else
            std::memcpy(data + (sl.pagestartofs[i] - offset), frame, sl.pagelen[i]);
        sl.pagestartofs[i] = -1;
    }
    return 0;
}

int transfer(int h, copy how, unsigned char* data, unsigned char c, int32_t offset, unsigned len) {
    // 64 bits keep the sum from wrapping when offset and len are large.
    int64_t lastoffset = int64_t(offset) + len - 1;
    // Tested before the length, so a null buffer fails even with len 0; emserr keeps its earlier
    // value.
    if (!eminst || (how != copy::fill && data == nullptr))
        return 1;
    if (len == 0)
        return 0;
    // Refused before any mapping because EMSMap cuts the page to 16 bits, and page 65536 would
    // arrive as page 0. The sign needs its own test, since -1 / 16384 is 0.
    if (offset < 0 || lastoffset / EMSPAGESIZE > LASTPAGE) {
        emserr = EMSERR_NOPAGE;
        return 1;
    }
    slots sl;
    int32_t currentoffset = offset;
    while (currentoffset <= lastoffset) {
        // Last byte of the current page: from 10000 this is 16383, which makes a first piece of
        // 6384 bytes.
        int32_t endofpage = (currentoffset / EMSPAGESIZE + 1) * EMSPAGESIZE - 1;
        if (endofpage > lastoffset)
            endofpage = int32_t(lastoffset);
        // Finds a slot on each pass, since the flush below runs as soon as the fourth is filled.
        int i = sl.firstempty();
        sl.pagestartofs[i] = currentoffset;
        sl.pagelen[i] = uint32_t(endofpage - currentoffset + 1);
        currentoffset = endofpage + 1;
        if ((currentoffset > lastoffset || sl.firstempty() == -1) &&
            flush(sl, h, how, data, c, offset) != 0)
            return 1;
    }
    return 0;
}

} // namespace

int EMSInst() {
    // Detection asks DOS, not the manager, so no status comes back to overwrite an old one.
    emserr = 0;
    dos::REGS r{};
    dos::SREGS s{};
    r.h.ah = dos::dos_getvect;
    r.h.al = uint8_t(emm_int);
    dos::int86x(dos::dos_interrupt, &r, &r, &s);
    // The driver's device header lies at the start of the handler's segment, with its name field
    // at offset 10.
    const unsigned char* name = dos::farptr_host(dos::MK_FP(s.es, 10));
    eminst = s.es != 0 && name != nullptr && std::memcmp(name, "EMMXXXX0", 8) == 0;
    return eminst ? 0 : 1;
}

int EMSReady() {
    if (!eminst)
        return 1;
    dos::REGS r = function(EMSFN_STATUS);
    return emscall(r) == EMSERR_NONE ? 0 : 1;
}

int EMSVersion() {
    if (!eminst)
        return -1;
    dos::REGS r = function(EMSFN_VERSION);
    return emscall(r) == EMSERR_NONE ? r.h.al : -1;
}

uint16_t EMSTotal() {
    if (!eminst)
        return 0;
    dos::REGS r = function(EMSFN_PAGECOUNT);
    return emscall(r) == EMSERR_NONE ? r.x.dx : 0;
}

uint16_t EMSAvail() {
    if (!eminst)
        return 0;
    dos::REGS r = function(EMSFN_PAGECOUNT);
    // One call reports both figures: free pages in BX, and in DX all pages, which EMSTotal reads.
    return emscall(r) == EMSERR_NONE ? r.x.bx : 0;
}

uint16_t EMSFrameSeg() {
    if (!eminst)
        return 0;
    dos::REGS r = function(EMSFN_FRAME);
    if (emscall(r) != EMSERR_NONE)
        return 0;
    emframe = r.x.bx;
    return emframe;
}

int EMSAlloc(int pages) {
    if (!eminst)
        return -1;
    dos::REGS r = function(EMSFN_ALLOCATE);
    // BX holds 16 bits, so callers must keep the count within 65535.
    r.x.bx = uint16_t(pages);
    return emscall(r) == EMSERR_NONE ? int16_t(r.x.dx) : -1;
}

unsigned char* EMSMap(int EMM_handle, int logical_page, int physical_page) {
    // The frame is asked for on every map, which refreshes emframe for the address below.
    if (!eminst || EMSFrameSeg() == 0)
        return nullptr;
    dos::REGS r = function(EMSFN_MAP);
    r.h.al = uint8_t(physical_page & 3);
    r.x.bx = uint16_t(logical_page);
    r.x.dx = uint16_t(EMM_handle);
    if (emscall(r) != EMSERR_NONE)
        return nullptr;
    // Physical page 3 starts at 49152, so each page start fits a 16-bit offset.
    return dos::farptr_host(dos::MK_FP(emframe, uint16_t((physical_page & 3) * EMSPAGESIZE)));
}

int EMSFree(int EMM_handle) {
    return handlecall(EMSFN_RELEASE, EMM_handle);
}
// Transfers remap the frame, so a caller with pages of its own mapped there saves the map before
// them and restores it afterwards.
int EMSSaveMap(int EMM_handle) {
    return handlecall(EMSFN_SAVEMAP, EMM_handle);
}
int EMSRestoreMap(int EMM_handle) {
    return handlecall(EMSFN_RESTOREMAP, EMM_handle);
}

uint16_t EMMHandles() {
    if (!eminst)
        return 0;
    dos::REGS r = function(EMSFN_HANDLECOUNT);
    return emscall(r) == EMSERR_NONE ? r.x.bx : 0;
}

uint16_t EMMTotalHandles() {
    if (!eminst)
        return 0;
    dos::REGS r{};
    r.h.ah = EMSFN_HANDLEINFO;
    r.h.al = EMSSUB_TOTALHANDLES;
    // Goes around emscall so that emserr keeps the status of the call before.
    dos::int86(emm_int, &r, &r);
    return r.x.bx;
}

uint16_t EMSPagesOfHandle(int EMM_handle) {
    if (!eminst)
        return 0;
    dos::REGS r = function(EMSFN_HANDLEPAGES);
    r.x.dx = uint16_t(EMM_handle);
    return emscall(r) == EMSERR_NONE ? r.x.bx : 0;
}

uint16_t EMSGetAllHandles(EMSHandlePages* handlepagelist) {
    if (!eminst)
        return 1;
    dos::REGS r = function(EMSFN_ALLHANDLES);
    dos::SREGS s{};
    dos::farptr list = dos::host_farptr(handlepagelist);
    // The manager writes the entries itself through ES:DI, hence the segment registers.
    s.es = dos::FP_SEG(list);
    r.x.di = dos::FP_OFF(list);
    return emscall(r, s) == EMSERR_NONE ? r.x.bx : 0;
}

int EMSSave(int EMM_handle, unsigned char* data, int32_t offset, unsigned len) {
    return transfer(EMM_handle, copy::save, data, 0, offset, len);
}

int EMSLoad(int EMM_handle, unsigned char* data, int32_t offset, unsigned len) {
    return transfer(EMM_handle, copy::load, data, 0, offset, len);
}

int EMSFill(int EMM_handle, unsigned char c, int32_t offset, unsigned len) {
    return transfer(EMM_handle, copy::fill, nullptr, c, offset, len);
}
