/*
 * Turns long paths into the "\\?\" form: LongPath first asks FullPathName for the absolute path,
 * then picks the prefix by the shape of that result.
 */
#include "platform/win32/LongPath.h"

#include <windows.h>

#include "platform/win32/WideString.h"

namespace tsn::sys {
namespace {

// A folder path must leave room for an 8.3 name below MAX_PATH, so the prefix starts there.
constexpr size_t kPlainLimit = MAX_PATH - 12;

bool StartsWith(const std::u16string& text, std::u16string_view start) {
  return text.compare(0, start.size(), start) == 0;
}

}  // namespace

std::u16string FullPathName(const std::u16string& path) {
  std::u16string full(path.size() + 1, u'\0');
  // GetFullPathNameW returns the length without terminator when the buffer fits, else the size
  // needed with it; e.g. "a" gets 2 units, needs 9 for "C:\dir\a", resizes, then gets 8.
  for (;;) {
    const DWORD n = ::GetFullPathNameW(WidePtr(path), static_cast<DWORD>(full.size()),
                                       reinterpret_cast<wchar_t*>(full.data()), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
}

std::u16string LongPath(const std::u16string& path) {
  if (path.size() < kPlainLimit || StartsWith(path, u"\\\\?\\")) return path;
  const std::u16string full = FullPathName(path);
  if (StartsWith(full, u"\\\\.\\") || StartsWith(full, u"\\\\?\\")) return full;
  // A share "\\srv\x" becomes "\\?\UNC\srv\x".
  if (StartsWith(full, u"\\\\")) return u"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == u':' && full[2] == u'\\') return u"\\\\?\\" + full;
  return path;
}

}  // namespace tsn::sys
