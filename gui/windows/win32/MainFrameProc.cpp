// The top-level window's procedure: the frameless frame, hit testing, sizing, DPI changes, the
// caption menu and the messages handed on to the host.
#include <windows.h>
#include <windowsx.h>

#include <shellapi.h>

#include "gui/toolkit/Theme.h"
#include "gui/windows/AppMessages.h"
#include "gui/windows/MainFrame.h"
#include "gui/windows/win32/MainWindowState.h"

namespace tsn {
namespace {

// The frame helpers' hit codes are returned straight from WM_NCHITTEST, so each must equal the
// system's HT value.
static_assert(kHitTransparent == HTTRANSPARENT && kHitClient == HTCLIENT &&
              kHitCaption == HTCAPTION && kHitLeft == HTLEFT && kHitRight == HTRIGHT &&
              kHitTop == HTTOP && kHitTopLeft == HTTOPLEFT && kHitTopRight == HTTOPRIGHT &&
              kHitBottom == HTBOTTOM && kHitBottomLeft == HTBOTTOMLEFT &&
              kHitBottomRight == HTBOTTOMRIGHT);
// The app's private messages must start at WM_APP.
static_assert(kAppMessageBase == WM_APP);

// Theme items take consecutive ids from 100, one per theme. OnCommand tests the theme range before
// the fixed ids, so 97 themes fit before kMenuCheckUpdate.
constexpr UINT kMenuThemeFirst = 100;
constexpr UINT kMenuCheckUpdate = 197;
constexpr UINT kMenuAbout = 198;
constexpr UINT kMenuQuit = 199;

MainWindowState* StateOf(HWND window) {
  return reinterpret_cast<MainWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

PxRect ToPx(const RECT& r) { return PxRect{r.left, r.top, r.right, r.bottom}; }

// The first edge of the window's monitor, of bottom, top, left and right, with an auto-hiding
// taskbar.
AutoHideEdge AutoHideTaskbar(HWND window) {
  // Asks the shell, edge by edge, whether an auto-hiding bar lies on this monitor's rectangle. A
  // failed monitor query counts as none.
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) {
    return AutoHideEdge::None;
  }
  const struct {
    UINT edge;
    AutoHideEdge ours;
  } edges[] = {{ABE_BOTTOM, AutoHideEdge::Bottom},
               {ABE_TOP, AutoHideEdge::Top},
               {ABE_LEFT, AutoHideEdge::Left},
               {ABE_RIGHT, AutoHideEdge::Right}};
  for (const auto& e : edges) {
    APPBARDATA data{};
    data.cbSize = sizeof data;
    data.uEdge = e.edge;
    data.rc = info.rcMonitor;
    if (SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &data) != 0) return e.ours;
  }
  return AutoHideEdge::None;
}

LRESULT CalcSize(MainWindowState& state, HWND window, LPARAM lParam) {
  if (!IsZoomed(window)) return 0;  // the whole window rectangle stays client area
  // When maximised, the proposed rectangle overhangs the monitor by the frame. MaximisedClientRect
  // trims it using the frame and padded-border sizes at the window's DPI, and is told which edge,
  // if any, has an auto-hiding taskbar.
  auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
  const UINT dpi = static_cast<UINT>(state.dpi);
  const PxRect r = MaximisedClientRect(
      ToPx(params->rgrc[0]), GetSystemMetricsForDpi(SM_CXFRAME, dpi),
      GetSystemMetricsForDpi(SM_CYFRAME, dpi), GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi),
      AutoHideTaskbar(window));
  params->rgrc[0] = RECT{r.left, r.top, r.right, r.bottom};
  return 0;
}

LRESULT HitTest(const MainWindowState& state, HWND window, LPARAM lParam) {
  RECT rect{};
  GetWindowRect(window, &rect);
  POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  // The screen point is kept for the edge tests against the window rectangle, and the client y is
  // passed alongside it.
  const POINT screen = point;
  ScreenToClient(window, &point);
  return MainWindowHit(ToPx(rect), screen.x, screen.y, point.y, state.dpi, IsZoomed(window));
}

void CaptionMenu(HWND window, int x, int y) {
  // The menu is built anew on each request and destroyed once TrackPopupMenu returns. Without
  // TPM_RETURNCMD, the chosen item arrives as WM_COMMAND.
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  for (int i = 0; i < ui_theme_count(); ++i) {
    // Only the current theme is checked.
    const UINT flags = MF_STRING | (i == ui_theme_current() ? MF_CHECKED : MF_UNCHECKED);
    AppendMenuW(menu, flags, kMenuThemeFirst + static_cast<UINT>(i),
                reinterpret_cast<const wchar_t*>(ui_theme_name(i)));
  }
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kMenuCheckUpdate, L"检查更新…");
  AppendMenuW(menu, MF_STRING, kMenuAbout, L"关于岚匣加密磁盘");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kMenuQuit, L"退出");
  TrackPopupMenu(menu, TPM_LEFTBUTTON, x, y, 0, window, nullptr);
  DestroyMenu(menu);
}

void About(HWND window) {
  MessageBoxW(window, L"岚匣加密磁盘\n\n加密保险库，挂载为本机磁盘使用。", L"关于岚匣加密磁盘",
              MB_OK | MB_ICONINFORMATION);
}

