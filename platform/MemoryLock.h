// Keeps key material out of swap and core dumps. Locks are counted per page, so two buffers on
// one page can be locked and unlocked independently: a page is unlocked only when no locked
// range covers it any more.
#pragma once

#include <cstddef>

namespace tsn::sys {

// Locks the pages under [data, data + size). Failures are ignored: the memory stays usable.
void LockMemory(const void* data, size_t size);

// Releases one lock on the pages under [data, data + size).
void UnlockMemory(const void* data, size_t size);

// Operating-system bodies, called for page-aligned ranges whose count changed from or to zero.
void LockPages(const void* page, size_t bytes);
void UnlockPages(const void* page, size_t bytes);
size_t PageSize();

}  // namespace tsn::sys
