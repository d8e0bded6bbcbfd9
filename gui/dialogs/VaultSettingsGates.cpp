/*
 * Window-free checks and texts for the vault settings dialog: button gates, caption and
 * confirmation field limit.
 */
#include "gui/dialogs/VaultSettingsGates.h"

#include <algorithm>

#include "gui/windows/WizardCheck.h"

namespace tsn {
namespace {

constexpr size_t kCaptionMax = 60;

}  // namespace

bool RenameAllowed(const std::u16string& typed, const std::u16string& currentName) {
  return CheckVaultName(typed) == NameCheck::Ok && typed != currentName;
}

bool DeleteAllowed(bool mounted, bool armed, const std::u16string& typed,
                   const std::u16string& currentName) {
  // No CheckVaultName test here, so a name that fails the current rules can still be confirmed and
  // deleted.
  return !mounted && armed && typed == currentName;
}

std::u16string VaultSettingsCaption(const std::u16string& name) {
  std::u16string caption = u"保险库设置 - " + name;
  // The prefix is 8 units. A 60-unit name gives 68, which is cut to 57 and then gets "...", making
  // 60; names of up to 52 units fit whole.
  if (caption.size() > kCaptionMax) {
    caption.resize(kCaptionMax - 3);
    caption += u"...";
  }
  return caption;
}

size_t DeleteConfirmLimit(const std::u16string& name) {
  return std::max(kMaxVaultNameUnits, name.size());
}

}  // namespace tsn
