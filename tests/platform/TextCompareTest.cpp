// Names compared ignoring case, and the folded form that keys tables of such names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/TextCompare.h"

namespace tsn::sys {
namespace {

TEST(TextCompareTest, FoldedFormsAreEqualExactlyWhenTheNamesAre) {
  const std::vector<std::u16string> names = {
      u"",        u"a",          u"A",          u"readme.TXT", u"README.txt", u"readme.txt ",
      u"\u00e9t\u00e9", u"\u00c9T\u00c9",   // é / É
      u"\u03c3", u"\u03a3", u"\u03c2",       // σ Σ ς
      u"\u0434\u043e\u043c", u"\u0414\u041e\u041c",  // дом / ДОМ
      u"i", u"I", u"\u0131", u"\u0130",      // dotless and dotted i stay apart from ASCII
      u"s", u"\u017f", u"k", u"\u212a",      // long s, Kelvin sign
      u"\u00ff", u"\u0178",                  // ÿ Ÿ
      u"\U00010428", u"\U00010400",          // a pair of surrogates is compared as it stands
      u"\xd801", u"\xdc28",                  // lone surrogates
      u"\u6587\u4ef6", u"\uff41", u"\uff21", // CJK, full-width a / A
  };
  for (const std::u16string& a : names) {
    for (const std::u16string& b : names) {
      EXPECT_EQ(FoldCase(a) == FoldCase(b), EqualIgnoringCase(a, b))
          << "units " << a.size() << " / " << b.size() << ": " << (a.empty() ? 0 : int(a[0])) << " "
          << (b.empty() ? 0 : int(b[0]));
    }
    EXPECT_EQ(FoldCase(a).size(), a.size());
    EXPECT_EQ(FoldCase(FoldCase(a)), FoldCase(a));
  }
  EXPECT_EQ(FoldCase(u"readme.TXT"), FoldCase(u"ReadMe.txt"));
  EXPECT_NE(FoldCase(u"\u0131"), FoldCase(u"i"));
}

}  // namespace
}  // namespace tsn::sys
