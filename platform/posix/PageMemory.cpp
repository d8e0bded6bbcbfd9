/*
 * Maps private anonymous read-write pages, giving null on failure, and hands a range's pages back
 * to the kernel.
 */
#include "platform/PageMemory.h"

#include <sys/mman.h>

namespace tsn::sys {

void* MapPages(size_t bytes) {
  void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return data == MAP_FAILED ? nullptr : data;
}

void DiscardPages(void* data, size_t bytes) { (void)::madvise(data, bytes, MADV_DONTNEED); }

}  // namespace tsn::sys
