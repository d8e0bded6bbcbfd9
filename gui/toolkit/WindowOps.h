// The few window calls the widget panel and the edit field make, behind a table of function
// pointers: the Windows table calls User32 (and DirectWrite for the text width); tests install a
// recording table and run the panel's and the field's logic without a window.
#pragma once

#include "gui/toolkit/UiTypes.h"

namespace tsn {

struct ui_window_ops {
  // Invalidates a client rectangle in pixels, without erasing.
  void (*invalidate)(ui_hwnd window, int left, int top, int right, int bottom);
  void (*set_capture)(ui_hwnd window);
  void (*release_capture)();
  // Requests one leave notification for the window; false when that failed.
  bool (*track_leave)(ui_hwnd window);
  void (*set_timer)(ui_hwnd window, unsigned id, unsigned ms);
  void (*kill_timer)(ui_hwnd window, unsigned id);
  void (*create_caret)(ui_hwnd window, int width, int height);
  void (*set_caret_pos)(int x, int y);
  void (*show_caret)(ui_hwnd window);
  void (*hide_caret)(ui_hwnd window);
  void (*destroy_caret)();
  // Width in DIPs of one line of `text` (zero-terminated) in text format `format`.
  float (*text_width)(const char16_t* text, int format);
};

// The table in use: the platform's own until ui_window_ops_set installs another.
const ui_window_ops& ui_ops();
// Installs `ops` (null: the platform's own) and returns the table that was in use.
const ui_window_ops* ui_window_ops_set(const ui_window_ops* ops);
// The platform's own table (User32 on Windows; calls that do nothing elsewhere).
const ui_window_ops* ui_window_ops_native();

}  // namespace tsn
