// Runs a modal dialog of the tray program on a thread of its own, so that the test's thread
// stays free to find the dialog, drive it and wait for its answer (pumping its own windows).
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "gui/dialogs/win32/DialogRun.h"  // ControlText
#include "tests/support/win32/GuiHarness.h"

// Dialog tests need a display to show the dialogs on.
#define SKIP_WITHOUT_DISPLAY() \
  if (!HaveDisplay()) GTEST_SKIP() << "no X display: run under scripts/wine-env --display"

namespace tsn::test::gui {

using tsn::ControlText;

inline constexpr char16_t kDialogClass[] = u"#32770";

class DialogThread {
 public:
  // Starts `show` on a new thread; it returns what the dialog's function returned.
  explicit DialogThread(std::function<int()> show)
      : thread_([this, show = std::move(show)] {
          result_ = show();
          done_ = true;
        }) {}
  ~DialogThread() {
    if (!done_) {
      // A dialog left open by a failed test: close it so that the thread can be joined.
      if (HWND d = FindTopWindow(kDialogClass, u"", GetCurrentProcessId())) {
        PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
      }
      WaitUntil([this] { return done_.load(); });
    }
    if (thread_.joinable()) thread_.join();
  }
  DialogThread(const DialogThread&) = delete;
  DialogThread& operator=(const DialogThread&) = delete;

  // Waits for the dialog's function to return; false when it still runs after the wait.
  bool WaitDone() { return WaitUntil([this] { return done_.load(); }); }
  int Result() const { return result_; }

 private:
  std::atomic<bool> done_{false};
  int result_ = 0;
  std::thread thread_;
};

// The three ways of leaving a dialog without confirming: its button with id 2, the Esc key
// and the caption's close box.
struct CloseWay {
  const char* name;
  void (*close)(HWND dialog);
};
inline const CloseWay kCloseWays[] = {
    {"button 2", [](HWND d) { ClickButton(GetDlgItem(d, IDCANCEL)); }},
    {"esc", [](HWND d) { PressKeyIn(d, VK_ESCAPE); }},
    {"close box", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
};

// How many controls the dialog has (as many as its template's records).
inline int ChildCount(HWND dialog) {
  int n = 0;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) ++n;
  return n;
}

// The dialog sits centred on the primary monitor's work area, above non-topmost windows.
inline ::testing::AssertionResult CentredAndTopmost(HWND dialog) {
  RECT w{};
  RECT work{};
  GetWindowRect(dialog, &w);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = work.left + ((work.right - work.left) - (w.right - w.left)) / 2;
  const int y = work.top + ((work.bottom - work.top) - (w.bottom - w.top)) / 2;
  if (w.left != x || w.top != y) {
    return ::testing::AssertionFailure() << "at " << w.left << "," << w.top << ", expected "
                                         << x << "," << y;
  }
  if (!(GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST)) {
    return ::testing::AssertionFailure() << "not topmost";
  }
  return ::testing::AssertionSuccess();
}

inline bool ControlEnabled(HWND dialog, int id) {
  return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
}

}  // namespace tsn::test::gui
