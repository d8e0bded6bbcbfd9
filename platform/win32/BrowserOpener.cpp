/*
 * Opens a URL through the shell's open verb, reporting a Windows error number and its text on
 * failure.
 */
#include "platform/BrowserOpener.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {

bool LaunchBrowser(const std::string& url, uint32_t& winErr) {
  const std::u16string wide = ToUtf16(url);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", WidePtr(wide), nullptr, nullptr, SW_SHOWNORMAL));
  // Above 32 is success; otherwise the last error, or the returned code when that error is 0,
  // becomes winErr.
  if (result > 32) return true;
  winErr = GetLastError();
  if (winErr == 0) winErr = static_cast<uint32_t>(result);
  return false;
}

std::string BrowserFailureText(uint32_t winErr) { return WinErrorText(winErr); }

}  // namespace tsn::sys
