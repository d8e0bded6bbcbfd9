/*
 * Pins pages in memory and keeps them out of core dumps, then undoes both in reverse order;
 * failures of every call are ignored.
 */
#include "platform/MemoryLock.h"

#include <sys/mman.h>
#include <unistd.h>

namespace tsn::sys {

void LockPages(const void* page, size_t bytes) {
  (void)::mlock(page, bytes);
  (void)::madvise(const_cast<void*>(page), bytes, MADV_DONTDUMP);
}

void UnlockPages(const void* page, size_t bytes) {
  (void)::madvise(const_cast<void*>(page), bytes, MADV_DODUMP);
  (void)::munlock(page, bytes);
}

size_t PageSize() {
  // Asked of the system only on the first call.
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace tsn::sys
