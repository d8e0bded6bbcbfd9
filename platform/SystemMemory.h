// The machine's physical memory, for sizing caches to it, and the process's share of it.
#pragma once

#include <cstdint>

namespace tsn::sys {

// Bytes of physical memory, or 0 when the system does not say.
uint64_t PhysicalMemoryBytes();

// Asks the heap to hand the free memory it keeps back to the system (best effort): after many
// large blocks were freed, so that the process does not go on holding them.
void ReturnFreeHeapMemory();

}  // namespace tsn::sys
