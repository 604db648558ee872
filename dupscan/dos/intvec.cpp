// The vector table at 0000:0000, the code registry and the dispatch.
#include "dupscan/dos/intvec.h"

#include <cstring>
#include <unordered_map>

#include "dupscan/dos/criterr.h"
#include "dupscan/dos/memmgr.h"

namespace dos {
namespace {

constexpr uint16_t dos_seg = 0x0070;            // segment of the layer's own code
constexpr farptr dos_int21 = MK_FP(dos_seg, 0); // DOS function dispatcher
constexpr farptr dos_iret = MK_FP(dos_seg, 16); // a bare IRET for unhooked vectors

struct machine {
    uint8_t ivt[256 * 4] = {};                // the vector table, 0000:0000
    uint8_t doscode[32] = {};                 // what segment 0070h holds
    std::unordered_map<farptr, farcode> code; // host code by far address
};

machine& mach() {
    static machine m;
    return m;
}

// The first use of the vector table sets the machine up as it starts.
void ensure_started() {
    static bool started = false;
    if (!started) {
        started = true;
        memory_managers_reset();
    }
}

void dos_services(REGS& r, SREGS& s) {
    r.x.cflag = 0;
    switch (r.h.ah) {
    case dos_setvect:
        setvect(r.h.al, MK_FP(s.ds, r.x.dx));
        break;
    case dos_getvect: {
        farptr v = getvect(r.h.al);
        s.es = FP_SEG(v);
        r.x.bx = FP_OFF(v);
        break;
    }
    default:
        r.x.ax = DOSERR_INVALID_FUNCTION;
        r.x.cflag = 1;
        break;
    }
}

} // namespace

void code_register(farptr at, farcode code) {
    ensure_started();
    mach().code[at] = std::move(code);
}

void code_unregister(farptr at) {
    mach().code.erase(at);
}

farptr getvect(int intno) {
    ensure_started();
    const uint8_t* e = mach().ivt + 4 * (intno & 0xFF);
    uint16_t off = uint16_t(e[0] | e[1] << 8);
    uint16_t seg = uint16_t(e[2] | e[3] << 8);
    return MK_FP(seg, off);
}

void setvect(int intno, farptr handler) {
    ensure_started();
    uint8_t* e = mach().ivt + 4 * (intno & 0xFF);
    e[0] = uint8_t(FP_OFF(handler));
    e[1] = uint8_t(FP_OFF(handler) >> 8);
    e[2] = uint8_t(FP_SEG(handler));
    e[3] = uint8_t(FP_SEG(handler) >> 8);
}

bool farcall(farptr entry, REGS& r, SREGS& s) {
    ensure_started();
    auto it = mach().code.find(entry);
    if (it == mach().code.end())
        return false;
    farcode code = it->second; // the code may unregister itself while it runs
    code(r, s);
    return true;
}

int int86x(int intno, const REGS* in, REGS* out, SREGS* segs) {
    REGS r = *in;
    farcall(getvect(intno), r, *segs);
    *out = r;
    return r.x.ax;
}

int int86(int intno, const REGS* in, REGS* out) {
    SREGS s{};
    return int86x(intno, in, out, &s);
}

void vectors_reset() {
    ensure_started();
    machine& m = mach();
    std::memset(m.ivt, 0, sizeof m.ivt);
    m.code.clear();
    segment_map_at(0, m.ivt);
    segment_map_at(dos_seg, m.doscode);
    m.code[dos_int21] = dos_services;
    setvect(dos_interrupt, dos_int21);
    setvect(multiplex_interrupt, dos_iret);
}

} // namespace dos
