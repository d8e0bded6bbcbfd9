// What the render layer draws, on screen: primitives, clips, images, icons and text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gui/toolkit/Theme.h"
#include "gui/toolkit/win32/Icons.h"
#include "gui/toolkit/win32/Render.h"
#include "tests/gui/win32/ToolkitWindow.h"
#include "tests/support/Wine.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

#define SKIP_WITHOUT_DISPLAY() \
  if (!HaveDisplay()) GTEST_SKIP() << "no X display: run under scripts/wine-env --display"

constexpr uint32_t kBackground = 0x202428;

class ToolkitDraw : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui_d2d_global_init();
    ui_icons_init();
    ui_theme_set(0);
  }
  static void TearDownTestSuite() {
    ui_icons_uninit();
    ui_d2d_global_uninit();
  }
};

TEST_F(ToolkitDraw, TextFormatsMeasure) {
  EXPECT_EQ(ui_d2d_text_width(u"", 0), 0.0f);
  EXPECT_EQ(ui_d2d_text_width(nullptr, 0), 0.0f);
  const float narrow = ui_d2d_text_width(u"ab", 0);
  const float wide = ui_d2d_text_width(u"abab", 0);
  EXPECT_GT(narrow, 0.0f);
  EXPECT_GT(wide, narrow);
  // Trailing blanks are not counted.
  EXPECT_FLOAT_EQ(ui_d2d_text_width(u"ab   ", 0), narrow);
  EXPECT_GT(ui_d2d_text_width(u"岚匣", 0), 0.0f);
}

TEST_F(ToolkitDraw, SurfaceRules) {
  SKIP_WITHOUT_DISPLAY();
  ToolkitWindow window(u"Toolkit surface", 40, 40, 120, 80,
                       [](ui_d2d* d) { ui_d2d_clear(d, 0xff000000 | kBackground); });
  ASSERT_NE(window.Handle(), nullptr);
  ui_d2d* surface = window.Surface();
  ASSERT_NE(surface->target, nullptr);
  float width = 0;
  float height = 0;
  ui_d2d_size(surface, &width, &height);
  EXPECT_FLOAT_EQ(width, 120.0f);
  EXPECT_FLOAT_EQ(height, 80.0f);
  // The same DPI or 0 keeps the target; another drops it until the next paint.
  const ID2D1HwndRenderTarget* target = surface->target;
  ui_d2d_set_dpi(surface, 0);
  ui_d2d_set_dpi(surface, window.Dpi());
  EXPECT_EQ(surface->target, target);
  ui_d2d_set_dpi(surface, window.Dpi() * 2);
  EXPECT_EQ(surface->target, nullptr);
  window.Repaint();
  EXPECT_NE(surface->target, nullptr);
  ui_d2d_size(surface, &width, &height);
  EXPECT_FLOAT_EQ(width, 60.0f);
  ui_d2d_set_dpi(surface, window.Dpi());

  // A size change of one pixel makes a new target of the new size.
  RECT outer{};
  GetWindowRect(window.Handle(), &outer);
  SetWindowPos(window.Handle(), nullptr, 0, 0, outer.right - outer.left + 1,
               outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER);
  window.Repaint();
  ASSERT_NE(surface->target, nullptr);
  RECT client{};
  GetClientRect(window.Handle(), &client);
  EXPECT_EQ(surface->pixel_width, client.right);

  // No client area (a child window 40 pixels wide and 0 high): nothing to begin.
  const HWND empty = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 40, 0,
                                     window.Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(empty, nullptr);
  ui_d2d* none = ui_d2d_create(empty, 96);
  EXPECT_FALSE(ui_d2d_begin(none));
  EXPECT_EQ(none->target, nullptr);
  ui_d2d_destroy(none);
  DestroyWindow(empty);

  ui_d2d* fresh = ui_d2d_create(window.Handle(), 0);
  EXPECT_EQ(fresh->dpi, 96);
  ui_d2d_destroy(fresh);
  ui_d2d_destroy(nullptr);
}

