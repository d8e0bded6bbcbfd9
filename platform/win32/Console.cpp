#include "platform/Console.h"

#include <windows.h>
#include <conio.h>

#include <atomic>

namespace tsn::sys {
namespace {

// The console mode to put back when a control event (Ctrl+C, close, logoff, shutdown) ends the
// process while keys are read without echo. Only one hidden prompt is open at a time.
std::atomic<HANDLE> g_restoreHandle{nullptr};
std::atomic<DWORD> g_savedMode{0};
std::atomic<bool> g_cancelled{false};

BOOL WINAPI RestoreOnControlEvent(DWORD) {
  const HANDLE input = g_restoreHandle.load();
  if (input != nullptr) SetConsoleMode(input, g_savedMode.load());
  return FALSE;  // the next handler (by default: end the process) still runs
}

class ConsoleInput final : public KeySource {
 public:
  ConsoleInput() {
    input_ = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input_ == INVALID_HANDLE_VALUE || input_ == nullptr || !GetConsoleMode(input_, &mode)) {
      return;  // not a console: the mode is left alone
    }
    saved_ = mode;
    g_savedMode.store(mode);
    g_restoreHandle.store(input_);
    handlerSet_ = SetConsoleCtrlHandler(RestoreOnControlEvent, TRUE) != FALSE;
    // Echo off, line input on, every other bit as it was.
    const DWORD hidden = (mode & ~DWORD{ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT}) | ENABLE_LINE_INPUT;
    changed_ = SetConsoleMode(input_, hidden) != FALSE;
  }

  ~ConsoleInput() override {
    if (changed_) SetConsoleMode(input_, saved_);
    g_restoreHandle.store(nullptr);
    if (handlerSet_) SetConsoleCtrlHandler(RestoreOnControlEvent, FALSE);
  }

  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  std::optional<char16_t> NextKey() override {
    if (g_cancelled.load()) return std::nullopt;
    const wint_t key = _getwch();
    if (g_cancelled.load()) return std::nullopt;
    if (key == WEOF) return std::nullopt;  // end of input, never a character
    return static_cast<char16_t>(key);
  }

 private:
  HANDLE input_ = nullptr;
  DWORD saved_ = 0;
  bool changed_ = false;
  bool handlerSet_ = false;
};

}  // namespace

void UseUtf8ConsoleOutput() { SetConsoleOutputCP(CP_UTF8); }

std::unique_ptr<KeySource> OpenHiddenInput() { return std::make_unique<ConsoleInput>(); }

// A key read waiting in _getwch is woken by an Enter put into the console's input; the flag
// makes it no answer.
void CancelHiddenInput() {
  g_cancelled.store(true);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &mode)) return;
  INPUT_RECORD enter[2] = {};
  for (int i = 0; i < 2; ++i) {
    enter[i].EventType = KEY_EVENT;
    enter[i].Event.KeyEvent.bKeyDown = i == 0 ? TRUE : FALSE;
    enter[i].Event.KeyEvent.wRepeatCount = 1;
    enter[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
    enter[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
  }
  DWORD written = 0;
  WriteConsoleInputW(input, enter, 2, &written);
}

bool HiddenInputCancelled() { return g_cancelled.load(); }

}  // namespace tsn::sys
