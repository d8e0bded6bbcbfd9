// The machine's physical memory, for sizing caches to it, and the process's share of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsn::sys {

// Bytes of physical memory, or 0 when the system does not say.
uint64_t PhysicalMemoryBytes();

// Asks the heap to hand the free memory it keeps back to the system (best effort): after many
// large blocks were freed, so that the process does not go on holding them.
void ReturnFreeHeapMemory();

// Has blocks of `bytes` and more mapped on their own, outside the heap, so that each goes back
// to the system when it is freed rather than staying in the heap, where smaller blocks around it
// can pin its memory. Process-wide; called before such blocks are allocated.
void MapLargeBlocksApart(size_t bytes);

}  // namespace tsn::sys
