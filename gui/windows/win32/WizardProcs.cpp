// The procedures of the wizard's popup (frame, dragging, DPI, closing) and of its content window
// (painting, mouse, keyboard, the progress timer).
#include <windows.h>
#include <windowsx.h>

#include "gui/windows/WizardDebugLog.h"
#include "gui/windows/WizardLook.h"
#include "gui/windows/win32/WizardWindowState.h"

namespace tsn {
namespace {

// Returns the WizImpl that Attach stored in GWLP_USERDATA; it is null for any message that arrives
// before WM_NCCREATE, and both procedures then fall back to DefWindowProcW.
WizImpl* StateOf(HWND window) {
  return reinterpret_cast<WizImpl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Both procedures take the state from the creation parameters; the default processing then
// sets the window text (the popup's title, which Alt+Tab and screen readers show).
LRESULT Attach(HWND window, WPARAM wParam, LPARAM lParam) {
  // lpCreateParams is the &w that WizardWindow::Create passes as the last argument of
  // CreateWindowExW, so the popup and the content window point to the same WizImpl.
  const auto* created = reinterpret_cast<const CREATESTRUCTW*>(lParam);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
  return DefWindowProcW(window, WM_NCCREATE, wParam, lParam);
}

// WM_NCHITTEST gives screen coordinates. The model gets them converted to the content's client
// coordinates, plus the point's distance below the popup's top edge, and WizardPopupHit turns
// these into the hit-test code.
LRESULT PopupHit(WizImpl& w, HWND window, LPARAM lParam) {
  const POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  RECT frame{};
  GetWindowRect(window, &frame);
  POINT point = screen;
  // While the content window does not exist yet, during creation or after its WM_NCDESTROY, the
  // point stays in screen coordinates.
  if (w.content != nullptr) ScreenToClient(w.content, &point);
  return WizardPopupHit(w.model, point.x, point.y, screen.y - frame.top, static_cast<int>(w.dpi));
}

// The high word of wParam is the new DPI and lParam the rectangle the system suggests. The popup
// is moved there first, then the model and the renderer take the DPI, then the content is
// stretched to the new client size.
void OnDpiChanged(WizImpl& w, HWND window, WPARAM wParam, LPARAM lParam) {
  w.dpi = HIWORD(wParam);
  const RECT* r = reinterpret_cast<const RECT*>(lParam);
  SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  const int dpi = static_cast<int>(w.dpi);
  WizardSetDpi(w.model, dpi);
  if (w.renderer != nullptr) ui_d2d_set_dpi(w.renderer, dpi);
  if (w.content != nullptr) {
    // The content and its surface follow the popup's new size.
    RECT client{};
    GetClientRect(window, &client);
    MoveWindow(w.content, 0, 0, client.right, client.bottom, TRUE);
  }
  // Invalidates the content, so the next WM_PAINT draws at the new DPI.
  w.Repaint();
}

// BeginPaint and EndPaint are always paired, which validates the update region even when there is
// no renderer or drawing cannot begin; otherwise WM_PAINT would keep coming.
void Paint(WizImpl& w, HWND window) {
  PAINTSTRUCT ps;
  BeginPaint(window, &ps);
  if (w.renderer != nullptr && ui_d2d_begin(w.renderer)) {
    WizardPaintContent(w, w.renderer);
    // When ui_d2d_end reports failure, the whole window is invalidated again so another paint is
    // tried.
    if (!ui_d2d_end(w.renderer)) InvalidateRect(window, nullptr, FALSE);
  }
  EndPaint(window, &ps);
}

LRESULT ContentHit(WizImpl& w, HWND window, LPARAM lParam) {
  POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ScreenToClient(window, &point);
  return WizardContentHit(w.model, point.x, point.y, static_cast<int>(w.dpi));
}

// Takes the keyboard focus before the model sees the press, so the WM_CHAR and WM_KEYDOWN messages
// that follow reach this window and go on to WizardKey.
void OnButtonDown(WizImpl& w, HWND window, int x, int y) {
  WizardModel& m = w.model;
  WizardDebugLog("LBD x=%d y=%d m=%p count=%d hits=%d page=%d\n", x, y, static_cast<void*>(&w),
                 m.panel.count, ui_panel_hits(&m.panel, x, y) ? 1 : 0, m.page);
  SetFocus(window);
  WizardMouseDown(m, x, y);
}

}  // namespace

LRESULT CALLBACK WizardMainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) return Attach(window, wParam, lParam);
  WizImpl* w = StateOf(window);
  if (w == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_NCCALCSIZE:
      // When wParam is nonzero, returning 0 makes the client area the whole window rectangle, so
      // no standard frame or caption is drawn.
      if (wParam != 0) return 0;  // the whole window is client area
      break;
    case WM_NCACTIVATE:
      // Returns TRUE so activation proceeds without DefWindowProcW repainting a non-client area.
      return TRUE;
    case WM_NCHITTEST:
      return PopupHit(*w, window, lParam);
    case WM_DPICHANGED:
      OnDpiChanged(*w, window, wParam, lParam);
      return 0;
    case WM_CLOSE:
      // Alt+F4 and the system menu's Close arrive here. The window is not destroyed directly: the
      // model is told, and only WizImpl::Close calls DestroyWindow.
      WizardRequestClose(w->model);
      return 0;
    case WM_DESTROY:
      // Clearing popup makes OnCreateResult ignore late answers and Close do nothing. The host
      // hears WizardClosed unless Create's failure path cleared host first.
      w->popup = nullptr;
      if (w->host != nullptr) w->host->WizardClosed();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK WizardChromeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) return Attach(window, wParam, lParam);
  WizImpl* w = StateOf(window);
  if (w == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  WizardModel& m = w->model;
  // Decoded for every message, but the values only mean a point for the mouse messages below.
  const int x = GET_X_LPARAM(lParam);
  const int y = GET_Y_LPARAM(lParam);
  switch (message) {
    case WM_CREATE:
      // Runs with the DPI that Create set before making the windows. The busy timer then fires
      // every kWizardBusyTimerMs (120 ms) for as long as the window exists.
      w->renderer = ui_d2d_create(window, static_cast<int>(w->dpi));
      SetTimer(window, kWizardBusyTimer, kWizardBusyTimerMs, nullptr);
      WizardDebugLog("chrome WM_CREATE m=%p dpi=%u\n", static_cast<void*>(w), w->dpi);
      return 0;
    // This is the content's last message. Clearing content makes Repaint, PopupHit and
    // OnDpiChanged skip it. The case breaks rather than returns, so DefWindowProcW still runs.
    case WM_NCDESTROY:
      KillTimer(window, kWizardBusyTimer);
      ui_d2d_destroy(w->renderer);
      w->renderer = nullptr;
      w->content = nullptr;
      break;
    case WM_ERASEBKGND:
      // Claims the background is erased; Paint draws the whole content, so a separate erase would
      // only flicker.
      return 1;
    case WM_SIZE:
      return 0;
    case WM_PAINT:
      Paint(*w, window);
      return 0;
    case WM_NCHITTEST:
      return ContentHit(*w, window, lParam);
    case WM_LBUTTONDOWN:
      OnButtonDown(*w, window, x, y);
      return 0;
    case WM_LBUTTONUP:
      WizardDebugLog("LBU x=%d y=%d captured=%d\n", x, y, GetCapture() == window ? 1 : 0);
      ui_panel_mouse_up(&m.panel, x, y);
      return 0;
    case WM_MOUSEMOVE:
      ui_panel_mouse_move(&m.panel, x, y);
      return 0;
    case WM_MOUSELEAVE:
      ui_panel_mouse_leave(&m.panel);
      return 0;
    case WM_CAPTURECHANGED:
      ui_panel_capture_lost(&m.panel);
      return 0;
    case WM_TIMER:
      // Two timers share WM_TIMER, the panel's fade timer and the busy timer. A repaint happens
      // only when WizardTick returns true.
      if (wParam == UI_PANEL_FADE_TIMER) ui_panel_tick(&m.panel);
      if (wParam == kWizardBusyTimer && WizardTick(m)) w->Repaint();
      return 0;
    case WM_CHAR:
    case WM_IME_CHAR:
    case WM_KEYDOWN:
      // All three keyboard messages go to WizardKey together with the message id, so it can tell
      // characters from key presses.
      WizardKey(m, message, wParam);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tsn
