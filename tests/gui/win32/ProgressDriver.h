// Driving the two progress dialogs from a test: a start callback that records the window it
// was given, records posted from a thread of their own as the background work posts them, and
// reading the bar.
#pragma once

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "platform/Utf.h"
#include "tests/gui/win32/DialogDriver.h"

namespace tsn::test::gui {

// What the dialog gave its start callback.
struct StartRecord {
  std::atomic<HWND> window{nullptr};
  std::atomic<int> calls{0};

  std::function<void(HWND)> Callback() {
    return [this](HWND w) {
      window = w;
      ++calls;
    };
  }
};

// Posts a heap copy of `record` to `dialog` from another thread, as the background work does;
// the record is deleted here when posting fails.
template <typename Record>
void PostFromThread(HWND dialog, UINT message, const Record& record) {
  std::thread([dialog, message, record] {
    auto* heap = new Record(record);
    if (!PostMessageW(dialog, message, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
  }).join();
}

// Keeps a screenshot of the dialog under the test's name and `label`.
inline void KeepShot(HWND dialog, const char* label) {
  const auto shot = Screenshot::Of(dialog);
  ASSERT_TRUE(shot);
  shot->SaveArtifact(label);
}

struct BarState {
  int low = 0;
  int high = 0;
  int pos = 0;
  bool operator==(const BarState&) const = default;
};

inline BarState ReadBar(HWND dialog, int id) {
  const HWND bar = GetDlgItem(dialog, id);
  PBRANGE range{};
  SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  return {range.iLow, range.iHigh, static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0))};
}

inline std::ostream& operator<<(std::ostream& os, const BarState& b) {
  return os << b.pos << " of " << b.low << ".." << b.high;
}

// The shared part of the progress dialogs' fixtures: an owner window of the test's thread, the
// dialog on a thread of its own, its start callback's record, and records posted to it.
template <typename Record>
class ProgressDialogTest : public ::testing::Test {
 protected:
  // `closing` is a final record that lets a dialog left open by a failed check be closed.
  ProgressDialogTest(const char16_t* title, UINT message, int statusId, Record closing)
      : title_(title), message_(message), statusId_(statusId), closing_(std::move(closing)) {}
  ~ProgressDialogTest() override {
    // Such a dialog ignores the IDCANCEL that DialogThread sends.
    if (HWND d = FindTopWindow(kDialogClass, title_, GetCurrentProcessId())) {
      PostFromThread(d, message_, closing_);
      PostMessageW(d, WM_CLOSE, 0, 0);
    }
  }

  // Runs `show` (the dialog's function) on the dialog's thread; the dialog's window.
  HWND Run(std::function<void()> show) {
    dialog_ = std::make_unique<DialogThread>([show = std::move(show)] {
      show();
      return 0;
    });
    return WaitForWindow(kDialogClass, title_, GetCurrentProcessId());
  }
  // Posts `record` as the background work does and waits until the status line shows `status`.
  ::testing::AssertionResult Post(HWND dialog, const Record& record, const std::u16string& status) {
    PostFromThread(dialog, message_, record);
    if (WaitUntil([&] { return ControlText(dialog, statusId_) == status; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "status: " << ToUtf8(ControlText(dialog, statusId_));
  }
  bool Ended() { return dialog_->WaitDone(); }

  // The dialog as it opens: the start callback called once with its window, the template's
  // controls and the bar, centred, the first status text, "取消" and an empty bar of 0..barMax.
  void ExpectOpened(HWND dialog, int templateControls, const std::u16string& status, int buttonId,
                    int barId, int barMax) {
    ASSERT_TRUE(WaitUntil([&] { return started_.calls == 1; }));
    EXPECT_EQ(started_.window.load(), dialog);
    EXPECT_EQ(ChildCount(dialog), templateControls + 1);
    EXPECT_TRUE(CentredAndTopmost(dialog));
    EXPECT_EQ(ControlText(dialog, statusId_), status);
    EXPECT_EQ(ControlText(dialog, buttonId), u"取消");
    EXPECT_EQ(ReadBar(dialog, barId), (BarState{0, barMax, 0}));
  }

  TestWindow owner_{u"Owner", 600, 400, 0xF0F0F0};
  StartRecord started_;

 private:
  std::u16string title_;
  UINT message_;
  int statusId_;
  Record closing_;
  std::unique_ptr<DialogThread> dialog_;
};

// The colour of the bar at `fraction` of its width, on its middle line.
inline uint32_t BarPixel(const Screenshot& shot, HWND dialog, int id, double fraction) {
  RECT window{};
  RECT bar{};
  GetWindowRect(dialog, &window);
  GetWindowRect(GetDlgItem(dialog, id), &bar);
  const int x = bar.left - window.left + static_cast<int>((bar.right - bar.left) * fraction);
  const int y = (bar.top + bar.bottom) / 2 - window.top;
  return shot.PixelAt(x, y);
}

}  // namespace tsn::test::gui
