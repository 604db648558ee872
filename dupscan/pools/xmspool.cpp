// The extended-memory pool on top of the XMS calls.
#include "dupscan/pools/xmspool.h"

#include "dupscan/dos/xmscodes.h"
#include "dupscan/pools/xms.h"

namespace {

const uint32_t KB = 1024; // the driver counts in kilobytes

// Constant-initialised, so the pools the chain builds before main find it.
constexpr handlecalls xmscalls = {
    KB,
    XMSERR_NOMEMORY,
    &xmserr,
    XMSInst,
    [](unsigned kb) { return XMSAlloc(kb); },
    [](POOLID handle) { XMSFree(unsigned(handle)); },
    [](POOLID handle, POOLPTR buf, POOLSIZE start, unsigned len) {
        return XMSLoad(unsigned(handle), buf, int32_t(start), int32_t(len));
    },
    [](POOLID handle, POOLPTR buf, POOLSIZE start, unsigned len) {
        return XMSSave(unsigned(handle), buf, int32_t(start), int32_t(len));
    },
};

} // namespace

POOLSIZE XmsPool_Avail() {
    if (XMSInst() != 0)
        return 0;
    return POOLSIZE(XMSAvail()) * KB;
}

XmsPool::XmsPool(POOLSIZE maxsum, POOLSIZE minsize, POOLSIZE maxsize)
    : handlepool(xmscalls, maxsum, minsize, maxsize) {}

const char* XmsPool::Name() {
    return "XMS";
}
char XmsPool::Type() {
    return 'x';
}

POOLSIZE XmsPool::Avail() {
    return Minimum(XmsPool_Avail(), MaxSum());
}

POOLSIZE XmsPool::Total() {
    return POOLSIZE(XMSTotal()) * KB;
}