LRESULT OnCommand(MainWindowState& state, HWND window, WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  // Ids at or above kFirstHostCommandId go to the host unchanged, and the host's result is
  // returned.
  if (id >= kFirstHostCommandId) return state.host->AppMessage(WM_COMMAND, wParam, lParam);
  if (id >= kMenuThemeFirst && id < kMenuThemeFirst + static_cast<UINT>(ui_theme_count())) {
    ui_theme_set(static_cast<int>(id - kMenuThemeFirst));
    // The choice is saved at once, and both children are invalidated so they repaint in the new
    // colours.
    ui_theme_save();
    MainInvalidateChildren(state);
  } else if (id == kMenuCheckUpdate) {
    state.host->Command(kMainCmdCheckUpdate, -1);
  } else if (id == kMenuAbout) {
    About(window);
  } else if (id == kMenuQuit) {
    state.host->Command(kMainCmdQuit, -1);
  }
  return 0;
}

void OnDpiChanged(MainWindowState& state, HWND window, WPARAM wParam, LPARAM lParam) {
  // The high word carries the new DPI. The surfaces, title bar and content panel are updated
  // before the resize, so the WM_SIZE that SetWindowPos sends lays out at the new scale.
  state.dpi = HIWORD(wParam);
  ui_d2d_set_dpi(state.caption.surface, state.dpi);
  ui_d2d_set_dpi(state.content.surface, state.dpi);
  ui_titlebar_set_dpi(state.titlebar, state.dpi);
  ui_panel_set_dpi(&state.view.panel, state.dpi);
  // lParam points to the system's suggested rectangle for the new DPI.
  const RECT* r = reinterpret_cast<const RECT*>(lParam);
  SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void MainPlaceChildren(MainWindowState& state) {
  RECT client{};
  GetClientRect(state.window, &client);
  // The caption strip is 32 DIPs converted by MainPixels, and the content gets the rest of the
  // client height.
  const int caption = MainPixels(32, state.dpi);
  MoveWindow(state.caption.window, 0, 0, client.right, caption, TRUE);
  MoveWindow(state.content.window, 0, caption, client.right, client.bottom - caption, TRUE);
  // The title bar is laid out in DIPs. For example, a 1200-pixel client at 144 DPI gives 1200 × 96
  // / 144 = 800.
  ui_titlebar_layout(state.titlebar, static_cast<float>(client.right) * 96.0f /
                                         static_cast<float>(state.dpi));
  ui_titlebar_set_maximised(state.titlebar, IsZoomed(state.window) != FALSE);
}

void MainInvalidateChildren(const MainWindowState& state) {
  if (state.caption.window != nullptr) InvalidateRect(state.caption.window, nullptr, FALSE);
  if (state.content.window != nullptr) InvalidateRect(state.content.window, nullptr, FALSE);
}

LRESULT CALLBACK MainFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE carries the create parameter, so the state is attached here for all later
  // messages. Messages before it, such as an early WM_GETMINMAXINFO, find no state and fall
  // through to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* created = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* state = static_cast<MainWindowState*>(created->lpCreateParams);
    const UINT dpi = GetDpiForWindow(window);
    // GetDpiForWindow returns 0 on failure, in which case 96 is used.
    state->dpi = dpi == 0 ? 96 : static_cast<int>(dpi);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    return DefWindowProcW(window, message, wParam, lParam);
  }
  MainWindowState* state = StateOf(window);
  if (state == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_SIZE:
      // The first WM_SIZE comes before the children exist; a minimised window keeps its layout.
      if (state->caption.window != nullptr && state->content.window != nullptr &&
          state->titlebar != nullptr && wParam != SIZE_MINIMIZED) {
        MainPlaceChildren(*state);
      }
      return 0;
    case WM_ACTIVATE:
      if (state->titlebar != nullptr) {
        ui_titlebar_set_active(state->titlebar, LOWORD(wParam) != WA_INACTIVE);
      }
      break;
    case WM_CLOSE:
      // Closing is left to the host, so the window is not destroyed here.
      state->host->Command(kMainCmdClose, -1);
      return 0;
    case WM_GETMINMAXINFO: {
      const MainFrameMetrics m = MainFrameMetricsAt(state->dpi);
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      // Only the minimum tracking size is set, taken from the DPI-scaled metrics.
      info->ptMinTrackSize = POINT{m.minWidth, m.minHeight};
      return 0;
    }
    case WM_NCCALCSIZE:
      // lParam points to NCCALCSIZE_PARAMS only when wParam is TRUE. Returning 0 with the
      // rectangle kept makes the whole window client area.
      if (wParam == TRUE) return CalcSize(*state, window, lParam);
      break;
    case WM_NCHITTEST:
      return HitTest(*state, window, lParam);
    case WM_NCACTIVATE:
      // An lParam of -1 stops DefWindowProcW from repainting the non-client area on activation
      // changes.
      return DefWindowProcW(window, message, wParam, -1);
    case WM_NCMOUSEMOVE:
      // Once the pointer is over the frame, the caption's widgets are told it has left them.
      if (state->caption.panel != nullptr) ui_panel_mouse_leave(state->caption.panel);
      break;
    case WM_DPICHANGED:
      OnDpiChanged(*state, window, wParam, lParam);
      return 0;
    case UI_WM_CAPTION_MENU:
      // TrackPopupMenu takes the two values as screen coordinates.
      CaptionMenu(window, static_cast<int>(wParam), static_cast<int>(lParam));
      return 0;
    case WM_COMMAND:
      return OnCommand(*state, window, wParam, lParam);
    default:
      // Messages that MainForwardsMessage selects go to the host, whose result is returned.
      if (MainForwardsMessage(message)) return state->host->AppMessage(message, wParam, lParam);
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tsn
