// The memory managers of the emulated machine: which of the expanded-memory
// manager (emm.h) and the extended-memory driver (xmsdriver.h) are loaded,
// and with how much memory.
//
// DUPSCAN_EMS_KB and DUPSCAN_XMS_KB give the kilobytes of each (defaults
// 32768 and 65535); 0 loads none. A value that is not a plain decimal number
// counts as unset. The managers are loaded the first time the vector table
// is used, so a program finds them from its first instruction on.
#pragma once

#include <cstdint>

namespace dos {

class emm;
class xmsdriver;

constexpr uint32_t default_ems_kb = 32768;
constexpr uint32_t default_xms_kb = 65535;

// Unloads the managers, resets the vector table and loads the managers that
// the environment asks for. Blocks held in the old managers are lost.
void memory_managers_reset();

// The same with the sizes given here instead of the environment.
void memory_managers_install(uint32_t ems_kb, uint32_t xms_kb);

// The loaded managers, or null; for tests that look inside them.
emm* installed_emm();
xmsdriver* installed_xms();

} // namespace dos
