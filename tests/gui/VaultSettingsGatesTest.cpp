// The vault settings dialog's rules: rename and delete gates, caption, confirmation limit.
#include <gtest/gtest.h>

#include <string>

#include "gui/dialogs/VaultSettingsGates.h"

namespace tsn {
namespace {

TEST(VaultSettingsGates, RenameNeedsAValidChangedName) {
  const std::u16string current = u"工作资料";
  struct Case {
    std::u16string typed;
    bool allowed;
  };
  const Case cases[] = {
      {u"工作资料", false},               // unchanged
      {u"", false},                       // empty
      {u"工作/资料", false},              // forbidden character
      {u"工作资料 ", false},              // trailing space
      {u"工作资料.", false},              // trailing dot
      {u"CON", false},                    // device name
      {std::u16string(65, u'a'), false},  // too long
      {std::u16string(64, u'a'), true},
      {u"个人资料", true},
  };
  for (const Case& c : cases) EXPECT_EQ(RenameAllowed(c.typed, current), c.allowed);
  EXPECT_TRUE(RenameAllowed(u"Work", u"work"));  // a change of case alone is a new name
  EXPECT_FALSE(RenameAllowed(u"work", u"work"));
}

TEST(VaultSettingsGates, DeleteNeedsUnmountedArmedAndTheExactName) {
  const std::u16string name = u"Alpha";
  EXPECT_FALSE(DeleteAllowed(false, false, name, name));  // not armed
  EXPECT_TRUE(DeleteAllowed(false, true, name, name));
  EXPECT_FALSE(DeleteAllowed(true, true, name, name));    // mounted
  for (const std::u16string typed : {u"", u"Alph", u"alpha", u"Alpha ", u" Alpha"}) {
    EXPECT_FALSE(DeleteAllowed(false, true, typed, name));
  }
}

TEST(VaultSettingsGates, CaptionIsCutAtSixtyUnits) {
  EXPECT_EQ(VaultSettingsCaption(u"Alpha"), u"保险库设置 - Alpha");
  const std::u16string fits(52, u'n');  // 8 units of prefix + 52 = 60
  EXPECT_EQ(VaultSettingsCaption(fits), u"保险库设置 - " + fits);
  const std::u16string caption = VaultSettingsCaption(fits + u"x");
  EXPECT_EQ(caption.size(), 60u);
  EXPECT_EQ(caption, u"保险库设置 - " + std::u16string(49, u'n') + u"...");
}

TEST(VaultSettingsGates, ConfirmationFieldTakesAnyNameWhole) {
  EXPECT_EQ(DeleteConfirmLimit(u"Alpha"), 64u);
  EXPECT_EQ(DeleteConfirmLimit(std::u16string(64, u'a')), 64u);
  EXPECT_EQ(DeleteConfirmLimit(std::u16string(100, u'a')), 100u);
}

}  // namespace
}  // namespace tsn
