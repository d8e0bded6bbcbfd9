// Makes a fresh buffer's pages present before its first use. A large buffer just allocated has
// no pages yet, and its first writes would fault them in one at a time; asking for all of them at
// once costs a fraction of that where page faults are expensive (virtual machines).
#pragma once

#include <cstddef>

namespace tsn::sys {

// Makes the whole pages inside [data, data + size) present and writable. Failures are ignored:
// the pages then come at their first use as usual.
void PrefaultMemory(void* data, size_t size);

}  // namespace tsn::sys
