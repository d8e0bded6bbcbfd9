// Driving the two progress dialogs from a test: a start callback that records the window it
// was given, records posted through the run's registry from a thread of their own as the
// background work posts them, and reading the bar.
#pragma once

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "gui/app/win32/WindowResultPoster.h"
#include "gui/toolkit/PostedRecords.h"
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

// Posts a heap copy of `record` to `dialog` through `records` from another thread, as the
// background work does.
template <typename Record>
void PostFromThread(HWND dialog, UINT message, PostedRecords<Record>& records,
                    const Record& record) {
  std::thread([dialog, message, &records, record] {
    PostToWindow(dialog, message, records, std::make_unique<Record>(record));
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
      PostFromThread(d, message_, *records_, closing_);
      PostMessageW(d, WM_CLOSE, 0, 0);
    }
  }

  using Registry = std::shared_ptr<PostedRecords<Record>>;
  // Runs `show` (the dialog's function) on the dialog's thread with a new registry of posted
  // records, the run's own; the dialog's window.
  HWND Run(std::function<void(Registry)> show) {
    records_ = std::make_shared<PostedRecords<Record>>();
    dialog_ = std::make_unique<DialogThread>([show = std::move(show), records = records_] {
      show(records);
      return 0;
    });
    return WaitForWindow(kDialogClass, title_, GetCurrentProcessId());
  }
  // Posts `record` as the background work does and waits until the status line shows `status`.
  ::testing::AssertionResult Post(HWND dialog, const Record& record, const std::u16string& status) {
    PostFromThread(dialog, message_, *records_, record);
    if (WaitUntil([&] { return ControlText(dialog, statusId_) == status; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "status: " << ToUtf8(ControlText(dialog, statusId_));
  }
  bool Ended() { return dialog_->WaitDone(); }

  // Messages that name no record of the run's registry: made-up keys, the key of a record
  // already taken, and a final record of this program that was never posted (which would end
  // the run if it were taken). The dialog ignores them all and still shows `next` after them;
  // the registry is left empty.
  void ExpectForeignKeysIgnored(HWND dialog, Record foreign, const Record& taken,
                                const std::u16string& takenStatus, const Record& next,
                                const std::u16string& nextStatus, int buttonId) {
    ASSERT_TRUE(foreign.finished);
    const intptr_t takenKey = records_->Keep(std::make_unique<Record>(taken));
    ASSERT_TRUE(PostMessageW(dialog, message_, 0, static_cast<LPARAM>(takenKey)));
    ASSERT_TRUE(WaitUntil([&] { return ControlText(dialog, statusId_) == takenStatus; }));
    const LPARAM keys[] = {1, -1, static_cast<LPARAM>(takenKey),
                           reinterpret_cast<LPARAM>(&foreign)};
    for (const LPARAM key : keys) PostMessageW(dialog, message_, 0, key);
    PumpFor(300);
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_EQ(ControlText(dialog, statusId_), takenStatus);

    ASSERT_TRUE(Post(dialog, next, nextStatus));
    EXPECT_EQ(ControlText(dialog, buttonId), u"取消");
    EXPECT_TRUE(ControlEnabled(dialog, buttonId));
    EXPECT_EQ(records_->Outstanding(), 0u);
  }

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
  Registry records_ = std::make_shared<PostedRecords<Record>>();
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
