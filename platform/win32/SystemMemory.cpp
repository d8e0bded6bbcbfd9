/*
 * Reports physical memory, asks the process heap to compact, and maps whole page blocks straight
 * from the system.
 */
#include "platform/SystemMemory.h"

#include <windows.h>

namespace tsn::sys {

uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

void ReturnFreeHeapMemory() { (void)::HeapCompact(::GetProcessHeap(), 0); }

void* MapBlock(size_t bytes) {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// MEM_RELEASE frees the whole reservation and needs size 0, so the size is ignored.
void UnmapBlock(void* block, size_t) {
  if (block != nullptr) (void)::VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace tsn::sys
