#include <climits>

#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn::sys {

const char16_t kPathSeparator = u'/';

bool FitsPathLimit(std::u16string_view path, size_t extra) {
  // A unit appended is at most three bytes of UTF-8.
  return ToUtf8(path).size() + 3 * extra < PATH_MAX;
}

}  // namespace tsn::sys
