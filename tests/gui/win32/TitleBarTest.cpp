// The caption strip: layout, commands, and what it draws inactive, active, hovered and pressed.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "gui/toolkit/Panel.h"
#include "gui/toolkit/Theme.h"
#include "gui/toolkit/win32/Icons.h"
#include "gui/toolkit/win32/TitleBar.h"
#include "tests/gui/win32/ToolkitWindow.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

#define SKIP_WITHOUT_DISPLAY() \
  if (!HaveDisplay()) GTEST_SKIP() << "no X display: run under scripts/wine-env --display"

class TitleBar : public ToolkitDrawingTest {
 protected:

  // A 400 × 32 caption whose commands go to the window itself (which records them).
  void Open() {
    window_ = std::make_unique<ToolkitWindow>(
        u"Toolkit caption", 40, 40, 400, 32, [this](ui_d2d* d) {
          if (bar_ != nullptr) ui_titlebar_paint(bar_, d);
        });
    bar_ = ui_titlebar_create(window_->Handle(), window_->Dpi(), window_->Handle());
    ui_titlebar_layout(bar_, 400);
    ui_titlebar_set_title(bar_, u"岚匣加密磁盘");
    window_->onMessage = [this](UINT message, WPARAM wParam, LPARAM) {
      if (message == WM_TIMER && wParam == UI_PANEL_FADE_TIMER) {
        ui_panel_tick(ui_titlebar_panel(bar_));
        return true;
      }
      return false;
    };
    window_->Repaint();
  }
  void TearDown() override {
    window_.reset();
    ui_titlebar_destroy(bar_);
  }
  // Client pixels of a DIP position.
  int Px(float dip) const { return static_cast<int>(std::lround(dip * window_->Dpi() / 96.0)); }

  std::unique_ptr<ToolkitWindow> window_;
  ui_titlebar* bar_ = nullptr;
};

TEST_F(TitleBar, LayoutFromTheRight) {
  ui_titlebar* bar = ui_titlebar_create(nullptr, 96, nullptr);
  // Created as if 1120 DIPs wide.
  EXPECT_FLOAT_EQ(bar->widgets[UI_CAPBTN_CLOSE]->rect.left, 1076);
  ui_titlebar_layout(bar, 400);
  const float lefts[4] = {224, 268, 312, 356};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(bar->widgets[i]->rect.left, lefts[i]) << i;
    EXPECT_FLOAT_EQ(bar->widgets[i]->rect.right, lefts[i] + 44) << i;
    EXPECT_FLOAT_EQ(bar->widgets[i]->rect.top, 0);
    EXPECT_FLOAT_EQ(bar->widgets[i]->rect.bottom, 32);
  }
  EXPECT_FLOAT_EQ(bar->title_box.left, 12);
  EXPECT_FLOAT_EQ(bar->title_box.right, 212);
  ui_titlebar_layout(bar, 150);
  EXPECT_FLOAT_EQ(bar->title_box.right, 12);
  EXPECT_TRUE(bar->active);
  EXPECT_FALSE(bar->maximised);
  ui_titlebar_destroy(bar);
}

TEST_F(TitleBar, ButtonsPostTheirCommands) {
  SKIP_WITHOUT_DISPLAY();
  Open();
  ui_panel* panel = ui_titlebar_panel(bar_);
  panel->tracking = true;  // no leave tracking: the real pointer stays out of this test
  auto click = [&](float x) {
    ui_panel_mouse_down(panel, Px(x), Px(10));
    ui_panel_mouse_up(panel, Px(x), Px(10));
    PumpFor(50);
  };
  click(378);  // close
  click(334);  // maximise
  ui_titlebar_set_maximised(bar_, true);
  click(334);  // restore
  click(290);  // minimise
  click(246);  // menu
  const auto& posted = window_->PostedMessages();
  std::vector<ToolkitWindow::Posted> commands;
  for (const auto& p : posted) {
    if (p.message != WM_SYSCOMMAND || p.wParam == SC_MINIMIZE || p.wParam == SC_MAXIMIZE ||
        p.wParam == SC_RESTORE) {
      commands.push_back(p);
    }
  }
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0].message, static_cast<UINT>(WM_CLOSE));
  EXPECT_EQ(commands[1].wParam, static_cast<WPARAM>(SC_MAXIMIZE));
  EXPECT_EQ(commands[2].wParam, static_cast<WPARAM>(SC_RESTORE));
  EXPECT_EQ(commands[3].wParam, static_cast<WPARAM>(SC_MINIMIZE));
  EXPECT_EQ(commands[4].message, UI_WM_CAPTION_MENU);
  POINT corner{Px(224), Px(32)};
  ClientToScreen(window_->Handle(), &corner);
  EXPECT_EQ(static_cast<LONG>(commands[4].wParam), corner.x);
  EXPECT_EQ(static_cast<LONG>(commands[4].lParam), corner.y);
}

// Where the glyphs are: a 16-DIP icon centred in a 44 × 32 button has its grid origin at
// (left + 14, 8) and 2/3 DIP per grid unit; the maximise square's left side (grid x 6.5) lies
// at left + 18.33 and the minimise line (grid y 12) at y 16.
constexpr float kMaximiseSideX = 312 + 14 + 6.5f * 2 / 3;
constexpr float kGlyphY = 14;

