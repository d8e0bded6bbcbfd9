// The edit field in a real window: keys through the window procedure, the system caret, and
// what the field draws focused, unfocused and masked.
#include <gtest/gtest.h>

#include <cmath>

#include "gui/toolkit/Edit.h"
#include "gui/toolkit/Theme.h"
#include "gui/toolkit/win32/Render.h"
#include "tests/gui/win32/ToolkitWindow.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

#define SKIP_WITHOUT_DISPLAY() \
  if (!HaveDisplay()) GTEST_SKIP() << "no X display: run under scripts/wine-env --display"

constexpr ui_rect kPasswordBox{20, 20, 220, 52};
constexpr ui_rect kPlainBox{20, 70, 220, 102};

class EditField : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui_d2d_global_init(); }
  static void TearDownTestSuite() { ui_d2d_global_uninit(); }
};

TEST_F(EditField, KeysCaretAndPainting) {
  SKIP_WITHOUT_DISPLAY();
  ui_theme_set(0);
  ui_edit password;
  ui_edit plain;
  ui_edit_init(&password, 96, true, nullptr);
  ui_edit_init(&plain, 96, false, u"保险库");
  ToolkitWindow window(u"Toolkit edit", 40, 40, 240, 120, [&](ui_d2d* d) {
    ui_d2d_clear(d, ui_theme.window_bg);
    ui_edit_paint(&password, d, &kPasswordBox);
    ui_edit_paint(&plain, d, &kPlainBox);
  });
  ASSERT_NE(window.Handle(), nullptr);
  password.dpi = plain.dpi = window.Dpi();
  window.onMessage = [&](UINT message, WPARAM wParam, LPARAM) {
    if (ui_edit_key(&password, window.Handle(), &kPasswordBox, message, wParam)) {
      InvalidateRect(window.Handle(), nullptr, FALSE);
      return true;
    }
    return false;
  };
  BringToFront(window.Handle());
  ui_edit_focus(&password, window.Handle(), &kPasswordBox, true);
  for (char16_t c : std::u16string(u"abc")) SendMessageW(window.Handle(), WM_CHAR, c, 0);
  SendMessageW(window.Handle(), WM_IME_CHAR, (0xD83D << 16) | 0xDE00, 0);  // one pair
  SendMessageW(window.Handle(), WM_KEYDOWN, VK_LEFT, 0);                 // over the pair
  EXPECT_EQ(password.caret, 3);
  SendMessageW(window.Handle(), WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(password.length, 5);

  // The system caret sits after the five masks, 8 DIPs into the box and 6 below its top.
  const float masks = ui_d2d_text_width(u"\u25CF\u25CF\u25CF\u25CF\u25CF", UI_FONT_BODY);
  EXPECT_GT(masks, 0.0f);
  POINT caret{};
  ASSERT_TRUE(GetCaretPos(&caret));
  const double scale = window.Dpi() / 96.0;
  EXPECT_EQ(caret.x, std::lround(static_cast<int>(20 + 8 + masks + 0.5f) * scale));
  EXPECT_EQ(caret.y, std::lround(26 * scale));

  window.Repaint();
  auto shot = Screenshot::Of(window.Handle());
  ASSERT_TRUE(shot);
  shot->SaveArtifact("edit-focused-password");
  const uint32_t field = ui_theme.field_bg & 0xFFFFFF;
  const uint32_t accent = ui_theme.accent & 0xFFFFFF;
  EXPECT_TRUE(shot->Probe(5, 5, ui_theme.window_bg & 0xFFFFFF));
  EXPECT_TRUE(shot->Probe(120, 20, accent, 24));  // the focus ring along the top
  EXPECT_TRUE(shot->Probe(200, 36, field));  // past the masks
  EXPECT_TRUE(shot->Probe(120, 70, field, 24));  // no ring on the other field
  EXPECT_TRUE(shot->Probe(20, 70, ui_theme.window_bg & 0xFFFFFF, 24));  // rounded corner
  // The masks themselves: text-coloured pixels between the padding and the measured width.
  const LONG maskRight = static_cast<LONG>(28 + masks);
  EXPECT_GT(CountNear(*shot, window.Handle(), {28, 30, maskRight, 42}, ui_theme.text & 0xFFFFFF,
                      60),
            5)
      << "no mask sign drawn";
  EXPECT_EQ(CountNear(*shot, window.Handle(), {maskRight + 4, 22, 216, 50},
                      ui_theme.text & 0xFFFFFF, 60),
            0);

  ui_edit_focus(&password, window.Handle(), &kPasswordBox, false);
  window.Repaint();
  shot = Screenshot::Of(window.Handle());
  ASSERT_TRUE(shot);
  shot->SaveArtifact("edit-unfocused");
  EXPECT_TRUE(shot->Probe(120, 20, field, 24));
}

}  // namespace
}  // namespace tsn::test::gui
