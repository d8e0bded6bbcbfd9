// Memory taken straight from the system in whole pages, outside the heap: for many small blocks
// of one size that come and go, whose holes would otherwise scatter the heap between larger
// buffers.
#pragma once

#include <cstddef>

namespace tsn::sys {

// `bytes` (a multiple of the page size) of fresh readable and writable memory, or null.
void* MapPages(size_t bytes);
// Tells the system the contents of [data, data + bytes) (whole pages inside mapped memory) are
// no longer needed: their physical pages may go, and the range stays usable (on Linux it reads
// as zeros afterwards, on Windows as anything).
void DiscardPages(void* data, size_t bytes);

}  // namespace tsn::sys
