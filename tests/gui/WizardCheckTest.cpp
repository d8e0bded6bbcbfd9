#include <gtest/gtest.h>

#include <string>

#include "gui/windows/WizardCheck.h"
#include "platform/Utf.h"
#include "tests/support/HiddenFormats.h"

namespace tsn {
namespace {

struct NameCase {
  std::u16string name;
  NameCheck expected;
};

std::u16string Repeat(const std::u16string& piece, int times) {
  std::u16string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(WizardCheck, FirstBrokenRuleWins) {
  const std::u16string pair = u"\U0001F512";  // two UTF-16 units
  const NameCase cases[] = {
      {u"", NameCheck::Empty},
      {u"工作", NameCheck::Ok},
      {Repeat(u"a", 64), NameCheck::Ok},
      {Repeat(u"a", 65), NameCheck::TooLong},
      {Repeat(u"a", 64) + u".", NameCheck::TooLong},  // length is tested before the trailing dot
      {Repeat(u"a", 70) + u"?", NameCheck::TooLong},
      // Lengths count UTF-16 units: 32 surrogate pairs fit, 33 do not.
      {Repeat(pair, 32), NameCheck::Ok},
      {Repeat(pair, 32) + u"a", NameCheck::TooLong},
      // Lone surrogates and control characters are accepted as typed.
      {std::u16string(1, char16_t(0xD800)) + u"x", NameCheck::Ok},
      {u"a" + std::u16string(1, char16_t(0xDC00)), NameCheck::Ok},
      {u"tab\there", NameCheck::Ok},
      {u"a/b", NameCheck::BadChar},
      {u"why? ", NameCheck::BadChar},  // characters before the trailing blank
      {u"x.", NameCheck::TrailingDot},
      {u"x ", NameCheck::TrailingSpace},
      {u"x. ", NameCheck::TrailingSpace},
      {u"x .", NameCheck::TrailingDot},
      {u" leading", NameCheck::Ok},
      {u"con", NameCheck::Reserved},
      {u"Com1", NameCheck::Reserved},
      {u"nul.txt", NameCheck::Reserved},
      {u"LPT1.backup.x", NameCheck::Reserved},
      {u"lpt9", NameCheck::Reserved},
      {u"CON1", NameCheck::Ok},
      {u"COM0", NameCheck::Ok},
      {u"conx", NameCheck::Ok},
      {u".con", NameCheck::Ok},  // the part before the first dot is empty
      {u"con ", NameCheck::TrailingSpace},
      {u"\uFF43on", NameCheck::Ok},  // a full-width c is not an ASCII one
      {u"\u0131", NameCheck::Ok},
  };
  for (const char16_t forbidden : std::u16string(u"\\/:*?\"<>|")) {
    EXPECT_EQ(CheckVaultName(u"a" + std::u16string(1, forbidden) + u"b"), NameCheck::BadChar)
        << "unit " << int(forbidden);
  }
  for (const NameCase& c : cases) {
    EXPECT_EQ(CheckVaultName(c.name), c.expected) << ToUtf8(c.name) << " (" << c.name.size()
                                                  << " units)";
  }
}

// A name that would be shown otherwise than it reads is refused, wherever the character stands;
// the joiners and a flag's tag characters pass, and the other rules come first.
TEST(WizardCheck, Names) {
  for (const test::HiddenFormat& c : test::kHiddenFormats) {
    const std::u16string hidden = ToUtf16(test::Utf8Of(c.cp));
    EXPECT_EQ(CheckVaultName(u"report" + hidden + u"exe.txt"), NameCheck::HiddenFormat) << c.escape;
    EXPECT_EQ(CheckVaultName(hidden + u"x"), NameCheck::HiddenFormat) << c.escape;
    EXPECT_EQ(CheckVaultName(u"x" + hidden), NameCheck::HiddenFormat) << c.escape;
    EXPECT_EQ(CheckVaultName(u"a/" + hidden), NameCheck::BadChar) << c.escape;
  }
  for (const char32_t cp : test::kShownAsTheyAre) {
    EXPECT_EQ(CheckVaultName(u"a" + ToUtf16(test::Utf8Of(cp)) + u"b"), NameCheck::Ok)
        << std::hex << static_cast<uint32_t>(cp);
  }
  // Half of a pair that would make U+E0001 is no format character by itself.
  EXPECT_EQ(CheckVaultName(std::u16string(1, char16_t(0xDB40)) + u"x"), NameCheck::Ok);
  EXPECT_EQ(CheckVaultName(u"x" + std::u16string(1, char16_t(0xDC01))), NameCheck::Ok);
}

TEST(WizardCheck, Texts) {
  EXPECT_EQ(std::u16string(NameCheckText(NameCheck::Ok)), u"");
  EXPECT_EQ(std::u16string(NameCheckText(NameCheck::Empty)), u"名称不能为空");
  EXPECT_EQ(std::u16string(NameCheckText(NameCheck::TooLong)), u"名称过长（最多 64 字符）");
  EXPECT_EQ(std::u16string(NameCheckText(NameCheck::BadChar)),
            u"名称不能包含  \\ / : * ? \" < > |  字符");
  EXPECT_EQ(std::u16string(NameCheckText(NameCheck::TrailingSpace)), u"名称不能以空格结尾");
  EXPECT_EQ(std::u16string(NameCheckText(NameCheck::TrailingDot)), u"名称不能以点号结尾");
  EXPECT_EQ(std::u16string(NameCheckText(NameCheck::Reserved)), u"名称为系统保留字，请换一个");
  EXPECT_EQ(std::u16string(NameCheckText(NameCheck::HiddenFormat)),
            u"名称不能包含双向控制符或不可见的格式字符（会让名称显示得与实际不同）");
  EXPECT_EQ(std::u16string(NameCheckText(static_cast<NameCheck>(8))), u"");
  EXPECT_EQ(std::u16string(NameCheckText(static_cast<NameCheck>(-1))), u"");
}

}  // namespace
}  // namespace tsn
