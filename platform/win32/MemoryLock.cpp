#include "platform/MemoryLock.h"

#include <windows.h>

namespace tsn::sys {

void LockPages(const void* page, size_t bytes) {
  // Fails once the working-set minimum is used up; the memory then simply stays pageable.
  (void)::VirtualLock(const_cast<void*>(page), bytes);
}

void UnlockPages(const void* page, size_t bytes) {
  (void)::VirtualUnlock(const_cast<void*>(page), bytes);
}

size_t PageSize() {
  static const size_t size = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return static_cast<size_t>(info.dwPageSize);
  }();
  return size;
}

}  // namespace tsn::sys
