#include "platform/TextCompare.h"

#include <windows.h>

#include <climits>

namespace tsn::sys {

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > static_cast<size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(a.size());
  return ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), length,
                                reinterpret_cast<const wchar_t*>(b.data()), length,
                                TRUE) == CSTR_EQUAL;
}

}  // namespace tsn::sys
