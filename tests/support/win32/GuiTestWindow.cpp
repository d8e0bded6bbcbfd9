// The bare test window of the GUI test harness.
#include <cmath>

#include "platform/win32/WideString.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

constexpr int kLeft = 120;  // where test windows open on the screen
constexpr int kTop = 100;

// COLORREF keeps red in its low byte, so the 0xRRGGBB channels are unpacked and handed to RGB.
// 0x112233 becomes RGB(0x11, 0x22, 0x33).
COLORREF ToColorRef(uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

void FillRgb(HDC dc, const RECT& r, uint32_t rgb) {
  HBRUSH brush = CreateSolidBrush(ToColorRef(rgb));
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

}  // namespace

// A class already registered in this module counts as success, so every TestWindow can share one
// class. No background brush is set, because WM_PAINT fills the whole client area.
bool RegisterTestWindowClass(const wchar_t* className) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(GetModuleHandleW(nullptr), className, &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;  // replaced per window once it is created
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = className;
  return RegisterClassExW(&wc) != 0;
}

TestWindow::TestWindow(const std::u16string& title, int widthDip, int heightDip,
                       uint32_t background, std::vector<Fill> fills)
    : background_(background), fills_(std::move(fills)) {
  RegisterTestWindowClass(reinterpret_cast<const wchar_t*>(kClassName));
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  // The window opens at 100 x 100 and is resized below, once its own DPI can be read.
  window_ = CreateWindowExW(0, reinterpret_cast<const wchar_t*>(kClassName),
                            sys::WidePtr(title), style, kLeft, kTop, 100, 100, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  if (!window_) return;
  // The back pointer is stored before Proc is installed, so Proc finds it from its first message
  // on. The TestWindow must stay at this address while the window lives.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TestWindow::Proc));
  // The outer size that gives the asked client size at this window's DPI.
  const double scale = DipScale(window_);
  // 400 x 300 DIP at scale 1.25 asks for a 500 x 375 client area. AdjustWindowRectEx then adds the
  // caption and borders of this style.
  RECT outer{0, 0, static_cast<LONG>(std::lround(widthDip * scale)),
             static_cast<LONG>(std::lround(heightDip * scale))};
  AdjustWindowRectEx(&outer, style, FALSE, 0);
  SetWindowPos(window_, HWND_TOP, kLeft, kTop, outer.right - outer.left,
               outer.bottom - outer.top, SWP_SHOWWINDOW);
  UpdateWindow(window_);
  BringToFront(window_);
}

TestWindow::~TestWindow() {
  if (window_ && IsWindow(window_)) DestroyWindow(window_);
  // Pumps once after the window is destroyed.
  PumpFor(0);
}

// Each edge is rounded on its own. {10, 10, 30, 30} at scale 1.25 becomes {13, 13, 38, 38},
// because lround takes 12.5 to 13 and 37.5 to 38.
RECT TestWindow::ToPixels(RECT dip) const {
  const double scale = DipScale(window_);
  auto px = [&](LONG v) { return static_cast<LONG>(std::lround(v * scale)); };
  return RECT{px(dip.left), px(dip.top), px(dip.right), px(dip.bottom)};
}

// id comes back as the low word of wParam in the WM_COMMAND the button sends to this window, which
// Proc records.
HWND TestWindow::AddButton(int id, const std::u16string& text, RECT dip) {
  const RECT r = ToPixels(dip);
  return CreateWindowExW(0, L"BUTTON", sys::WidePtr(text),
                         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, r.left, r.top,
                         r.right - r.left, r.bottom - r.top, window_,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

HWND TestWindow::AddEdit(int id, RECT dip) {
  const RECT r = ToPixels(dip);
  return CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                         WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, r.left, r.top,
                         r.right - r.left, r.bottom - r.top, window_,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

// Copies of the recorded messages with that number, in the order they arrived.
std::vector<TestWindow::Received> TestWindow::ReceivedOf(UINT message) const {
  std::vector<Received> out;
  for (const Received& r : received_) {
    if (r.message == message) out.push_back(r);
  }
  return out;
}

LRESULT CALLBACK TestWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  // Every WM_COMMAND and every message from WM_APP up is recorded before it is handled.
  if (message == WM_COMMAND || message >= WM_APP) {
    self->received_.push_back({message, wParam, lParam});
  }
  switch (message) {
    case WM_ERASEBKGND:
      // Reporting the background as erased is correct here because WM_PAINT covers the whole
      // client area.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT client;
      GetClientRect(window, &client);
      FillRgb(dc, client, self->background_);
      // The fills are painted in list order over the background, so a later fill covers an earlier
      // one where they overlap.
      for (const TestWindow::Fill& f : self->fills_) FillRgb(dc, self->ToPixels(f.dip), f.rgb);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_DESTROY:
      // Clearing both links sends any later message to DefWindowProcW and keeps the destructor
      // from destroying the window a second time.
      self->window_ = nullptr;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tsn::test::gui