TEST_F(ToolkitDraw, ImagesBelongToTheirSurface) {
  SKIP_WITHOUT_DISPLAY();
  ToolkitWindow first(u"Toolkit image A", 40, 40, 80, 60, [](ui_d2d*) {});
  ToolkitWindow second(u"Toolkit image B", 200, 40, 80, 60, [](ui_d2d*) {});
  const std::vector<uint32_t> pixels(4 * 4, 0xff336699);
  ui_image* image = ui_image_create(first.Surface(), pixels.data(), 4, 4, 16);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(ui_image_create(first.Surface(), pixels.data(), 4, 4, 15), nullptr);
  const ui_rect box{0, 0, 10, 10};
  ASSERT_TRUE(ui_d2d_begin(second.Surface()));
  EXPECT_FALSE(ui_d2d_draw_image(second.Surface(), image, &box, 1.0f));
  EXPECT_TRUE(ui_d2d_end(second.Surface()));
  ui_image_destroy(image);
  ui_image_destroy(nullptr);

  // An image that outlives its surface is detached and still destroyed once by its holder.
  ui_d2d* surface = ui_d2d_create(first.Handle(), 96);
  ui_image* orphan = ui_image_create(surface, pixels.data(), 4, 4, 16);
  ui_d2d_destroy(surface);
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(orphan->owner, nullptr);
  EXPECT_EQ(orphan->pixels, nullptr);
  ui_image_destroy(orphan);
}

// Layout of the primitives screenshot, in DIPs.
constexpr ui_rect kRed{20, 20, 80, 60};
constexpr ui_rect kRound{100, 20, 180, 60};
constexpr ui_rect kRing{200, 20, 280, 60};
constexpr ui_rect kClip{120, 90, 160, 130};
constexpr ui_rect kClipFill{100, 80, 200, 140};
constexpr ui_rect kCircleClip{20, 20, 80, 80};
constexpr ui_rect kAfterLayer{85, 85, 95, 95};
constexpr ui_rect kImage{20, 150, 60, 190};
constexpr ui_rect kIcon{100, 150, 148, 198};

TEST_F(ToolkitDraw, PrimitivesScreenshot) {
  SKIP_WITHOUT_DISPLAY();
  std::vector<uint8_t> bgra(4 * 6 * 4, 0);  // 4 × 4 pixels, stride 24: padded rows
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = &bgra[static_cast<size_t>(y * 24 + x * 4)];
      p[0] = 0x20, p[1] = 0xA0, p[2] = 0xF0, p[3] = 0xFF;  // #F0A020
    }
  }
  ui_image* image = nullptr;
  ToolkitWindow window(u"Toolkit primitives", 40, 40, 300, 210, [&](ui_d2d* d) {
    if (image == nullptr) image = ui_image_create(d, bgra.data(), 4, 4, 24);
    ui_d2d_clear(d, 0xff000000 | kBackground);
    ui_d2d_fill_rect(d, &kRed, 0xffe03020);
    ui_d2d_fill_round_rect(d, &kRound, 12, 0xff30c060);
    ui_d2d_stroke_round_rect(d, &kRing, 6, 4, 0xff3080f0);
    ui_d2d_fill_circle(d, 50, 110, 20, 0xfff0f0f0);
    ui_d2d_push_clip(d, &kClip);
    ui_d2d_fill_rect(d, &kClipFill, 0xfff0e040);
    ui_d2d_pop_clip(d);
    ui_d2d_draw_image(d, image, &kImage, 1.0f);
    ui_icon_draw(d, UI_ICON_CLOSE, &kIcon, 48, 0xffffffff);
    // Half-transparent fill over red: the colour bytes are divided by 255, alpha included.
    const ui_rect half{60, 20, 80, 40};
    ui_d2d_fill_rect(d, &half, 0x800000ff);
  });
  ASSERT_NE(window.Handle(), nullptr);
  const auto shot = Screenshot::Of(window.Handle());
  ASSERT_TRUE(shot);
  shot->SaveArtifact("primitives");
  EXPECT_TRUE(shot->Probe(5, 5, kBackground));
  EXPECT_TRUE(shot->Probe(21, 21, 0xe03020));
  EXPECT_TRUE(shot->Probe(79, 59, 0xe03020));
  EXPECT_TRUE(shot->Probe(80, 59, kBackground));  // right edge outside
  EXPECT_TRUE(shot->Probe(70, 30, 0x70188f, 12));  // half blue over red
  EXPECT_TRUE(shot->Probe(140, 40, 0x30c060));
  EXPECT_TRUE(shot->Probe(101, 21, kBackground, 24));  // the rounded corner is cut
  EXPECT_TRUE(shot->Probe(240, 21, 0x3080f0, 12));    // ring: the 4-DIP stroke straddles 20
  EXPECT_TRUE(shot->Probe(240, 40, kBackground));      // hollow inside
  EXPECT_TRUE(shot->Probe(50, 110, 0xf0f0f0));
  EXPECT_TRUE(shot->Probe(32, 92, kBackground, 24));   // outside the circle, inside its box
  EXPECT_TRUE(shot->Probe(140, 110, 0xf0e040));        // inside the clip
  EXPECT_TRUE(shot->Probe(110, 85, kBackground));      // clipped away
  EXPECT_TRUE(shot->Probe(165, 110, kBackground));
  EXPECT_TRUE(shot->Probe(40, 170, 0xf0a020));         // the image, stretched
  EXPECT_TRUE(shot->Probe(124, 174, 0xffffff, 40));    // the centre of the cross
  EXPECT_TRUE(shot->Probe(124, 155, kBackground));     // between its arms
  ui_image_destroy(image);
}

