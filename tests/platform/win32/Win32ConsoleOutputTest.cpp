// Text written to a console arrives as the characters meant, read back from the console's screen
// buffer; the C runtime's own stream would have shown the UTF-8 bytes in the console's code page.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/ConsoleOutput.h"

namespace tsn::sys {
namespace {

// The console's screen buffer (CONOUT$) stands in for standard output / error while the object
// lives.
class ConsoleAsStd {
 public:
  explicit ConsoleAsStd(DWORD which) : which_(which), saved_(::GetStdHandle(which)) {
    buffer_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (buffer_ != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(buffer_, &info)) {
      start_ = info.dwCursorPosition;
      ::SetStdHandle(which_, buffer_);
    }
  }
  ~ConsoleAsStd() {
    ::SetStdHandle(which_, saved_);
    if (buffer_ != INVALID_HANDLE_VALUE) ::CloseHandle(buffer_);
  }
  ConsoleAsStd(const ConsoleAsStd&) = delete;
  ConsoleAsStd& operator=(const ConsoleAsStd&) = delete;

  bool Made() const { return ::GetStdHandle(which_) == buffer_ && buffer_ != INVALID_HANDLE_VALUE; }

  // The characters written since the object was made, on the row where the cursor stood.
  std::u16string Written(size_t units) const {
    std::wstring cells(units, L'\0');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(buffer_, cells.data(), static_cast<DWORD>(units), start_, &read);
    return std::u16string(reinterpret_cast<const char16_t*>(cells.data()), read);
  }

 private:
  DWORD which_;
  HANDLE saved_;
  HANDLE buffer_ = INVALID_HANDLE_VALUE;
  COORD start_{0, 0};
};

TEST(ConsoleOutput, ConsoleGetsTheCharactersNotTheBytes) {
  // Under a test runner the program may be attached to a console it cannot read: a console of
  // its own then.
  if (!ConsoleAsStd(STD_OUTPUT_HANDLE).Made()) {
    ::FreeConsole();
    ::AllocConsole();
  }
  // Wine without a terminal gives a console whose screen buffer cannot be read back.
  // scripts/wine-pty gives one and says so: there the check must run.
  if (!ConsoleAsStd(STD_OUTPUT_HANDLE).Made()) {
    if (std::getenv("TSN_REQUIRE_CONSOLE") != nullptr) {
      FAIL() << "no console screen buffer can be read, although the program runs on a terminal";
    }
    GTEST_SKIP() << "no console screen buffer can be read here (run on a terminal: under Wine, "
                    "through scripts/wine-pty)";
  }
  const std::u16string expected = u"已卸载 (rc=0) 你好";
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    ConsoleAsStd console(which);
    if (which == STD_OUTPUT_HANDLE) {
      WriteOut("已卸载 (rc=0) 你好");
    } else {
      PrintErr("%s (rc=%d) %s", "已卸载", 0, "你好");
    }
    EXPECT_EQ(console.Written(expected.size()), expected)
        << (which == STD_OUTPUT_HANDLE ? "out" : "err");
    WriteOut("\n");
  }
}

}  // namespace
}  // namespace tsn::sys
