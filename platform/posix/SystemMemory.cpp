#include "platform/SystemMemory.h"

#include <sys/mman.h>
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

void* MapBlock(size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void UnmapBlock(void* block, size_t bytes) {
  if (block != nullptr) (void)::munmap(block, bytes);
}

}  // namespace tsn::sys
