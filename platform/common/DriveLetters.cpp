/*
 * Bit n of the mask stands for the letter 'A'+n. The highest free letter from Z down to E is
 * chosen; a mount point "x:" gives its upper-case letter.
 */
#include "platform/MountPoint.h"

namespace tsn::sys {

std::u16string FirstFreeDrive(uint32_t inUse) {
  for (char16_t letter = u'Z'; letter >= u'E'; --letter) {
    if ((inUse & (uint32_t{1} << (letter - u'A'))) == 0) return std::u16string{letter, u':'};
  }
  return {};
}

char16_t DriveLetterOf(std::u16string_view mountPoint) {
  // "E:\" or "E" give 0.
  if (mountPoint.size() != 2 || mountPoint[1] != u':') return 0;
  const char16_t c = mountPoint[0];
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
  return c >= u'A' && c <= u'Z' ? c : 0;
}

}  // namespace tsn::sys
