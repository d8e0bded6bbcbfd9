// Paths with every symbolic link, "." and ".." resolved (realpath).
#pragma once

#include <optional>
#include <string>

namespace tsn::sys {

// The resolved absolute path, or nothing when some part of it cannot be looked at.
std::optional<std::string> RealPath(const std::string& path);

}  // namespace tsn::sys