TEST_F(ToolkitDraw, CircularLayerScreenshot) {
  SKIP_WITHOUT_DISPLAY();
  ToolkitWindow window(u"Toolkit layer", 40, 40, 100, 100, [](ui_d2d* d) {
    ui_d2d_clear(d, 0xff000000 | kBackground);
    ui_d2d_push_clip_circle(d, &kCircleClip);
    ui_d2d_fill_rect(d, &kCircleClip, 0xffc040c0);
    ui_d2d_pop_layer(d);
    ui_d2d_fill_rect(d, &kAfterLayer, 0xff30c060);
  });
  const auto shot = Screenshot::Of(window.Handle());
  ASSERT_TRUE(shot);
  shot->SaveArtifact("circular-layer");
  EXPECT_TRUE(shot->Probe(5, 5, kBackground));
  EXPECT_TRUE(shot->Probe(50, 50, 0xc040c0));  // the centre of the circle
  EXPECT_TRUE(shot->Probe(90, 90, 0x30c060));  // drawing goes on after the layer
  if (RunningUnderWine()) {
    // Wine's PushLayer is a stub: the mask is not applied there, so the corner of the layer's
    // box shows the fill where Windows shows the background.
    std::printf("Wine has no layers (PushLayer is a stub): the circular clip draws unmasked\n");
    EXPECT_TRUE(shot->Probe(22, 22, 0xc040c0));
  } else {
    EXPECT_TRUE(shot->Probe(22, 22, kBackground));
  }
}

TEST_F(ToolkitDraw, EveryIconIsBuilt) {
  for (int i = 0; i < UI_ICON_COUNT; ++i) {
    EXPECT_TRUE(ui_icon_has(i, false) || ui_icon_has(i, true)) << i;
  }
  for (int i = UI_ICON_MENU; i <= UI_ICON_CLOSE; ++i) {  // the caption glyphs: strokes only
    EXPECT_FALSE(ui_icon_has(i, false)) << i;
    EXPECT_TRUE(ui_icon_has(i, true)) << i;
  }
  EXPECT_TRUE(ui_icon_has(UI_ICON_LOCK, false) && ui_icon_has(UI_ICON_LOCK, true));
  EXPECT_FALSE(ui_icon_has(UI_ICON_COUNT, true));
  EXPECT_FALSE(ui_icon_has(-1, true));
}

