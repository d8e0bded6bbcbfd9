#include "tests/gui/win32/ToolkitWindow.h"

#include <cmath>
#include <cstdlib>

#include "gui/toolkit/Theme.h"
#include "gui/toolkit/win32/Icons.h"
#include "platform/win32/WideString.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

constexpr wchar_t kClass[] = L"TsnToolkitTestWindow";
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;

int Channel(uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(Channel(a, shift) - Channel(b, shift)) > tolerance) return false;
  }
  return true;
}

}  // namespace

ToolkitWindow::ToolkitWindow(const std::u16string& title, int x, int y, int widthDip,
                             int heightDip, Painter painter)
    : painter_(std::move(painter)) {
  RegisterTestWindowClass(kClass);
  window_ = CreateWindowExW(0, kClass, sys::WidePtr(title), kStyle, x, y, 100, 100, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window_) return;
  const double scale = DipScale(window_);
  dpi_ = static_cast<int>(std::lround(96 * scale));
  surface_ = ui_d2d_create(window_, dpi_);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ToolkitWindow::Proc));
  RECT outer{0, 0, static_cast<LONG>(std::lround(widthDip * scale)),
             static_cast<LONG>(std::lround(heightDip * scale))};
  AdjustWindowRectEx(&outer, kStyle, FALSE, 0);
  SetWindowPos(window_, HWND_TOP, x, y, outer.right - outer.left, outer.bottom - outer.top,
               SWP_SHOWWINDOW);
  // Under Wine the window reaches the X server a little after it is shown, and what was
  // presented before that is lost: paint once it is there, and again while a few points of the
  // client area still show black on the screen, for at most four seconds (a painter that leaves
  // those points black only costs that wait). The first window of a process that draws can show
  // for a moment and then be gone again while Wine sets up its drawing: what shows must still
  // show in the next round.
  PumpFor(300);
  Repaint();
  int shownRounds = 0;
  for (int round = 0; round < 40 && shownRounds < 2; ++round) {
    shownRounds = ShowsSomething() ? shownRounds + 1 : 0;
    if (shownRounds == 2) break;
    PumpFor(100);
    Repaint();
  }
}

// Reading the screen while Direct2D presents can hang this Wine (8.0, with libX11 1.8.4 and
// Mesa's software GL under Xvfb) for good. The backtraces of such a hang (scripts/wine-run
// takes them before it ends a hung test program) show two threads waiting on the same X
// connection and nothing of this program's own locks:
//   this thread:        GetPixel → NtGdiGetPixel → winex11 → XGetImage → _XReply → cond wait
//   wined3d_cs thread:  wined3d_cs_exec_present → swapchain_gl_present → texture2d_blt_fbo →
//                       glBlitFramebuffer → swrast_dri → libGLX_mesa XGetGeometry → _XReply →
//                       _XError → cond wait
// (the present's X request failed, and its error path waits for the connection that this
// thread's request holds). No call of ours can keep the two apart, since Wine presents on a
// thread of its own: a run that hangs so is ended and run once more.
bool ToolkitWindow::ShowsSomething() const {
  RECT client{};
  POINT origin{0, 0};
  if (!GetClientRect(window_, &client) || !ClientToScreen(window_, &origin)) return false;
  HDC screen = GetDC(nullptr);
  bool seen = false;
  for (int i = 1; i <= 3 && !seen; ++i) {
    for (int j = 1; j <= 3 && !seen; ++j) {
      const COLORREF c = GetPixel(screen, origin.x + client.right * i / 4,
                                  origin.y + client.bottom * j / 4);
      seen = c != CLR_INVALID && (c & 0xFFFFFF) != 0;
    }
  }
  ReleaseDC(nullptr, screen);
  return seen;
}

ToolkitWindow::~ToolkitWindow() {
  if (window_ && IsWindow(window_)) DestroyWindow(window_);
  PumpFor(0);
}

void ToolkitWindow::Repaint() {
  const int before = paints_;
  InvalidateRect(window_, nullptr, FALSE);
  UpdateWindow(window_);
  WaitUntil([&] { return paints_ > before; }, 2000);
}

LRESULT CALLBACK ToolkitWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<ToolkitWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  if (self->onMessage && self->onMessage(message, wParam, lParam)) return 0;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      if (ui_d2d_begin(self->surface_)) {
        self->painter_(self->surface_);
        if (!ui_d2d_end(self->surface_)) InvalidateRect(window, nullptr, FALSE);
      }
      ++self->paints_;
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SYSCOMMAND:
    case WM_CLOSE:
      self->posted_.push_back({message, wParam, lParam});
      return 0;
    case WM_NCDESTROY:
      ui_d2d_destroy(self->surface_);
      self->surface_ = nullptr;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
    default:
      if (message >= WM_APP) {
        self->posted_.push_back({message, wParam, lParam});
        return 0;
      }
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void ToolkitDrawingTest::SetUpTestSuite() {
  ui_d2d_global_init();
  ui_icons_init();
}

void ToolkitDrawingTest::TearDownTestSuite() {
  ui_icons_uninit();
  ui_d2d_global_uninit();
}

void ToolkitDrawingTest::SetUp() { ui_theme_set(0); }

uint32_t Over(ui_color top, ui_color under) {
  const double a = static_cast<double>(top >> 24) / 255.0;
  uint32_t out = 0;
  for (int shift : {0, 8, 16}) {
    const double t = (top >> shift) & 0xFF;
    const double u = (under >> shift) & 0xFF;
    out |= static_cast<uint32_t>(t * a + u * (1 - a) + 0.5) << shift;
  }
  return out;
}

int CountNear(const Screenshot& shot, HWND window, RECT dip, uint32_t rgb, int tolerance) {
  RECT outer{};
  GetWindowRect(window, &outer);
  const double scale = DipScale(window);
  const POINT a = ClientDipToScreen(window, dip.left, dip.top);
  const int x0 = a.x - outer.left;
  const int y0 = a.y - outer.top;
  const int w = static_cast<int>(std::lround((dip.right - dip.left) * scale));
  const int h = static_cast<int>(std::lround((dip.bottom - dip.top) * scale));
  int n = 0;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      if (x >= 0 && y >= 0 && x < shot.Width() && y < shot.Height() &&
          Near(shot.PixelAt(x, y), rgb, tolerance)) {
        ++n;
      }
    }
  }
  return n;
}

}  // namespace tsn::test::gui
