// The start-at-logon text: built from the program path and read back from registry data.
#include "gui/dialogs/Autorun.h"

#include <gtest/gtest.h>

#include <string>

namespace tsn {
namespace {

TEST(AutorunValue, CommandQuotesThePathOfAtMost259Units) {
  EXPECT_EQ(AutorunCommandFor(u"C:\\程序\\tessarine-gui.exe"),
            u"\"C:\\程序\\tessarine-gui.exe\" --minimized");
  const std::u16string longest(259, u'a');
  EXPECT_EQ(AutorunCommandFor(longest), u"\"" + longest + u"\" --minimized");
  EXPECT_EQ(AutorunCommandFor(std::u16string(260, u'a')), u"");
  EXPECT_EQ(AutorunCommandFor(u""), u"");
}

TEST(AutorunValue, DecodesOnlyStringValuesOfTwoBytesOrMore) {
  const char16_t text[] = u"\"C:\\t.exe\" --minimized";
  EXPECT_EQ(DecodeAutorunValue(1, text, sizeof text), u"\"C:\\t.exe\" --minimized");
  EXPECT_EQ(DecodeAutorunValue(1, text, 2), u"");
  EXPECT_EQ(DecodeAutorunValue(1, text, 5), u"\"");  // an odd size drops its last byte
  EXPECT_FALSE(DecodeAutorunValue(1, text, 1));
  EXPECT_FALSE(DecodeAutorunValue(1, text, 0));
  EXPECT_FALSE(DecodeAutorunValue(2, text, sizeof text));  // REG_EXPAND_SZ
  EXPECT_FALSE(DecodeAutorunValue(7, text, sizeof text));  // REG_MULTI_SZ
}

}  // namespace
}  // namespace tsn
