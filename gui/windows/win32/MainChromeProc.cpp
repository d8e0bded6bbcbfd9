// The procedure of the two child windows: the caption strip (the title bar's panel) and the
// content (the content model's panel).
#include <windows.h>
#include <windowsx.h>

#include "gui/windows/MainFrame.h"
#include "gui/windows/win32/MainWindowState.h"

namespace tsn {
namespace {

// Null until CreateChild stores the context after CreateWindowExW returns, so messages sent during
// creation find no context.
ChromeContext* ContextOf(HWND window) {
  return reinterpret_cast<ChromeContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

bool IsContent(const ChromeContext& c) { return c.kind == kChromeContent; }

// Resize border, widgets, then caption or client. The border is the top-level window's.
LRESULT HitTest(const ChromeContext& c, HWND window, LPARAM lParam) {
  // The top-level frame is tested first with the screen point, so resize edges at the window
  // border win over widgets in the children. Only when the frame reports nowhere is the point made
  // client-relative and checked against the panel's widgets. MainChildHit then learns whether this
  // child is the caption strip.
  const MainWindowState& state = *c.state;
  RECT frame{};
  GetWindowRect(state.window, &frame);
  POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const int frameHit = MainFrameHit(PxRect{frame.left, frame.top, frame.right, frame.bottom},
                                    point.x, point.y, state.dpi, IsZoomed(state.window) != FALSE);
  ScreenToClient(window, &point);
  const bool onWidget = frameHit == kHitNowhere && ui_panel_hits(c.panel, point.x, point.y);
  return MainChildHit(frameHit, onWidget, !IsContent(c));
}

void Paint(ChromeContext& c, HWND window) {
  PAINTSTRUCT ps;
  BeginPaint(window, &ps);
  // Drawing happens only when a surface exists and begin succeeds, while BeginPaint and EndPaint
  // always run to validate the region. A failed end invalidates the window so the next WM_PAINT
  // draws again.
  if (c.surface != nullptr && ui_d2d_begin(c.surface)) {
    if (IsContent(c)) {
      MainPaintContent(*c.state, c.surface);
    } else {
      ui_titlebar_paint(c.state->titlebar, c.surface);
    }
    if (!ui_d2d_end(c.surface)) InvalidateRect(window, nullptr, FALSE);
  }
  EndPaint(window, &ps);
}

// The content model's handlers return whether anything visible changed, and the whole client is
// invalidated only then.
void Repaint(HWND window, bool needed) {
  if (needed) InvalidateRect(window, nullptr, FALSE);
}

}  // namespace

void MainContentDips(const MainWindowState& state, float* width, float* height) {
  if (state.content.window == nullptr) return;
  RECT client{};
  GetClientRect(state.content.window, &client);
  // Converts pixels to DIPs. At 144 DPI the scale is 96/144 ≈ 0.667, so a 900-pixel-wide client
  // becomes 600 DIPs.
  const float scale = 96.0f / static_cast<float>(state.dpi);
  *width = static_cast<float>(client.right) * scale;
  *height = static_cast<float>(client.bottom) * scale;
}

void MainLayoutContent(MainWindowState& state) {
  // The model's current size is the fallback, because MainContentDips leaves both values untouched
  // while there is no content window.
  float width = state.view.width;
  float height = state.view.height;
  MainContentDips(state, &width, &height);
  MainContentLayout(state.view, width, height);
}

LRESULT CALLBACK MainChromeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ChromeContext* c = ContextOf(window);
  // Before CreateChild stores the context, or before a panel is attached (the content's is set
  // after MainContentInit), messages get default handling.
  if (c == nullptr || c->panel == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  MainWindowState& state = *c->state;
  const int x = GET_X_LPARAM(lParam);
  const int y = GET_Y_LPARAM(lParam);
  switch (message) {
    case WM_NCHITTEST:
      return HitTest(*c, window, lParam);
    case WM_ERASEBKGND:
      // Reports the background as erased so nothing is drawn beneath the surface's own painting.
      return 1;
    case WM_PAINT:
      Paint(*c, window);
      return 0;
    case WM_TIMER:
      if (wParam == UI_PANEL_FADE_TIMER) ui_panel_tick(c->panel);
      return 0;
    case WM_MOUSEMOVE:
      if (IsContent(*c)) {
        Repaint(window, MainContentMouseMove(state.view, x, y));
      } else {
        ui_panel_mouse_move(c->panel, x, y);
      }
      return 0;
    case WM_MOUSELEAVE:
      if (IsContent(*c)) {
        Repaint(window, MainContentMouseLeave(state.view));
      } else {
        ui_panel_mouse_leave(c->panel);
      }
      return 0;
    case WM_LBUTTONDOWN:
      if (IsContent(*c)) {
        Repaint(window, MainContentPress(state.view, x, y));
        // A press in the content also takes keyboard focus. In both kinds the panel still receives
        // the press, after the model.
        SetFocus(window);
      }
      ui_panel_mouse_down(c->panel, x, y);
      return 0;
    case WM_LBUTTONUP:
      ui_panel_mouse_up(c->panel, x, y);
      return 0;
    case WM_CAPTURECHANGED:
      ui_panel_capture_lost(c->panel);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (IsContent(*c)) MainContentDoubleClick(state.view, x, y);
      return 0;
    case WM_SIZE:
      if (IsContent(*c)) MainLayoutContent(state);
      return 0;
    case WM_NCDESTROY:
      // The surface belongs to this window. It is destroyed on the final message and the pointer
      // nulled so Paint cannot reach it afterwards.
      ui_d2d_destroy(c->surface);
      c->surface = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tsn
