#include <windows.h>

#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {

std::string WinErrorText(uint32_t winErr) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, winErr, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string words = length != 0 && text != nullptr ? FromWide(text, length) : u"";
  if (text != nullptr) ::LocalFree(text);
  while (!words.empty() && (words.back() == u'\r' || words.back() == u'\n' || words.back() == u' '))
    words.pop_back();
  const std::string number = std::to_string(winErr);
  if (words.empty()) return "系统错误 " + number;
  return ToUtf8(words) + "（" + number + "）";
}

}  // namespace tsn::sys
