// UTF-16 text at the Win32 boundary: wchar_t and char16_t are the same size on Windows, so the
// project's std::u16string is handed to the wide calls as it stands.
#pragma once

#include <string>

namespace tsn::sys {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

inline const wchar_t* AsWide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

inline std::u16string FromWide(const wchar_t* text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

}  // namespace tsn::sys
