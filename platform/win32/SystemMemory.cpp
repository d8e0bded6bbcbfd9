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

}  // namespace tsn::sys
