// The harness of the tray program's window tests (Windows build; under Wine in the prefix and
// on the Xvfb display that scripts/wine-env --display makes): starting programs, finding their
// windows, posting messages, clicking and typing, bounded waits, screenshots of a window's
// rectangle and pixel probes at device-independent coordinates.
//
// Every wait is bounded. Waiting pumps the calling thread's messages, so windows of the test's
// own thread keep painting and answering. A failing probe keeps its screenshot as a PNG under
// the build folder (gui-artifacts/); TSN_GUI_KEEP_SHOTS=1 keeps every screenshot there.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tsn::test::gui {

inline constexpr int kWaitMs = 10000;

// Windows can be shown and captured: always on Windows; under Wine only with an X display.
// Window tests skip without one (GTEST_SKIP), saying so.
bool HaveDisplay();

// Dispatches this thread's messages for `ms` milliseconds.
void PumpFor(int ms);
// Dispatches this thread's messages until `done` holds or `timeoutMs` passed; returns done().
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs);

// A visible top-level window whose class and title are the given ones (an empty text matches
// any) and, when `processId` is not 0, that belongs to that process; nullptr when none.
HWND FindTopWindow(const std::u16string& className, const std::u16string& title,
                   DWORD processId = 0);
HWND WaitForWindow(const std::u16string& className, const std::u16string& title,
                   DWORD processId = 0, int timeoutMs = kWaitMs);
// Waits until the window no longer exists.
bool WaitForWindowGone(HWND window, int timeoutMs = kWaitMs);

// Pixels per device-independent pixel of the window (its DPI / 96).
double DipScale(HWND window);
// A point of the window's client area, given in DIPs, in screen pixels.
POINT ClientDipToScreen(HWND window, double xDip, double yDip);

// Puts the window in front and gives it the keyboard focus (of this thread's windows).
void BringToFront(HWND window);
// Moves the pointer outside the window, so that no hover state shows in a screenshot.
void MovePointerAway(HWND window);
// A real left click (pointer moved there, button down and up) at a client point in DIPs.
bool ClickAt(HWND window, double xDip, double yDip);
// A click on a standard button, as its owner sees it (BM_CLICK).
void ClickButton(HWND button);
// Types the text into the focused window, one UTF-16 unit at a time.
bool SendText(const std::u16string& text);
// Presses and releases one virtual key (it goes to whichever window has the keyboard focus).
bool SendKey(WORD virtualKey);
// Presses and releases one virtual key in `window`'s thread, as that thread's message loop sees
// a key: to its focused control when that is the window or inside it, else to the window itself.
// Unlike SendKey it does not depend on which window is in the foreground.
bool PressKeyIn(HWND window, WORD virtualKey);

// A program started for a test; ended by force when the object goes while it still runs.
class Program {
 public:
  // Starts `path` with `args`, in this process's environment; nullptr when it cannot start.
  static std::unique_ptr<Program> Start(const std::u16string& path,
                                        const std::vector<std::u16string>& args = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  DWORD Id() const { return info_.dwProcessId; }
  // A top-level window of that class that belongs to the program, shown or not; nullptr when
  // none.
  HWND WindowOfClass(const std::u16string& className) const;
  // The exit code, or nothing when the program still runs after `timeoutMs`.
  std::optional<DWORD> WaitForExit(int timeoutMs = kWaitMs);
  // Under Wine, for a program that seems to hang: the backtrace of each of its threads as
  // winedbg takes them, after a line naming the threads in that order. Bounded; empty when not
  // under Wine.
  std::string ThreadBacktraces() const;

 private:
  Program() = default;
  PROCESS_INFORMATION info_{};
};

// Colours are 0xRRGGBB.
class Screenshot {
 public:
  // The window's rectangle as it shows on the screen, once two captures in a row agree (at
  // most a few seconds), with the pointer moved away first. Nothing when capturing fails.
  static std::optional<Screenshot> Of(HWND window);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The colour of an image pixel (window-rectangle coordinates).
  uint32_t PixelAt(int x, int y) const;
  // The colour at a point of the client area given in DIPs must be `rgb`, each channel within
  // `tolerance`. A failure keeps the screenshot and names it.
  ::testing::AssertionResult Probe(double xDip, double yDip, uint32_t rgb,
                                   int tolerance = 8) const;

  bool SavePng(const std::u16string& path) const;
  // Saves the screenshot under the build folder's gui-artifacts/, named after the running
  // test and `label`; returns the path (empty on failure).
  std::u16string SaveArtifact(const std::string& label) const;

 private:
  std::vector<uint8_t> bgra_;
  int width_ = 0;
  int height_ = 0;
  int clientX_ = 0;  // where the client area starts in the image
  int clientY_ = 0;
  double scale_ = 1.0;
};

// Registers (once per name) a window class for test windows whose procedure is set per window
// after creation (GWLP_WNDPROC); false when registering failed.
bool RegisterTestWindowClass(const wchar_t* className);

// A bare top-level window for tests, in the calling thread: a caption, a client area of the
// given DIP size filled with one colour and a few coloured rectangles, and standard child
// controls on request. It records the commands and private messages (WM_APP and above) it gets.
class TestWindow {
 public:
  struct Fill {
    RECT dip;  // client coordinates in DIPs
    uint32_t rgb;
  };
  struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };

  TestWindow(const std::u16string& title, int widthDip, int heightDip, uint32_t background,
             std::vector<Fill> fills = {});
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND Handle() const { return window_; }
  // A push button or an edit field with control id `id` at a client rectangle in DIPs.
  HWND AddButton(int id, const std::u16string& text, RECT dip);
  HWND AddEdit(int id, RECT dip);
  // The recorded messages with this number, oldest first.
  std::vector<Received> ReceivedOf(UINT message) const;

  static constexpr const char16_t* kClassName = u"TsnTestWindow";

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  RECT ToPixels(RECT dip) const;

  HWND window_ = nullptr;
  uint32_t background_;
  std::vector<Fill> fills_;
  std::vector<Received> received_;
};

}  // namespace tsn::test::gui
