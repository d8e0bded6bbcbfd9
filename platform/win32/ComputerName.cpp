/*
 * Reads the computer's name into a 16-unit buffer; a failed read or an empty name gives nothing.
 */
#include "platform/ComputerName.h"

#include <windows.h>

#include "platform/win32/WideString.h"

namespace tsn::sys {

std::optional<std::u16string> ComputerName() {
  wchar_t name[16] = {};
  DWORD size = 16;
  if (!GetComputerNameW(name, &size) || size == 0) return std::nullopt;
  return FromWide(name, size);
}

}  // namespace tsn::sys
