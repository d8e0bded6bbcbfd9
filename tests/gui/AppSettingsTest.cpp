// The settings dialog's drive-letter list.
#include <gtest/gtest.h>

#include "gui/dialogs/AppSettings.h"

namespace tsn {
namespace {

TEST(AppSettingsDriveList, EntriesAndLettersMapBothWays) {
  // Index 0 is the automatic entry. Indexes 1 through 22 are E: through Z:, so C: and D: are never
  // offered.
  EXPECT_EQ(DriveListText(0), u"自动（Z: 起逆序选空闲）");
  EXPECT_EQ(DriveListText(1), u"E:");
  EXPECT_EQ(DriveListText(22), u"Z:");
  // Checks every explicit entry both ways: index to letter to text, and letter back to index.
  for (int i = 1; i < kDriveListSize; ++i) {
    const char16_t letter = DriveListLetter(i);
    EXPECT_EQ(DriveListText(i), std::u16string({letter, u':'}));
    EXPECT_EQ(DriveListIndex(letter), i);
  }
  EXPECT_EQ(DriveListIndex(u'E'), 1);
  EXPECT_EQ(DriveListIndex(u'Z'), 22);
}

TEST(AppSettingsDriveList, AnythingElseIsAutomatic) {
  // Letters before E, lower-case letters, NUL and other characters all map to index 0. Indexes
  // outside 1 to 22 give letter 0.
  for (char16_t letter : {u'\0', u'D', u'C', u'A', u'e', u'z', u'[', u'1'}) {
    EXPECT_EQ(DriveListIndex(letter), 0) << static_cast<int>(letter);
  }
  for (int index : {0, -1, 23, 100}) EXPECT_EQ(DriveListLetter(index), 0) << index;
}

}  // namespace
}  // namespace tsn
