#include <gtest/gtest.h>

#include "platform/Utf.h"

namespace tsn {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
  const std::u16string text = u"a\u00e9\u4e2d\U0001F600z";
  const std::string utf8 = ToUtf8(text);
  EXPECT_EQ(utf8, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z");
  EXPECT_EQ(ToUtf16(utf8), text);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_TRUE(IsValidUtf16(text));
  EXPECT_EQ(ToUtf8(u""), "");
  EXPECT_EQ(ToUtf16(""), u"");
  // All ASCII (DEL the last of it), and a long ASCII run that ends in other text.
  EXPECT_EQ(ToUtf8(u"/tmp/x\x7f"), "/tmp/x\x7f");
  EXPECT_EQ(ToUtf16("/tmp/x\x7f"), u"/tmp/x\x7f");
  EXPECT_EQ(ToUtf8(u"abcdefghij\u0080\u00ff"), "abcdefghij\xC2\x80\xC3\xBF");
  EXPECT_EQ(ToUtf16("abcdefghij\xC2\x80\xC3\xBF"), u"abcdefghij\u0080\u00ff");
}

TEST(Utf, LoneSurrogatesBecomeReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), fffd);
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xDC00))), fffd);
  // A high surrogate followed by a plain unit: the unit survives.
  EXPECT_EQ(ToUtf8(std::u16string{char16_t(0xD83D), u'x'}), fffd + "x");
  // Reversed pair: two replacements.
  EXPECT_EQ(ToUtf8(std::u16string{char16_t(0xDE00), char16_t(0xD83D)}), fffd + fffd);
  EXPECT_FALSE(IsValidUtf16(std::u16string(1, char16_t(0xD800))));
}

TEST(Utf, IllFormedUtf8BecomesReplacement) {
  struct Case { std::string in; std::u16string out; };
  const Case cases[] = {
      {"\xFF", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong, three bytes
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE4\xB8", u"\uFFFD"},                  // truncated at the end
      {"\xE4\xB8x", u"\uFFFDx"},                // truncated before ASCII
      {"\x80", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf16(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_FALSE(IsValidUtf8(c.in));
  }
}

}  // namespace
}  // namespace tsn
