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

// A block of `bytes` mapped on its own, outside the heap, zero-filled: when it is unmapped its
// memory leaves the process at once, rather than staying in the heap, where smaller blocks around
// it could pin it. Null when it cannot be had.
void* MapBlock(size_t bytes);
// Gives back a block from MapBlock, with the size it was asked for.
void UnmapBlock(void* block, size_t bytes);

}  // namespace tsn::sys
