#include <windows.h>

#include "platform/MessageInserts.h"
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

// The system's message for the number with its inserts filled and no line end; empty when it
// has none. FormatMessage is never given arguments: the inserts come back as they stand.
std::u16string SystemWords(uint32_t winErr, const std::u16string& subject) {
  wchar_t* text = nullptr;
  const HMODULE module = WordsModule(winErr);
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
          (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0),
      module, winErr, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const std::u16string raw = length != 0 && text != nullptr ? FromWide(text, length) : u"";
  if (text != nullptr) ::LocalFree(text);
  std::u16string words = FillMessageInserts(raw, subject);
  while (!words.empty() && (words.back() == u'\r' || words.back() == u'\n' || words.back() == u' '))
    words.pop_back();
  return words;
}

}  // namespace

std::string WinErrorReason(uint32_t winErr) {
  std::u16string words = SystemWords(winErr, u"");
  // A reason in brackets inside a sentence: without the message's own full stop.
  while (!words.empty() && (words.back() == u'.' || words.back() == u'。' || words.back() == u' '))
    words.pop_back();
  return words.empty() ? std::string() : "（" + ToUtf8(words) + "）";
}

std::string WinErrorText(uint32_t winErr, const std::u16string& subject) {
  const std::u16string words = SystemWords(winErr, subject);
  const std::string number = std::to_string(winErr);
  if (words.empty()) {
    // Not every system's tables have WinHTTP's and the sockets' words.
    if (const char* known = TransferNumberWords(winErr)) return std::string(known) + "（" + number + "）";
    return "系统错误 " + number;
  }
  return ToUtf8(words) + "（" + number + "）";
}

std::string WinErrorText(uint32_t winErr) { return WinErrorText(winErr, u""); }

}  // namespace tsn::sys
