/*
 * Replaces every forward slash with the platform's own separator and leaves all other characters
 * as they are.
 */
#include "platform/FolderPath.h"
#include "platform/Path.h"

namespace tsn::sys {

std::u16string ToNativeSeparators(std::u16string path) {
  for (char16_t& c : path) {
    if (c == u'/') c = kPathSeparator;
  }
  return path;
}

}  // namespace tsn::sys