TEST_F(ToolkitDraw, IconsScreenshot) {
  SKIP_WITHOUT_DISPLAY();
  // 48 DIPs in a 48-DIP box: two DIPs per grid unit from the box's corner.
  ToolkitWindow window(u"Toolkit icons", 40, 40, 130, 70, [](ui_d2d* d) {
    ui_d2d_clear(d, 0xff000000 | kBackground);
    const ui_rect lock{10, 10, 58, 58};
    ui_icon_draw(d, UI_ICON_LOCK, &lock, 48, 0xffffffff);
    const ui_rect none{70, 10, 118, 58};
    ui_icon_draw(d, UI_ICON_COUNT, &none, 48, 0xffffffff);
    ui_icon_draw(d, -1, &none, 48, 0xffffffff);
  });
  const auto shot = Screenshot::Of(window.Handle());
  ASSERT_TRUE(shot);
  shot->SaveArtifact("icons");
  EXPECT_TRUE(shot->Probe(34, 41, 0xffffff));       // the lock's filled body, grid (12, 15.5)
  EXPECT_TRUE(shot->Probe(26, 29, 0xffffff, 40));  // the shackle's left leg, grid (8, 9.5)
  EXPECT_EQ(CountNear(*shot, window.Handle(), {70, 10, 118, 58}, kBackground, 8), 48 * 48)
      << "icon indices outside the table draw nothing";
  if (RunningUnderWine()) {
    // Wine's AddArc is a stub: the top of the shackle, grid (12, 4), is not drawn there.
    std::printf("Wine draws no arcs (AddArc is a stub): the lock's shackle has no top\n");
    EXPECT_TRUE(shot->Probe(34, 18, kBackground, 24));
  } else {
    EXPECT_TRUE(shot->Probe(34, 18, 0xffffff, 40));
  }
}

TEST_F(ToolkitDraw, ChineseTextRendersAndEllipsisCuts) {
  SKIP_WITHOUT_DISPLAY();
  constexpr uint32_t kText = 0xf0f0f0;
  const RECT chinese{10, 10, 290, 40};
  const RECT narrow{10, 50, 70, 80};
  const RECT empty{10, 90, 290, 120};
  ToolkitWindow window(u"Toolkit text", 40, 40, 300, 130, [](ui_d2d* d) {
    ui_d2d_clear(d, 0xff000000 | kBackground);
    const ui_rect a{10, 10, 290, 40};
    ui_d2d_text(d, u"岚匣加密磁盘 保险库", 1, &a, 0, 0xfff0f0f0);
    const ui_rect b{10, 50, 70, 80};
    ui_d2d_text(d, u"一个很长很长很长的保险库名称", 0, &b, 0, 0xfff0f0f0);
    const ui_rect c{10, 90, 290, 120};
    ui_d2d_text(d, u"", 0, &c, 0, 0xfff0f0f0);
    const ui_rect zero{10, 90, 10, 120};
    ui_d2d_text(d, u"不画", 0, &zero, 0, 0xfff0f0f0);
  });
  const auto shot = Screenshot::Of(window.Handle());
  ASSERT_TRUE(shot);
  shot->SaveArtifact("chinese-text");
  EXPECT_GT(CountNear(*shot, window.Handle(), chinese, kText, 60), 40)
      << "no Chinese text drawn: is the font replacement of scripts/wine-env in place?";
  // The cut text stays in its box.
  EXPECT_GT(CountNear(*shot, window.Handle(), narrow, kText, 60), 10);
  EXPECT_EQ(CountNear(*shot, window.Handle(), {72, 50, 290, 80}, kText, 60), 0);
  EXPECT_EQ(CountNear(*shot, window.Handle(), empty, kText, 60), 0);
  // Vertically centred: nothing in the top and bottom quarter of the first box.
  EXPECT_EQ(CountNear(*shot, window.Handle(), {10, 10, 290, 13}, kText, 60), 0);
  EXPECT_EQ(CountNear(*shot, window.Handle(), {10, 37, 290, 40}, kText, 60), 0);
}

}  // namespace
}  // namespace tsn::test::gui
