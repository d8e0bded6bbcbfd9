#include "platform/SystemMemory.h"

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tsn::sys {

uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// glibc keeps freed blocks in its arenas, and only the top of each goes back by itself;
// malloc_trim also releases the whole pages inside free blocks. Other C libraries give theirs
// back on their own terms.
void ReturnFreeHeapMemory() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

// glibc maps large blocks on their own too, but raises that threshold to the size of each such
// block freed, after which blocks of that size come from the heap; a set threshold stays put.
void MapLargeBlocksApart(size_t bytes) {
#if defined(__GLIBC__)
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
#else
  (void)bytes;
#endif
}

}  // namespace tsn::sys
