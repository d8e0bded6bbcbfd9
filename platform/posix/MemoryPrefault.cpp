/*
 * Asks the kernel to back every whole page inside a buffer with writable memory before the buffer
 * is used.
 */
#include "platform/MemoryPrefault.h"

#include <sys/mman.h>

#include <cstdint>

#include "platform/MemoryLock.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it with EINVAL
#endif

namespace tsn::sys {

void PrefaultMemory(void* data, size_t size) {
  const uintptr_t page = PageSize();
  // The start is rounded up and the end rounded down to pages. With 4096-byte pages, 100 bytes at
  // 4000 give from and to both 4096, so nothing is asked.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
  const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) / page * page;
  if (to <= from) return;
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace tsn::sys
