#include "platform/ProcessLimits.h"

namespace tsn::sys {

// Handles are limited only by memory: there is no limit to raise or room to count.
std::optional<OpenFileLimit> RaiseOpenFileLimit() { return std::nullopt; }

std::optional<uint64_t> OpenFileHeadroom() { return std::nullopt; }

}  // namespace tsn::sys
