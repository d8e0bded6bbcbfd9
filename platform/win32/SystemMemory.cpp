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

// The process heap already allocates blocks of about 1 MiB and more with VirtualAlloc, each
// released when it is freed.
void MapLargeBlocksApart(size_t) {}

}  // namespace tsn::sys
