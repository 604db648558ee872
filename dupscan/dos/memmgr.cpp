// Loading the memory managers that the environment asks for.
#include "dupscan/dos/memmgr.h"

#include <cstdlib>
#include <memory>

#include "dupscan/dos/emm.h"
#include "dupscan/dos/intvec.h"
#include "dupscan/dos/xmsdriver.h"

namespace dos {
namespace {

// Reads kilobyte sizes from the environment or takes them from the caller, then loads the managers
// to match. Both routes end in memory_managers_install. One static struct owns the managers, so
// pointers from installed_emm() or installed_xms() dangle after the next install replaces them.
struct managers {
    std::unique_ptr<emm> ems;
    std::unique_ptr<xmsdriver> xms;
};

managers& loaded() {
    static managers m;
    return m;
}

// A plain decimal number, or `fallback` when unset or not a number.
uint32_t env_kb(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return fallback;
        v = v * 10 + uint64_t(*p - '0');
        // Capping after each digit keeps the next multiplication within 64 bits; 5000000000 gives
        // 4294967295 instead of wrapping.
        if (v > 0xFFFFFFFFu)
            v = 0xFFFFFFFFu;
    }
    return uint32_t(v);
}

} // namespace

void memory_managers_install(uint32_t ems_kb, uint32_t xms_kb) {
    managers& m = loaded();
    m.xms.reset();
    m.ems.reset();
    // This wipes the vectors and registered code, so it must run before a new manager hooks in.
    vectors_reset();
    if (ems_kb > 0)
        m.ems = std::make_unique<emm>(ems_kb);
    if (xms_kb > 0)
        m.xms = std::make_unique<xmsdriver>(xms_kb);
}

void memory_managers_reset() {
    memory_managers_install(env_kb("DUPSCAN_EMS_KB", default_ems_kb),
                            env_kb("DUPSCAN_XMS_KB", default_xms_kb));
}

emm* installed_emm() {
    return loaded().ems.get();
}
xmsdriver* installed_xms() {
    return loaded().xms.get();
}

} // namespace dos
