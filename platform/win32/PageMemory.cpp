/*
 * Reserves and commits read-write pages; DiscardPages lets the system drop their contents while
 * keeping them committed.
 */
#include "platform/PageMemory.h"

#include <windows.h>

namespace tsn::sys {

void* MapPages(size_t bytes) {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void DiscardPages(void* data, size_t bytes) {
  (void)::VirtualAlloc(data, bytes, MEM_RESET, PAGE_READWRITE);
}

}  // namespace tsn::sys
