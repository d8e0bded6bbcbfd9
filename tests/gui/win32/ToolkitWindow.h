// A top-level window painted by the toolkit's render layer, for screenshots of what the toolkit
// draws: each WM_PAINT runs the test's painter between ui_d2d_begin and ui_d2d_end. It also
// records the caption commands posted to it instead of acting on them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/toolkit/win32/Render.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {

class ToolkitWindow {
 public:
  using Painter = std::function<void(ui_d2d*)>;
  struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };

  ToolkitWindow(const std::u16string& title, int x, int y, int widthDip, int heightDip,
                Painter painter);
  ~ToolkitWindow();
  ToolkitWindow(const ToolkitWindow&) = delete;
  ToolkitWindow& operator=(const ToolkitWindow&) = delete;

  HWND Handle() const { return window_; }
  int Dpi() const { return dpi_; }
  ui_d2d* Surface() const { return surface_; }
  // Repaints now and waits until that paint has finished.
  void Repaint();
  // WM_SYSCOMMAND, WM_CLOSE and WM_APP+ messages received, oldest first.
  const std::vector<Posted>& PostedMessages() const { return posted_; }
  // Extra handling of other messages (timer ticks for a panel); return true when handled.
  std::function<bool(UINT, WPARAM, LPARAM)> onMessage;

 private:
  // Whether a few points of the client area show anything but black on the screen.
  bool ShowsSomething() const;
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND window_ = nullptr;
  int dpi_ = 96;
  ui_d2d* surface_ = nullptr;
  Painter painter_;
  std::vector<Posted> posted_;
  int paints_ = 0;
};

// Tests that draw with the toolkit: the render state and the icons for the suite, the first
// palette for each test.
class ToolkitDrawingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
};

// The 0xRRGGBB part of a palette colour.
inline uint32_t Rgb(ui_color color) { return color & 0xFFFFFF; }
// A colour with alpha drawn over an opaque one, as the screen shows it (0xRRGGBB).
uint32_t Over(ui_color top, ui_color under);

// How many pixels of a client rectangle (in DIPs) of the screenshot are within `tolerance` of
// `rgb` (0xRRGGBB) in every channel.
int CountNear(const Screenshot& shot, HWND window, RECT dip, uint32_t rgb, int tolerance);

}  // namespace tsn::test::gui
