#include "platform/MemoryPrefault.h"

namespace tsn::sys {

// Windows commits an allocation's pages as they are first touched and offers no cheaper way to
// make a private heap block present; its buffers fault as usual.
void PrefaultMemory(void*, size_t) {}

}  // namespace tsn::sys
