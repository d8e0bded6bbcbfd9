// The machine's physical memory, for sizing caches to it.
#pragma once

#include <cstdint>

namespace tsn::sys {

// Bytes of physical memory, or 0 when the system does not say.
uint64_t PhysicalMemoryBytes();

}  // namespace tsn::sys
