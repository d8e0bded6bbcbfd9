// Waits, window search and input of the GUI test harness.
#include <cmath>

#include "platform/win32/WideString.h"
#include "tests/support/Wine.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

// Longest single sleep inside PumpFor and the pump length between checks in WaitUntil, so a
// waited-for condition is rechecked about every 20 ms plus the time the dispatched messages take.
constexpr int kPumpStepMs = 20;

// Filters carried into Visit through EnumWindows' LPARAM. An empty className or title, or a
// processId of 0, lets any window pass that test. found stays null when no window matches.
struct Search {
  const std::u16string* className;
  const std::u16string* title;
  DWORD processId;
  HWND found;
};

// Returning FALSE stops EnumWindows, so of several matching windows only the first one EnumWindows
// reaches is kept.
BOOL CALLBACK Visit(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  if (search->processId != 0) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId) return TRUE;
  }
  // Names are read into 256 units, so a class name or title of 256 or more units comes back cut
  // short and never equals the wanted string.
  wchar_t text[256] = {};
  if (!search->className->empty()) {
    GetClassNameW(window, text, 256);
    if (std::u16string(reinterpret_cast<const char16_t*>(text)) != *search->className) return TRUE;
  }
  if (!search->title->empty()) {
    GetWindowTextW(window, text, 256);
    if (std::u16string(reinterpret_cast<const char16_t*>(text)) != *search->title) return TRUE;
  }
  search->found = window;
  return FALSE;
}

// SendInput returns how many events it injected, so this is false if any event of the batch was
// not injected.
bool SendInputs(INPUT* inputs, UINT count) {
  return SendInput(count, inputs, sizeof(INPUT)) == count;
}

}  // namespace

// Under Wine, this is true when DISPLAY has a non-empty value, even one longer than the buffer,
// because the call then returns the size it needs.
bool HaveDisplay() {
  if (!RunningUnderWine()) return true;
  wchar_t display[64] = {};
  return GetEnvironmentVariableW(L"DISPLAY", display, 64) > 0;
}

void PumpFor(int ms) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
  do {
    MSG msg;
    // A window that keeps repainting itself never empties the queue: the clock ends the loop.
    while (GetTickCount64() < end && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Leaving here avoids one more sleep of up to kPumpStepMs after the time is already used up.
    if (GetTickCount64() >= end) break;
    // The wait ends early as soon as any message reaches this thread's queue, so input is handled
    // without waiting out the full step.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kPumpStepMs, QS_ALLINPUT);
  } while (GetTickCount64() < end);
}

// done is called only on this thread, between pumps. At the deadline it is asked once more, so a
// condition that turned true in the last pump still counts. A 100 ms timeout gives about five
// pumps.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  while (!done()) {
    if (GetTickCount64() >= end) return done();
    PumpFor(kPumpStepMs);
  }
  return true;
}

