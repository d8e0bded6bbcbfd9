#include <windows.h>

#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/common/HttpTransportText.h"
#include "platform/win32/WideString.h"

namespace tsn::sys {

namespace {

// WinHTTP's numbers (12001 to 12999) have their words in its own library, not the system's.
HMODULE WordsModule(uint32_t winErr) {
  if (winErr <= 12000 || winErr >= 13000) return nullptr;
  return ::GetModuleHandleW(L"winhttp.dll");
}

}  // namespace

std::string WinErrorText(uint32_t winErr) {
  wchar_t* text = nullptr;
  const HMODULE module = WordsModule(winErr);
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
          (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0),
      module, winErr, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string words = length != 0 && text != nullptr ? FromWide(text, length) : u"";
  if (text != nullptr) ::LocalFree(text);
  while (!words.empty() && (words.back() == u'\r' || words.back() == u'\n' || words.back() == u' '))
    words.pop_back();
  const std::string number = std::to_string(winErr);
  if (words.empty()) {
    // Not every system's tables have WinHTTP's and the sockets' words.
    if (const char* known = TransferNumberWords(winErr)) return std::string(known) + "（" + number + "）";
    return "系统错误 " + number;
  }
  return ToUtf8(words) + "（" + number + "）";
}

}  // namespace tsn::sys
