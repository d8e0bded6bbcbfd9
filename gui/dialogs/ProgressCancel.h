// The cancel protocol of the two progress dialogs (migration and update download). The work
// runs elsewhere and shares only an atomic flag with the dialog; the dialog can ask it to stop
// but stays open until the work's final record has arrived.
//
//   running    -- button or close box: set the flag -->  cancelling
//   running, cancelling  -- final record -->  finished
//   finished   -- button: end with IDOK; close box: end with IDCANCEL
//
// The Esc key does nothing in any state.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace tsn {

inline constexpr char16_t kProgressCancelLabel[] = u"取消";
inline constexpr char16_t kProgressCancellingLabel[] = u"取消中…";
inline constexpr char16_t kProgressCloseLabel[] = u"关闭";

enum class ProgressAction {
  kNothing,          // the dialog stays as it is
  kCancelRequested,  // the flag went from false to true: show "取消中…", disable the button
  kEndOk,            // end the dialog with IDOK
  kEndCancel,        // end the dialog with IDCANCEL
};

class ProgressCancel {
 public:
  // `flag` may be empty: no cancel request is then possible.
  explicit ProgressCancel(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}

  // The dialog's one button ("取消", later "关闭").
  ProgressAction Button() { return finished_ ? ProgressAction::kEndOk : Request(); }
  // The caption's close box.
  ProgressAction CloseBox() { return finished_ ? ProgressAction::kEndCancel : Request(); }
  // The final record has been shown.
  void Finish() { finished_ = true; }
  bool Finished() const { return finished_; }

 private:
  // Sets the flag when it is still false (never resets it).
  ProgressAction Request() {
    if (!flag_ || flag_->exchange(true)) return ProgressAction::kNothing;
    return ProgressAction::kCancelRequested;
  }

  std::shared_ptr<std::atomic<bool>> flag_;
  bool finished_ = false;
};

}  // namespace tsn
