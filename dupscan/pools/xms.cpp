// The XMS calls: detection through 2Fh and far calls to the driver's entry.
#include "dupscan/pools/xms.h"

#include "dupscan/dos/intvec.h"
#include "dupscan/dos/xmscodes.h"

XMSPTR xms_call_adr = 0;
uint16_t xms_ax = 0, xms_bx = 0, xms_cx = 0, xms_dx = 0;
uint16_t xms_si = 0;
XMSTRANSFER xmsmove = {};
int16_t xmserr = 0;

namespace {

// The driver call: registers from the globals, DS:SI at xmsmove, a far
// call to the entry, registers back into the globals.
void xmsint() {
    dos::farptr move = dos::host_farptr(&xmsmove);
    xms_si = dos::FP_OFF(move);
    dos::REGS r{};
    dos::SREGS s{};
    r.x.ax = xms_ax;
    r.x.bx = xms_bx;
    r.x.cx = xms_cx;
    r.x.dx = xms_dx;
    r.x.si = xms_si;
    s.ds = dos::FP_SEG(move);
    dos::farcall(xms_call_adr, r, s);
    xms_ax = r.x.ax;
    xms_bx = r.x.bx;
    xms_cx = r.x.cx;
    xms_dx = r.x.dx;
}

// Calls function ah with BX and DX; sets xmserr from AX and BL; true when
// the driver succeeded.
bool xmsfunction(uint8_t ah, uint16_t bx = 0, uint16_t dx = 0) {
    xms_ax = uint16_t(ah << 8);
    xms_bx = bx;
    xms_dx = dx;
    xmsint();
    xmserr = xms_ax == 0 ? int16_t(xms_bx & 0xFF) : int16_t(XMSERR_NONE);
    return xms_ax != 0;
}

int move(uint16_t srchandle, uint32_t srcloc, uint16_t dsthandle, uint32_t dstloc, int32_t len) {
    if (xms_call_adr == 0)
        return 1;
    xmsmove.length = uint32_t(len);
    xmsmove.src.handle = srchandle;
    xmsmove.src.loc.adr = srcloc;
    xmsmove.dst.handle = dsthandle;
    xmsmove.dst.loc.adr = dstloc;
    return xmsfunction(XMSFN_MOVE) ? 0 : 1;
}

} // namespace

int XMSInst() {
    dos::REGS r{};
    r.x.ax = XMSMUX_INSTALLED;
    dos::int86(dos::multiplex_interrupt, &r, &r);
    if (r.h.al != XMSMUX_PRESENT) {
        xms_call_adr = 0;
        xmserr = XMSNODRIVER;
        return 1;
    }
    XMSDriverAdr();
    xmserr = XMSERR_NONE;
    return 0;
}

XMSPTR XMSDriverAdr() {
    dos::REGS r{};
    dos::SREGS s{};
    r.x.ax = XMSMUX_ENTRY;
    dos::int86x(dos::multiplex_interrupt, &r, &r, &s);
    xms_call_adr = dos::MK_FP(s.es, r.x.bx);
    return xms_call_adr;
}

uint16_t XMSVersion() {
    if (xms_call_adr == 0)
        return 0;
    xms_ax = uint16_t(XMSFN_VERSION << 8);
    xmsint();
    xmserr = XMSERR_NONE;
    return xms_ax;
}

int XMSRequest(unsigned size) {
    if (xms_call_adr == 0)
        return 1;
    return xmsfunction(XMSFN_REQUESTHMA, 0, uint16_t(size)) ? 0 : 1;
}

int XMSRelease() {
    if (xms_call_adr == 0)
        return 1;
    return xmsfunction(XMSFN_RELEASEHMA) ? 0 : 1;
}

uint16_t XMSTotal() {
    if (xms_call_adr == 0)
        return 0;
    xmsfunction(XMSFN_QUERYFREE);
    return xms_dx;
}

uint16_t XMSAvail() {
    if (xms_call_adr == 0)
        return 0;
    xmsfunction(XMSFN_QUERYFREE);
    return xms_ax;
}

int XMSAlloc(unsigned kb) {
    if (xms_call_adr == 0)
        return -1;
    return xmsfunction(XMSFN_ALLOCATE, 0, uint16_t(kb)) ? xms_dx : -1;
}

void XMSFree(unsigned XMM_handle) {
    if (xms_call_adr != 0)
        xmsfunction(XMSFN_FREE, 0, uint16_t(XMM_handle));
}

// A null data would address 0000:0000, the vector table, so it is refused
// as an invalid source (or destination) offset before the driver sees it.
int XMSSave(unsigned XMM_handle, unsigned char* data, int32_t offset, int32_t len) {
    if (data == nullptr && xms_call_adr != 0) {
        xmserr = XMSERR_BADSRCOFFSET;
        return 1;
    }
    return move(0, dos::host_farptr(data), uint16_t(XMM_handle), uint32_t(offset), len);
}

int XMSLoad(unsigned XMM_handle, unsigned char* data, int32_t offset, int32_t len) {
    if (data == nullptr && xms_call_adr != 0) {
        xmserr = XMSERR_BADDSTOFFSET;
        return 1;
    }
    return move(uint16_t(XMM_handle), uint32_t(offset), 0, dos::host_farptr(data), len);
}

void XMSCALL(XMSTRANSFER* t, unsigned* x_ax, unsigned* x_bx, unsigned* x_cx, unsigned* x_dx) {
    if (xms_call_adr == 0)
        return;
    if (t)
        xmsmove = *t;
    xms_ax = x_ax ? uint16_t(*x_ax) : 0;
    xms_bx = x_bx ? uint16_t(*x_bx) : 0;
    xms_cx = x_cx ? uint16_t(*x_cx) : 0;
    xms_dx = x_dx ? uint16_t(*x_dx) : 0;
    xmsint();
    if (x_ax)
        *x_ax = xms_ax;
    if (x_bx)
        *x_bx = xms_bx;
    if (x_cx)
        *x_cx = xms_cx;
    if (x_dx)
        *x_dx = xms_dx;
}
