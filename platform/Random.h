// Random bytes from the operating system's generator.
#pragma once

#include <cstdint>

namespace tsn::sys {

// Fills `out` with `length` bytes; false when the generator reports an error. A length of 0
// succeeds without calling the generator.
bool SystemRandom(void* out, uint64_t length);

}  // namespace tsn::sys
