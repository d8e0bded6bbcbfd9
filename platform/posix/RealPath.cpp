/*
 * Wraps realpath, copying its malloc'd result into a string and freeing it; failure gives nothing.
 */
#include "platform/posix/RealPath.h"

#include <cstdlib>

namespace tsn::sys {

std::optional<std::string> RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace tsn::sys
