#include <gtest/gtest.h>

#include <string>

#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn::sys {
namespace {

// The same text with every '\' turned into '/', so that each case runs with both separators.
std::u16string Slashed(std::u16string text) {
  for (auto& c : text) {
    if (c == u'\\') c = u'/';
  }
  return text;
}

struct SplitCase {
  std::u16string path;
  std::u16string parent;
  std::u16string last;
};

TEST(PathModule, ParentAndLastSegmentWithEitherSeparator) {
  const SplitCase cases[] = {
      {u"a\\b\\c", u"a\\b", u"c"},
      {u"a\\b\\c\\\\", u"a\\b", u"c"},   // trailing separators ignored
      {u"a\\\\b", u"a", u"b"},           // a run of separators is one
      {u"\\a", u"\\", u"a"},             // the root keeps its separator
      {u"\\\\a", u"\\", u"a"},
      {u"\\\\?\\C:\\v\\x", u"\\\\?\\C:\\v", u"x"},
      {u"C:\\a", u"C:", u"a"},
      {u"a", u"", u"a"},                 // no separator: no folder
      {u"\\", u"", u""},
      {u"", u"", u""},
  };
  for (const SplitCase& c : cases) {
    for (const bool slashed : {false, true}) {
      const std::u16string path = slashed ? Slashed(c.path) : c.path;
      const std::u16string parent = slashed ? Slashed(c.parent) : c.parent;
      EXPECT_EQ(ParentPath(path), parent) << ToUtf8(path);
      EXPECT_EQ(LastPathSegment(path), c.last) << ToUtf8(path);
    }
  }
  // Mixed separators, as a backing path of a mounted one on POSIX.
  EXPECT_EQ(ParentPath(u"/v/a\\b"), u"/v/a");
  EXPECT_EQ(LastPathSegment(u"/v/a\\b"), u"b");
}

struct BelowCase {
  std::u16string path;
  std::u16string folder;
  bool below;
  bool belowIgnoringCase;
};

TEST(PathModule, SameOrBelowWithEitherSeparator) {
  const BelowCase cases[] = {
      {u"\\v", u"\\v", true, true},
      {u"\\v\\a", u"\\v", true, true},
      {u"\\v\\a\\b", u"\\v\\a", true, true},
      {u"\\vault", u"\\v", false, false},     // a longer name is not below
      {u"\\v", u"\\v\\a", false, false},
      {u"\\w\\a", u"\\v", false, false},
      {u"\\V\\a", u"\\v", false, true},       // letter case counts unless ignored
      {u"C:\\a", u"c:\\", false, true},       // a root holds what starts with it
      {u"\\a", u"\\", true, true},
      {u"\\a", u"", false, false},            // an empty folder holds nothing
      {u"", u"", false, false},
  };
  for (const BelowCase& c : cases) {
    for (const bool slashed : {false, true}) {
      const std::u16string path = slashed ? Slashed(c.path) : c.path;
      const std::u16string folder = slashed ? Slashed(c.folder) : c.folder;
      EXPECT_EQ(IsSameOrBelow(path, folder), c.below) << ToUtf8(path) << " in " << ToUtf8(folder);
      EXPECT_EQ(IsSameOrBelow(path, folder, true), c.belowIgnoringCase)
          << ToUtf8(path) << " in " << ToUtf8(folder);
    }
  }
  EXPECT_TRUE(IsSameOrBelow(u"/v\\a", u"/v"));
}

TEST(PathModule, JoinTakesEitherSeparatorAndWritesTheNativeOne) {
  const std::u16string sep(1, kPathSeparator);
  EXPECT_EQ(JoinPath(u"a\\", u"\\b"), u"a" + sep + u"b");
  EXPECT_EQ(JoinPath(u"a/", u"/b"), u"a" + sep + u"b");
  EXPECT_EQ(JoinPath(u"a\\/", u"b\\c"), u"a" + sep + u"b\\c");  // the relative part as it stands
  EXPECT_EQ(JoinPath(u"\\", u"b"), u"\\b");
}

}  // namespace
}  // namespace tsn::sys
