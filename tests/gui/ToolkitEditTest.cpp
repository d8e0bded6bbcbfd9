#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/toolkit/Edit.h"
#include "tests/gui/RecordingWindowOps.h"

namespace tsn {
namespace {

constexpr char16_t kHigh = 0xD83D;  // U+1F600 as a pair
constexpr char16_t kLow = 0xDE00;

// A focused field in a box 200 × 30 DIPs at (10, 20); the recording table measures 7 DIPs per
// unit, so the caret of position n sits at x = 10 + 8 + 7n.
class ToolkitEdit : public ::testing::Test {
 protected:
  ToolkitEdit() { Start(u"", false); }
  void Start(const std::u16string& text, bool password, int dpi = 96) {
    ui_edit_init(&edit_, dpi, password, text.c_str());
    ui_edit_focus(&edit_, window_, &box_, true);
    ops_.Clear();
  }
  bool Key(unsigned msg, uintptr_t wParam) {
    return ui_edit_key(&edit_, window_, &box_, msg, wParam);
  }
  bool Char(char16_t c) { return Key(UI_WM_CHAR, c); }
  bool Down(unsigned vk) { return Key(UI_WM_KEYDOWN, vk); }
  std::u16string Text() const { return ui_edit_text(&edit_); }

  test::RecordingWindowOps ops_;
  int windowStorage_ = 0;
  ui_hwnd window_ = &windowStorage_;
  ui_rect box_{10, 20, 210, 50};
  ui_edit edit_;
};

TEST_F(ToolkitEdit, TypingAndEditingKeys) {
  for (char16_t c : std::u16string(u"ab库")) EXPECT_TRUE(Char(c));
  EXPECT_EQ(Text(), u"ab库");
  EXPECT_EQ(ops_.calls.back(), "caret(39,26)");
  EXPECT_TRUE(Down(UI_VK_LEFT));
  EXPECT_TRUE(Down(UI_VK_LEFT));
  EXPECT_TRUE(Char(u'X'));
  EXPECT_EQ(Text(), u"aXb库");
  EXPECT_EQ(edit_.caret, 2);
  EXPECT_TRUE(Down(UI_VK_BACK));
  EXPECT_TRUE(Down(UI_VK_DELETE));
  EXPECT_EQ(Text(), u"a库");
  EXPECT_EQ(edit_.caret, 1);
  EXPECT_TRUE(Down(UI_VK_END));
  EXPECT_EQ(edit_.caret, 2);
  EXPECT_TRUE(Down(UI_VK_DELETE));  // at the end: nothing, still handled
  EXPECT_TRUE(Down(UI_VK_RIGHT));
  EXPECT_TRUE(Down(UI_VK_HOME));
  EXPECT_TRUE(Down(UI_VK_BACK));  // at position 0
  EXPECT_TRUE(Down(UI_VK_LEFT));
  EXPECT_EQ(Text(), u"a库");
  EXPECT_EQ(edit_.caret, 0);
  EXPECT_EQ(ops_.calls.back(), "caret(18,26)");

  // Control units and DEL (Ctrl+Backspace) insert nothing and are left to the owner, as are
  // other keys.
  for (char16_t c : {char16_t(0x08), char16_t(0x09), char16_t(0x0D), char16_t(0x1B),
                     char16_t(0x7F)}) {
    EXPECT_FALSE(Char(c)) << static_cast<int>(c);
  }
  EXPECT_EQ(Text(), u"a库");
  for (unsigned vk : {0x09u, 0x0Du, 0x1Bu, 0x26u, 0x28u}) EXPECT_FALSE(Down(vk)) << vk;
  EXPECT_FALSE(Key(0x0101 /* WM_KEYUP */, UI_VK_BACK));

  ui_edit_focus(&edit_, window_, &box_, false);
  EXPECT_FALSE(Char(u'z'));
  EXPECT_FALSE(Down(UI_VK_BACK));
  EXPECT_EQ(Text(), u"a库");
}

TEST_F(ToolkitEdit, FocusMakesAndDestroysTheCaret) {
  ui_edit_init(&edit_, 144, false, u"abc");
  ops_.Clear();
  ui_edit_focus(&edit_, window_, &box_, true);
  ui_edit_focus(&edit_, window_, &box_, true);  // unchanged: nothing
  // Height MulDiv(18, 144, 96) = 27; x = min(10 + 8 + 21, 202) = 39 → 58.5 → 59; y 26 → 39.
  EXPECT_EQ(ops_.calls,
            (std::vector<std::string>{"create_caret(1,27)", "caret(59,39)", "show_caret"}));
  ops_.Clear();
  ui_edit_focus(&edit_, window_, &box_, false);
  EXPECT_EQ(ops_.calls, (std::vector<std::string>{"hide_caret", "destroy_caret"}));
  // The caret stops 8 DIPs short of the right edge however long the text.
  ui_edit_init(&edit_, 96, false, std::u16string(100, u'w').c_str());
  ops_.Clear();
  ui_edit_focus(&edit_, window_, &box_, true);
  EXPECT_EQ(ops_.calls[1], "caret(202,26)");
  // A box too low for a caret still gets one pixel.
  ui_edit_focus(&edit_, window_, &box_, false);
  const ui_rect flat{0, 0, 100, 10};
  ops_.Clear();
  ui_edit_focus(&edit_, window_, &flat, true);
  EXPECT_EQ(ops_.calls[0], "create_caret(1,1)");
}

TEST_F(ToolkitEdit, LimitIs127UnitsAndNeverSplitsAPair) {
  Start(std::u16string(126, u'x'), false);
  // One unit of room: a pair does not fit, by message or by IME.
  EXPECT_TRUE(Char(kHigh));
  EXPECT_TRUE(Char(kLow));
  EXPECT_TRUE(Key(UI_WM_IME_CHAR, (uintptr_t{kHigh} << 16) | kLow));
  EXPECT_EQ(edit_.length, 126);
  EXPECT_TRUE(Char(u'y'));
  EXPECT_EQ(edit_.length, 127);
  EXPECT_TRUE(Char(u'z'));  // full: dropped, still handled
  EXPECT_EQ(edit_.length, 127);
  EXPECT_EQ(Text().back(), u'y');

  // Initial and replaced texts are cut before a pair that would straddle the limit.
  std::u16string straddling(126, u'x');
  straddling += {kHigh, kLow};
  ui_edit_init(&edit_, 96, false, straddling.c_str());
  EXPECT_EQ(edit_.length, 126);
  EXPECT_EQ(edit_.caret, 126);
  ui_edit_set_text(&edit_, (std::u16string(125, u'x') + straddling.substr(124)).c_str());
  EXPECT_EQ(edit_.length, 127);
  ui_edit_set_text(&edit_, std::u16string(300, u'q').c_str());
  EXPECT_EQ(edit_.length, 127);
  EXPECT_EQ(edit_.caret, 127);
}

TEST_F(ToolkitEdit, SurrogatePairsMoveAndDeleteWhole) {
  // A pair typed as two WM_CHAR messages, and one by WM_IME_CHAR, high word first.
  EXPECT_TRUE(Char(u'a'));
  EXPECT_TRUE(Char(kHigh));
  EXPECT_TRUE(Char(kLow));
  EXPECT_TRUE(Key(UI_WM_IME_CHAR, (uintptr_t{kHigh} << 16) | kLow));
  EXPECT_TRUE(Key(UI_WM_IME_CHAR, u'中'));
  EXPECT_EQ(Text(), (std::u16string{u'a', kHigh, kLow, kHigh, kLow, u'中'}));
  EXPECT_TRUE(Down(UI_VK_LEFT));
  EXPECT_EQ(edit_.caret, 5);
  EXPECT_TRUE(Down(UI_VK_LEFT));
  EXPECT_EQ(edit_.caret, 3);
  EXPECT_TRUE(Down(UI_VK_BACK));
  EXPECT_EQ(Text(), (std::u16string{u'a', kHigh, kLow, u'中'}));
  EXPECT_EQ(edit_.caret, 1);
  EXPECT_TRUE(Down(UI_VK_RIGHT));
  EXPECT_EQ(edit_.caret, 3);
  EXPECT_TRUE(Down(UI_VK_HOME));
  EXPECT_TRUE(Down(UI_VK_RIGHT));
  EXPECT_TRUE(Down(UI_VK_DELETE));
  EXPECT_EQ(Text(), u"a中");

  // A second half with no first half before it is not taken.
  EXPECT_TRUE(Char(kLow));
  EXPECT_EQ(Text(), u"a中");
}

TEST_F(ToolkitEdit, PasswordShowsOneMaskPerUnit) {
  Start(u"ab库", true);
  EXPECT_TRUE(Key(UI_WM_IME_CHAR, (uintptr_t{kHigh} << 16) | kLow));
  EXPECT_TRUE(Char(u'z'));
  EXPECT_EQ(edit_.length, 6);
  char16_t shown[UI_EDIT_MAX_UNITS + 1];
  EXPECT_EQ(ui_edit_display(&edit_, shown), 6);
  EXPECT_EQ(std::u16string(shown), std::u16string(6, UI_PASSWORD_MASK));
  // The caret is measured on the masks: after 6 units, x = 18 + 42.
  EXPECT_EQ(ops_.calls.back(), "caret(60,26)");
  EXPECT_EQ(std::u16string(ui_edit_text(&edit_)),
            (std::u16string{u'a', u'b', u'库', kHigh, kLow, u'z'}));
  ui_edit_set_password(&edit_, false);
  ui_edit_display(&edit_, shown);
  EXPECT_EQ(std::u16string(shown), std::u16string(ui_edit_text(&edit_)));
}

}  // namespace
}  // namespace tsn
