/*
 * Checks the toolkit theme helpers: reading stored text as a palette index, switching the shared
 * theme to a preset, and blending colours one channel at a time. ui_theme_set copies a whole
 * preset into the global ui_theme object. The second test therefore compares that object byte for
 * byte with ui_theme_preset. It also expects an out-of-range index to leave both that copy and
 * ui_theme_current unchanged. Because the tests share this global state, the switch test selects
 * index 2 first and only then tries the bad values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gui/toolkit/Color.h"
#include "gui/toolkit/Theme.h"

namespace tsn {
namespace {

// Any text that is not a valid index reads as 0. This covers out-of-range values such as 3 or -1,
// empty or sign-only text, and values past 2^32 that would wrap to a valid index if cut to 32
// bits. Leading whitespace, one sign, leading zeros and trailing letters are all accepted around
// the digits.
TEST(ToolkitTheme, StoredTextGivesThePaletteIndex) {
  const struct {
    const char16_t* text;
    int index;
  } cases[] = {
      {u"0", 0},          {u"1", 1},           {u"2", 2},          {u" 1", 1},
      {u"\t2", 2},        {u"+1", 1},          {u"-0", 0},         {u"1abc", 1},
      {u"02", 2},         {u"3", 0},           {u"-1", 0},         {u"-2", 0},
      {u"abc", 0},        {u"", 0},            {u"+", 0},          {u" ", 0},
      {u"4294967298", 0},  // 2^32 + 2: must not wrap to 2
      {u"4294967296", 0},  {u"18446744073709551618", 0},           {u"-4294967295", 0},
      {u"000000000000001", 1},
  };
  for (const auto& c : cases) {
    std::u16string shown(c.text);
    EXPECT_EQ(ui_theme_parse_index(c.text), c.index)
        << "text of " << shown.size() << " units, first " << (shown.empty() ? 0 : int(shown[0]));
  }
}

TEST(ToolkitTheme, SetCopiesAWholePresetAndIgnoresOtherIndices) {
  ASSERT_EQ(ui_theme_count(), 3);
  ui_theme_set(2);
  EXPECT_EQ(ui_theme_current(), 2);
  EXPECT_EQ(std::memcmp(&ui_theme, &ui_theme_preset(2), sizeof ui_theme), 0);
  EXPECT_EQ(ui_theme.caption_bg, 0xff161a26u);
  EXPECT_EQ(ui_theme.reserved_24, 0x38ffffffu);
  EXPECT_EQ(std::u16string(ui_theme_name(2)), u"深蓝");

  for (int bad : {3, -1, 1 << 30}) {
    ui_theme_set(bad);
    EXPECT_EQ(ui_theme_current(), 2);
    EXPECT_EQ(std::memcmp(&ui_theme, &ui_theme_preset(2), sizeof ui_theme), 0);
  }
  ui_theme_set(1);
  EXPECT_EQ(ui_theme.text, 0xff1c1c22u);
  EXPECT_EQ(ui_theme.hover_fill, 0x14000000u);
  EXPECT_EQ(ui_theme.reserved_24, 0x3f000000u);
  EXPECT_EQ(std::u16string(ui_theme_name(1)), u"浅色");
  ui_theme_set(0);
  EXPECT_EQ(ui_theme.accent, 0xff2ecc71u);
  EXPECT_EQ(ui_theme.field_bg, 0xff3a3a42u);
  EXPECT_EQ(std::u16string(ui_theme_name(0)), u"深色");
}

TEST(ToolkitTheme, ColourBlendsRoundEachChannel) {
  EXPECT_EQ(ui_color_lerp(0xff72727c, 0xffffffff, 0.0f), 0xff72727cu);
  EXPECT_EQ(ui_color_lerp(0xff72727c, 0xffffffff, 1.0f), 0xffffffffu);
  // 0x72 + (0xff − 0x72) × 0.5 = 184.5 → 185; alpha included per channel.
  EXPECT_EQ(ui_color_lerp(0xff72727c, 0xffffffff, 0.5f), 0xffb9b9beu);
  // Alpha is blended like the colour channels: 0x00 + (0xff − 0x00) × 0.5 = 127.5, which rounds to
  // 128, or 0x80.
  EXPECT_EQ(ui_color_lerp(0x00000000, 0xff000000, 0.5f), 0x80000000u);
  // Fading scales only the alpha (0xff × 0.5 = 127.5, rounded to 0x80) and keeps the colour
  // channels as they are.
  EXPECT_EQ(ui_color_fade(0xffc42b1c, 0.5f), 0x80c42b1cu);
  EXPECT_EQ(ui_color_fade(0x14ffffff, 0.0f), 0x00ffffffu);
  EXPECT_EQ(ui_color_fade(0x14ffffff, 1.0f), 0x14ffffffu);
}

}  // namespace
}  // namespace tsn
