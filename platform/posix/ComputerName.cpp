#include "platform/ComputerName.h"

#include <unistd.h>

#include "platform/Utf.h"

namespace tsn::sys {

std::optional<std::u16string> ComputerName() {
  constexpr size_t kMaxUnits = 15;  // the buffer of 16 characters holds the terminator too
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  std::u16string name = ToUtf16(host);
  if (name.empty() || name.size() > kMaxUnits) return std::nullopt;
  return name;
}

}  // namespace tsn::sys
