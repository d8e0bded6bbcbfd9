// UTF-16 text at Win32 calls: std::u16string and wchar_t share their layout on Windows, so the
// conversion is a cast, never a copy through a code page.
#pragma once

#include <cwchar>
#include <string>

namespace tsn::sys {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide characters are UTF-16 units");

inline const wchar_t* WidePtr(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

inline std::u16string FromWide(const wchar_t* text, size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

}  // namespace tsn::sys
