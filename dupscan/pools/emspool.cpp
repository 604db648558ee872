// The expanded-memory pool on top of the EMS calls.
#include "dupscan/pools/emspool.h"

#include "dupscan/dos/emscodes.h"
#include "dupscan/pools/ems.h"

namespace {

// Constant-initialised, so the pools the chain builds before main find it.
constexpr handlecalls emscalls = {
    EMSPAGESIZE,
    EMSERR_TOOMANY,
    &emserr,
    EMSInst,
    [](unsigned pages) { return EMSAlloc(int(pages)); },
    [](POOLID handle) { EMSFree(handle); },
    [](POOLID handle, POOLPTR buf, POOLSIZE start, unsigned len) {
        // A start from 2^31 to 2^32 - 1 turns negative here, and the transfer refuses it with
        // EMSERR_NOPAGE.
        return EMSLoad(handle, buf, int32_t(start), len);
    },
    [](POOLID handle, POOLPTR buf, POOLSIZE start, unsigned len) {
        return EMSSave(handle, buf, int32_t(start), len);
    },
};

} // namespace

// Detects anew on each call, which also sets the eminst that EMSAvail depends on.
POOLSIZE EmsPool_Avail() {
    if (EMSInst() != 0)
        return 0;
    return POOLSIZE(EMSAvail()) * EMSPAGESIZE;
}

EmsPool::EmsPool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize)
    : handlepool(emscalls, maxsum, minsize, maxsize) {}

const char* EmsPool::Name() {
    return "EMS";
}
char EmsPool::Type() {
    return 'e';
}

// Free pages are shared by the whole machine, so the pool's own limit caps the figure.
POOLSIZE EmsPool::Avail() {
    return Minimum(EmsPool_Avail(), MaxSum());
}

// Relies on the last detection and gives 0 if that found no manager.
POOLSIZE EmsPool::Total() {
    return POOLSIZE(EMSTotal()) * EMSPAGESIZE;
}
