/*
 * Creates the main window and keeps it up to date. Create registers the frame and chrome window
 * classes once, then makes the frameless top-level window with the state as its create parameter.
 * It sizes the window from DPI metrics, keeps it in the work area, makes both children and wires
 * the title bar and content model to them. The other methods push a snapshot, an avatar or a theme
 * into the shared state and invalidate the children that must repaint.
 */
#include "gui/windows/win32/MainWindow.h"

#include <dwmapi.h>
#include <imm.h>


#include "gui/toolkit/Log.h"
#include "gui/toolkit/Theme.h"
#include "gui/windows/MainFrame.h"
#include "gui/windows/win32/MainWindowState.h"

namespace tsn {
namespace {

void RegisterClasses(HINSTANCE instance) {
  // Class registration is per process, so a static flag skips it on later calls. A failure is
  // fatal.
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW main{};
  main.cbSize = sizeof main;
  main.lpfnWndProc = MainFrameProc;
  main.hInstance = instance;
  main.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(100));
  main.hIconSm = main.hIcon;
  main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  main.hbrBackground = CreateSolidBrush(RGB(0x1c, 0x1c, 0x20));
  main.lpszClassName = kMainClass;
  if (RegisterClassExW(&main) == 0) ui_fatal("cannot register the main window class");
  WNDCLASSEXW chrome{};
  chrome.cbSize = sizeof chrome;
  // CS_DBLCLKS lets the children receive WM_LBUTTONDBLCLK. The redraw styles repaint a child whole
  // when it is resized.
  chrome.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  chrome.lpfnWndProc = MainChromeProc;
  chrome.hInstance = instance;
  chrome.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  chrome.lpszClassName = kChromeClass;
  if (RegisterClassExW(&chrome) == 0) ui_fatal("cannot register the chrome window class");
  registered = true;
}

void CreateChild(MainWindowState& state, ChromeContext& context) {
  // Each child starts at 1×1 and gets its real bounds from MainPlaceChildren.
  context.window = CreateWindowExW(0, kChromeClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1,
                                   state.window, nullptr, state.instance, nullptr);
  if (context.window == nullptr) ui_fatal("cannot create a chrome window");
  // The context lives inside MainWindowState, so its address stays fixed for the window's life.
  SetWindowLongPtrW(context.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&context));
  context.surface = ui_d2d_create(context.window, state.dpi);
}

// Shrinks and moves the window, where needed, so that all of it lies in the work area of its
// monitor.
void KeepInsideWorkArea(HWND window) {
  RECT r{};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetWindowRect(window, &r) ||
      !GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    return;
  }
  const RECT& w = monitor.rcWork;
  const PxRect placed = MainFirstPlacement({r.left, r.top, r.right, r.bottom},
                                           {w.left, w.top, w.right, w.bottom});
  // An unchanged rectangle skips SetWindowPos and the WM_SIZE it would send.
  if (placed.left == r.left && placed.top == r.top && placed.right == r.right &&
      placed.bottom == r.bottom) {
    return;
  }
  SetWindowPos(window, nullptr, placed.left, placed.top, placed.right - placed.left,
               placed.bottom - placed.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void InvalidateContent(const MainWindowState& state) {
  if (state.content.window != nullptr) InvalidateRect(state.content.window, nullptr, FALSE);
}

void DropAvatarImage(MainWindowState& state) {
  ui_image_destroy(state.avatar);
  state.avatar = nullptr;
}

}  // namespace

MainWindow::MainWindow() : state_(new MainWindowState) {}

MainWindow::~MainWindow() {
  // The image and the title bar are released before the state holding them is freed.
  DropAvatarImage(*state_);
  if (state_->titlebar != nullptr) ui_titlebar_destroy(state_->titlebar);
  delete state_;
}

bool MainWindow::Create(HINSTANCE instance, IMainHost* host) {
  MainWindowState& state = *state_;
  state.instance = instance;
  state.host = host;
  RegisterClasses(instance);
  // MainFrameProc stores the state passed here on WM_NCCREATE. WS_CLIPCHILDREN keeps the frame's
  // painting off the children.
  state.window = CreateWindowExW(0, kMainClass, kMainTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                 nullptr, nullptr, instance, &state);
  if (state.window == nullptr) return false;
  ImmAssociateContext(state.window, nullptr);
  const MARGINS margins{1, 1, 1, 1};
  // Extends the composited frame one pixel into the client area on every side.
  DwmExtendFrameIntoClientArea(state.window, &margins);
  const MainFrameMetrics metrics = MainFrameMetricsAt(state.dpi);
  // SWP_FRAMECHANGED makes the system send WM_NCCALCSIZE again, so the frameless client area takes
  // effect at the DPI-scaled size.
  SetWindowPos(state.window, nullptr, 0, 0, metrics.width, metrics.height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  KeepInsideWorkArea(state.window);
  CreateChild(state, state.caption);
  CreateChild(state, state.content);
  state.titlebar = ui_titlebar_create(state.caption.window, state.dpi, state.window);
  state.caption.panel = ui_titlebar_panel(state.titlebar);
  ui_titlebar_set_title(state.titlebar, reinterpret_cast<const char16_t*>(kMainTitle));
  MainContentInit(state.view, state.content.window, state.dpi, host, MainPaintButton);
  state.content.panel = &state.view.panel;
  // The 860×568 DIP layout is provisional. Moving the content window in MainPlaceChildren sends
  // WM_SIZE, which lays it out for its real size.
  MainContentLayout(state.view, 860, 568);
  MainContentRefreshStates(state.view);
  // The WM_SIZE of the resize above came before the children existed: place them now.
  MainPlaceChildren(state);
  return true;
}

HWND MainWindow::Hwnd() const { return state_->window; }

void MainWindow::SetSnapshot(const UiStateSnapshot& snapshot) {
  MainWindowState& state = *state_;
  float width = state.view.width;
  float height = state.view.height;
  MainContentDips(state, &width, &height);
  // The model's last size is used while there is no content window.
  MainContentSetSnapshot(state.view, snapshot, width, height);
  InvalidateContent(state);
}

void MainWindow::SetAvatar(const unsigned char* bgra, int width, int height) {
  MainWindowState& state = *state_;
  DropAvatarImage(state);
  if (bgra != nullptr && width > 0 && height > 0) {
    // The pixels are copied, so the caller's buffer is not kept. For example, 64×64 pixels copy
    // 16384 bytes. The image itself is made at the next paint.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    state.avatarPixels.assign(bgra, bgra + bytes);
    state.avatarWidth = width;
    state.avatarHeight = height;
  } else {
    state.avatarPixels.clear();
    state.avatarWidth = 0;
    state.avatarHeight = 0;
  }
  InvalidateContent(state);
}

void MainWindow::ClearAvatar() { SetAvatar(nullptr, 0, 0); }

void MainWindow::Retheme(int index) {
  ui_theme_set(index);
  ui_theme_save();
  MainInvalidateChildren(*state_);
}

void MainWindow::ShowAndFocus() {
  HWND window = state_->window;
  if (window == nullptr) return;
  // A minimised window is restored rather than only shown.
  ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window);
}

void MainWindow::HideToTray() {
  if (state_->window != nullptr) ShowWindow(state_->window, SW_HIDE);
}

void MainWindow::Destroy() {
  // The handle is cleared in every case, so repeated calls do nothing.
  if (state_->window != nullptr && IsWindow(state_->window)) DestroyWindow(state_->window);
  state_->window = nullptr;
}

}  // namespace tsn
