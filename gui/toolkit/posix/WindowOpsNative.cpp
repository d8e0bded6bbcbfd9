#include "gui/toolkit/WindowOps.h"

namespace tsn {

// Without windows there is nothing to call: every operation does nothing and text has no width.
const ui_window_ops* ui_window_ops_native() {
  static const ui_window_ops ops = {
      [](ui_hwnd, int, int, int, int) {},
      [](ui_hwnd) {},
      [] {},
      [](ui_hwnd) { return false; },
      [](ui_hwnd, unsigned, unsigned) {},
      [](ui_hwnd, unsigned) {},
      [](ui_hwnd, int, int) {},
      [](int, int) {},
      [](ui_hwnd) {},
      [](ui_hwnd) {},
      [] {},
      [](const char16_t*, int) { return 0.0f; },
  };
  return &ops;
}

}  // namespace tsn
