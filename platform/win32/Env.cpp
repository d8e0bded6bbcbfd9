#include "platform/Env.h"

#include <windows.h>

#include "platform/Utf.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {
namespace {

// The wide-character buffer the application-data folder is read into; a longer APPDATA does not
// fit and names no folder.
constexpr DWORD kAppDataBuffer = MAX_PATH;

}  // namespace

std::optional<std::u16string> GetEnv(std::string_view name) {
  const std::u16string wideName = ToUtf16(name);
  std::u16string value(128, u'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(WidePtr(wideName),
                                              reinterpret_cast<wchar_t*>(value.data()),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::u16string();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminator; the value may also have grown meanwhile
  }
}

std::u16string AppDataFolder() {
  wchar_t buffer[kAppDataBuffer];
  const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", buffer, kAppDataBuffer);
  if (n == 0 || n >= kAppDataBuffer) return {};  // unset, empty, or left unfilled: too long
  std::u16string folder = FromWide(buffer, n) + u"\\Tessarine";
  // An existing folder is fine; any other failure shows at the first file made inside.
  (void)::CreateDirectoryW(WidePtr(folder), nullptr);
  return folder;
}

std::u16string TempFolder() {
  std::u16string path(MAX_PATH + 1, u'\0');
  for (;;) {
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(path.size()),
                                   reinterpret_cast<wchar_t*>(path.data()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n + 1);
  }
  // "C:\" keeps its separator: without it the drive's current folder would be meant.
  while (path.size() > 3 && path.back() == u'\\') path.pop_back();
  return path;
}

}  // namespace tsn::sys
