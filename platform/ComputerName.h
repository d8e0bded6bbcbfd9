// The name this computer goes by on the network.
#pragma once

#include <optional>
#include <string>

namespace tsn::sys {

// The name as GetComputerNameW gives it into a buffer of 16 characters (the host name on POSIX):
// nothing when it cannot be read, is empty or needs more than 15 characters.
std::optional<std::u16string> ComputerName();

}  // namespace tsn::sys
