#include "platform/Path.h"

namespace tsn::sys {

const char16_t kPathSeparator = u'\\';

namespace {

// Units of a long-path form ("\\?\" prefix included) that the system accepts.
constexpr size_t kMaxLongPathUnits = 32767;

}  // namespace

bool FitsPathLimit(std::u16string_view path, size_t extra) {
  return path.size() + 4 + extra < kMaxLongPathUnits;
}

}  // namespace tsn::sys