HWND FindTopWindow(const std::u16string& className, const std::u16string& title,
                   DWORD processId) {
  // Search holds pointers to the caller's strings. That works because EnumWindows calls Visit
  // synchronously and returns before this function does.
  Search search{&className, &title, processId, nullptr};
  EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForWindow(const std::u16string& className, const std::u16string& title,
                   DWORD processId, int timeoutMs) {
  HWND found = nullptr;
  // Each check stores its result in found, so after a timeout found holds the last, null result.
  WaitUntil([&] { return (found = FindTopWindow(className, title, processId)) != nullptr; },
            timeoutMs);
  return found;
}

bool WaitForWindowGone(HWND window, int timeoutMs) {
  return WaitUntil([&] { return !IsWindow(window); }, timeoutMs);
}

// 96 DPI is a scale of 1.0, and 144 DPI gives 1.5. A result of 0, which GetDpiForWindow returns
// for an invalid window, falls back to 1.0.
double DipScale(HWND window) {
  const UINT dpi = GetDpiForWindow(window);
  return dpi == 0 ? 1.0 : dpi / 96.0;
}

// Each coordinate is scaled and rounded, then moved from client to screen space. At a scale of
// 1.5, (10.3, 20) DIP becomes client pixel (15, 30), because lround(15.45) is 15.
POINT ClientDipToScreen(HWND window, double xDip, double yDip) {
  const double scale = DipScale(window);
  POINT at{static_cast<LONG>(std::lround(xDip * scale)),
           static_cast<LONG>(std::lround(yDip * scale))};
  ClientToScreen(window, &at);
  return at;
}

// Several calls are made because the system may refuse SetForegroundWindow. The pump then lets the
// window handle the activation and paint messages these calls cause.
void BringToFront(HWND window) {
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  SetForegroundWindow(window);
  SetActiveWindow(window);
  SetFocus(window);
  PumpFor(50);
}

// Screenshot::Of calls this before each capture so that the pointer is off the window.
void MovePointerAway(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  // Below and right of the window when the screen has room there, else above and left.
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  // On a 1920-wide screen, a window whose right edge is 1900 gets x = 1910. With a right edge of
  // 1915 and a left edge of 500, it gets x = 490 instead.
  const int x = r.right + 10 < width ? r.right + 10 : (r.left > 10 ? r.left - 10 : 0);
  const int y = r.bottom + 10 < height ? r.bottom + 10 : (r.top > 10 ? r.top - 10 : 0);
  SetCursorPos(x, y);
  PumpFor(50);
}

// The down and up events carry no position and no move flag, so the click lands where SetCursorPos
// put the pointer. The first pump lets the window see the pointer arrive before the button goes
// down.
bool ClickAt(HWND window, double xDip, double yDip) {
  const POINT at = ClientDipToScreen(window, xDip, yDip);
  if (!SetCursorPos(at.x, at.y)) return false;
  PumpFor(50);
  INPUT inputs[2] = {};
  inputs[0].type = inputs[1].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  const bool sent = SendInputs(inputs, 2);
  PumpFor(50);
  return sent;
}

// SendMessageW returns only after the button has handled BM_CLICK, and this needs neither the
// cursor nor the focus.
void ClickButton(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }

// Each UTF-16 unit goes as its own Unicode key down and key up, so a surrogate pair becomes two
// units in a row. The keys go to whichever window has the keyboard focus. Empty text sends nothing
// and counts as sent.
bool SendText(const std::u16string& text) {
  std::vector<INPUT> inputs;
  for (const char16_t unit : text) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    down.ki.wScan = unit;
    down.ki.dwFlags = KEYEVENTF_UNICODE;
    INPUT up = down;
    up.ki.dwFlags |= KEYEVENTF_KEYUP;
    inputs.push_back(down);
    inputs.push_back(up);
  }
  const bool sent = inputs.empty() || SendInputs(inputs.data(), static_cast<UINT>(inputs.size()));
  PumpFor(50);
  return sent;
}

// The key goes through the system input queue, so it reaches the focused window of the foreground
// thread, not a chosen window.
bool SendKey(WORD virtualKey) {
  INPUT inputs[2] = {};
  inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = inputs[1].ki.wVk = virtualKey;
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  const bool sent = SendInputs(inputs, 2);
  PumpFor(50);
  return sent;
}

// Posting straight to the window's queue does not need the window to be in the foreground. The
// target is the window's focused descendant when its thread has one, and otherwise the window
// itself.
bool PressKeyIn(HWND window, WORD virtualKey) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  HWND target = window;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) && info.hwndFocus &&
      (info.hwndFocus == window || IsChild(window, info.hwndFocus))) {
    target = info.hwndFocus;
  }
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC)) << 16;
  const LPARAM down = 1 | scan;
  // The lParam holds repeat count 1 and the scan code in bits 16–23. Key up also sets bit 30
  // (previous state) and bit 31 (transition). For VK_RETURN, whose scan code is 0x1C, down is
  // 0x001C0001 and up is 0xC01C0001.
  const LPARAM up = down | (LPARAM{1} << 30) | (LPARAM{1} << 31);
  const bool sent = PostMessageW(target, WM_KEYDOWN, virtualKey, down) &&
                    PostMessageW(target, WM_KEYUP, virtualKey, up);
  PumpFor(50);
  return sent;
}

}  // namespace tsn::test::gui