TEST_F(TitleBar, InactiveActiveHoveredAndPressedScreenshots) {
  SKIP_WITHOUT_DISPLAY();
  Open();
  ui_titlebar_set_active(bar_, false);
  window_->Repaint();
  auto shot = Screenshot::Of(window_->Handle());
  ASSERT_TRUE(shot);
  shot->SaveArtifact("caption-inactive");
  EXPECT_TRUE(shot->Probe(4, 4, Rgb(ui_theme.caption_bg)));
  EXPECT_TRUE(shot->Probe(200, 31, Rgb(ui_theme.divider)));
  EXPECT_TRUE(shot->Probe(379, 4, Rgb(ui_theme.caption_bg)));  // close button at rest
  EXPECT_TRUE(shot->Probe(kMaximiseSideX, kGlyphY, Rgb(ui_theme.glyph_inactive), 24));

  ui_titlebar_set_active(bar_, true);
  window_->Repaint();
  shot = Screenshot::Of(window_->Handle());
  ASSERT_TRUE(shot);
  shot->SaveArtifact("caption-active");
  EXPECT_TRUE(shot->Probe(kMaximiseSideX, kGlyphY, Rgb(ui_theme.glyph), 24));
  EXPECT_TRUE(shot->Probe(kMaximiseSideX, 12, Rgb(ui_theme.glyph), 40));  // square's top left
  EXPECT_TRUE(shot->Probe(379, 4, Rgb(ui_theme.caption_bg)));

  // Hover over close: the red fill fades in over eight ticks, the glyph turns glyph_hot.
  ui_panel* panel = ui_titlebar_panel(bar_);
  panel->tracking = true;
  ui_panel_mouse_move(panel, Px(390), Px(4));
  EXPECT_TRUE(panel->timer_running);
  ASSERT_TRUE(WaitUntil([&] { return !panel->timer_running; }, 3000));
  EXPECT_EQ(bar_->widgets[UI_CAPBTN_CLOSE]->fade, 1.0f);
  window_->Repaint();
  shot = Screenshot::Of(window_->Handle());
  ASSERT_TRUE(shot);
  shot->SaveArtifact("caption-hover-close");
  EXPECT_TRUE(shot->Probe(358, 2, Rgb(ui_theme.close_hover)));
  EXPECT_TRUE(shot->Probe(398, 30, Rgb(ui_theme.close_hover)));
  EXPECT_TRUE(shot->Probe(354, 2, Rgb(ui_theme.caption_bg)));  // the maximise button is not lit
  // The cross's arm at grid (8, 8): (370 + 5.33, 8 + 5.33).
  EXPECT_TRUE(shot->Probe(375.3f, 13.3f, Rgb(ui_theme.glyph_hot), 40));

  // Pressed shows close_pressed at once; the maximise button hovered shows hover_fill.
  ui_panel_mouse_down(panel, Px(390), Px(4));
  window_->Repaint();
  shot = Screenshot::Of(window_->Handle());
  ASSERT_TRUE(shot);
  shot->SaveArtifact("caption-pressed-close");
  EXPECT_TRUE(shot->Probe(358, 2, Rgb(ui_theme.close_pressed)));
  ui_panel_capture_lost(panel);
  EXPECT_TRUE(window_->PostedMessages().empty() ||
              window_->PostedMessages().back().message != WM_CLOSE);

  // Maximised: the third button draws the restore glyph, whose front square starts lower.
  ui_titlebar_set_maximised(bar_, true);
  ASSERT_TRUE(WaitUntil([&] { return !panel->timer_running; }, 3000));
  window_->Repaint();
  shot = Screenshot::Of(window_->Handle());
  ASSERT_TRUE(shot);
  shot->SaveArtifact("caption-maximised");
  // Restore's front square begins at grid y 9.5 (14.33), the maximise square at 6.5 (12.33).
  EXPECT_TRUE(shot->Probe(kMaximiseSideX, 16, Rgb(ui_theme.glyph), 24));
  EXPECT_TRUE(shot->Probe(kMaximiseSideX, 12, Rgb(ui_theme.caption_bg), 24));
}

TEST_F(TitleBar, SameTitleInvalidatesOnce) {
  SKIP_WITHOUT_DISPLAY();
  Open();
  ValidateRect(window_->Handle(), nullptr);
  ui_titlebar_set_title(bar_, u"岚匣加密磁盘");
  EXPECT_FALSE(GetUpdateRect(window_->Handle(), nullptr, FALSE));
  ui_titlebar_set_title(bar_, u"设置");
  EXPECT_TRUE(GetUpdateRect(window_->Handle(), nullptr, FALSE));
  ValidateRect(window_->Handle(), nullptr);
  ui_titlebar_set_title(bar_, u"设置");
  EXPECT_FALSE(GetUpdateRect(window_->Handle(), nullptr, FALSE));
  ui_titlebar_set_title(bar_, nullptr);
  EXPECT_EQ(bar_->title[0], 0);
  std::u16string longTitle(600, u'题');
  ui_titlebar_set_title(bar_, longTitle.c_str());
  EXPECT_EQ(std::u16string(bar_->title), longTitle.substr(0, 511));
}

}  // namespace
}  // namespace tsn::test::gui
