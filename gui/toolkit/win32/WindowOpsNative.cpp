/*
 * Builds the toolkit's window-operations table for real Win32 windows. Each entry is a
 * capture-less lambda that converts the opaque ui_hwnd to an HWND and makes the matching Win32
 * call; text width goes to ui_d2d_text_width. The table is a function-local static, so every
 * caller gets the same address for the whole run. Its entries must follow the field order of
 * ui_window_ops.
 */
#include <windows.h>

#include "gui/toolkit/WindowOps.h"
#include "gui/toolkit/win32/Render.h"

namespace tsn {
namespace {

HWND Window(ui_hwnd window) { return static_cast<HWND>(window); }

}  // namespace

const ui_window_ops* ui_window_ops_native() {
  static const ui_window_ops ops = {
      [](ui_hwnd window, int left, int top, int right, int bottom) {
        const RECT r{left, top, right, bottom};
        // FALSE leaves the background unerased, since painting fills the area itself.
        InvalidateRect(Window(window), &r, FALSE);
      },
      [](ui_hwnd window) { SetCapture(Window(window)); },
      [] { ReleaseCapture(); },
      [](ui_hwnd window) {
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, Window(window), 0};
        // Asks for a single WM_MOUSELEAVE and reports whether the request was accepted.
        return TrackMouseEvent(&track) != FALSE;
      },
      [](ui_hwnd window, unsigned id, unsigned ms) { SetTimer(Window(window), id, ms, nullptr); },
      [](ui_hwnd window, unsigned id) { KillTimer(Window(window), id); },
      [](ui_hwnd window, int width, int height) {
        CreateCaret(Window(window), nullptr, width, height);
      },
      [](int x, int y) { SetCaretPos(x, y); },
      [](ui_hwnd window) { ShowCaret(Window(window)); },
      [](ui_hwnd window) { HideCaret(Window(window)); },
      [] { DestroyCaret(); },
      [](const char16_t* text, int format) { return ui_d2d_text_width(text, format); },
  };
  return &ops;
}

}  // namespace tsn
