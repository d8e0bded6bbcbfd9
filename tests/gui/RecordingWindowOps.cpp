/*
 * Replaces the UI layer's window operations with a table that records each call as a formatted
 * text line in the live RecordingWindowOps instance's calls, so tests can check which window calls
 * were made and in what order. The constructor installs the table and keeps the table it replaced;
 * the destructor puts that one back and clears the instance pointer. Only one instance is recorded
 * at a time, through a file-level pointer. Text measurement is answered with a fixed width per
 * character, so layout results stay predictable.
 */
#include "tests/gui/RecordingWindowOps.h"

#include <cstdarg>
#include <cstdio>

namespace tsn::test {
namespace {

// The lambdas in kOps capture nothing, so they reach the recording instance through this pointer.
// It is set only between construction and destruction.
RecordingWindowOps* active = nullptr;

void Record(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
void Record(const char* format, ...) {
  // vsnprintf truncates a formatted line to 95 characters plus the terminator.
  char line[96];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  active->calls.emplace_back(line);
}

// Aggregate initialisation: the entries must follow the field order of ui_window_ops. The
// leave-tracking entry returns the instance's trackResult, so a test can choose that answer.
const ui_window_ops kOps = {
    [](ui_hwnd, int l, int t, int r, int b) { Record("invalidate(%d,%d,%d,%d)", l, t, r, b); },
    [](ui_hwnd) { Record("set_capture"); },
    [] { Record("release_capture"); },
    [](ui_hwnd) {
      Record("track_leave");
      return active->trackResult;
    },
    [](ui_hwnd, unsigned id, unsigned ms) {
      Record("set_timer(%d,%d)", static_cast<int>(id), static_cast<int>(ms));
    },
    [](ui_hwnd, unsigned id) { Record("kill_timer(%d)", static_cast<int>(id)); },
    [](ui_hwnd, int w, int h) { Record("create_caret(%d,%d)", w, h); },
    [](int x, int y) { Record("caret(%d,%d)", x, y); },
    [](ui_hwnd) { Record("show_caret"); },
    [](ui_hwnd) { Record("hide_caret"); },
    [] { Record("destroy_caret"); },
    [](const char16_t* text, int) {
      // Counts characters up to the terminator and ignores the length argument. Each character is
      // 7 units wide, so "ab" measures 14.
      float n = 0;
      while (text[static_cast<size_t>(n)] != 0) ++n;
      return n * 7.0f;
    },
};

}  // namespace

RecordingWindowOps::RecordingWindowOps() {
  active = this;
  previous_ = ui_window_ops_set(&kOps);
}

RecordingWindowOps::~RecordingWindowOps() {
  ui_window_ops_set(previous_);
  active = nullptr;
}

// rfind(prefix, 0) == 0 is a starts-with test. For example, "set_timer" counts "set_timer(1,100)"
// but not "kill_timer(1)".
size_t RecordingWindowOps::Count(const std::string& prefix) const {
  size_t n = 0;
  for (const auto& call : calls) n += call.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace tsn::test
