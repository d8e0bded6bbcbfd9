// std::filesystem paths from and to our UTF-16 text, always through UTF-8 (never through
// wchar_t, whose width and encoding differ between systems).
#pragma once

#include <filesystem>
#include <string>

#include "platform/Utf.h"

namespace tsn {

inline std::filesystem::path ToFsPath(const std::u16string& path) {
  const std::string utf8 = ToUtf8(path);
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::u16string FromFsPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return ToUtf16(std::string(utf8.begin(), utf8.end()));
}

}  // namespace tsn
