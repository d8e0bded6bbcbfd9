#include <gtest/gtest.h>

#include <string>

#include "service/DisplayText.h"
#include "tests/support/HiddenFormats.h"

namespace tsn {
namespace {

TEST(DisplayText, ControlCharactersBecomeVisibleEscapes) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"工作 photos", "工作 photos"},
      {"evil\x1b]0;PWNED\x07\x1b[31mRED", "evil\\x1B]0;PWNED\\x07\\x1B[31mRED"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\tnew\r\n\x7f", "tab\\x09new\\x0D\\x0A\\x7F"},
      {"c1 \xc2\x9b" "2J \xc2\x85", "c1 \\u009B2J \\u0085"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},                     // U+00A0 is no control
      {"bad \xff \xc0\xaf \xed\xa0\x80", "bad \\xFF \\xC0\\xAF \\xED\\xA0\\x80"},  // no UTF-8
      {"cut \xe5\xb7", "cut \\xE5\\xB7"},
      {"\\x1B stays", "\\x1B stays"},  // already shown: a second pass changes nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VisibleText(c.text), c.shown) << c.shown;
    EXPECT_EQ(VisibleText(VisibleText(c.text)), c.shown) << c.shown;
  }
}

// A name that reads "report" U+202E "exe.txt" is shown reversed at its end ("...txt.exe") by a
// terminal that follows the controls: every such character is shown as its escape instead, and
// a row of a table is measured on what is shown.
TEST(DisplayText, HiddenFormatCharactersBecomeVisibleEscapes) {
  for (const test::HiddenFormat& c : test::kHiddenFormats) {
    const std::string text = "report" + test::Utf8Of(c.cp) + "exe.txt";
    const std::string shown = "report" + std::string(c.escape) + "exe.txt";
    EXPECT_EQ(VisibleText(text), shown) << c.escape;
    EXPECT_EQ(VisibleText(shown), shown) << c.escape;
    EXPECT_EQ(DisplayWidth(VisibleText(text)), 13 + std::string(c.escape).size()) << c.escape;
  }
  for (const char32_t cp : test::kShownAsTheyAre) {
    const std::string text = "a" + test::Utf8Of(cp) + "b";
    EXPECT_EQ(VisibleText(text), text) << std::hex << static_cast<uint32_t>(cp);
  }
  // A flag spelled with tag characters, and a family joined by U+200D, stay whole.
  const std::string flag = "\xf0\x9f\x8f\xb4\xf3\xa0\x81\xa7\xf3\xa0\x81\xa2\xf3\xa0\x81\xbf";
  EXPECT_EQ(VisibleText(flag), flag);
  const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa7";
  EXPECT_EQ(VisibleText(family), family);
}

TEST(DisplayText, WidthCountsTerminalColumns) {
  const struct {
    std::string text;
    size_t width;
  } cases[] = {
      {"", 0},
      {"vaultId", 7},
      {"名称", 4},
      {"包裹模式", 8},
      {"ｆｕｌｌ", 8},                  // full-width forms
      {"한글", 4},
      {"e\xcc\x81", 1},                // e and a combining acute accent
      {"\xf0\x9f\x94\x92 lock", 7},    // an emoji takes two columns
      {"\xf0\xa0\x80\x80", 2},         // CJK extension B
      {"\xff", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
  EXPECT_EQ(PadToWidth("甲", 6), "甲    ");
  EXPECT_EQ(PadToWidth("很长的名字", 4), "很长的名字");
}

}  // namespace
}  // namespace tsn
