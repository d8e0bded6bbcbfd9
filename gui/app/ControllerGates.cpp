/*
 * Pure checks over a UI snapshot that decide whether each controller command may run; each check
 * refuses while the busy text is set.
 */
#include "gui/app/ControllerGates.h"

namespace tsn {

bool RefreshAllowed(const UiStateSnapshot& s) { return !IsBusy(s); }

bool SettingsAllowed(const UiStateSnapshot& s, bool wizardOpen) {
  return !wizardOpen && !IsBusy(s);
}

// The size_t cast is reached only after row >= 0 has passed, so a negative row never wraps into a
// huge index.
bool MountAllowed(const UiStateSnapshot& s, int row, bool mountThreadLive) {
  return !IsBusy(s) && !s.mounted && s.loggedIn && row >= 0 &&
         static_cast<size_t>(row) < s.vaults.size() && !mountThreadLive;
}

bool VaultSettingsAllowed(const UiStateSnapshot& s, bool wizardOpen, int row) {
  return s.loggedIn && !IsBusy(s) && !wizardOpen && row >= 0 &&
         static_cast<size_t>(row) < s.vaults.size();
}

// Only action codes 1 and 4 lead anywhere. Busy is tested before the mounted case, so a delete
// while busy and mounted gives StillBusy.
VaultSettingsStep AfterVaultSettings(const UiStateSnapshot& s, bool quitting, int action) {
  constexpr int kRename = 1;
  constexpr int kDelete = 4;
  if (quitting || (action != kRename && action != kDelete)) return VaultSettingsStep::Nothing;
  if (IsBusy(s)) return VaultSettingsStep::StillBusy;
  if (action == kDelete) {
    return s.mounted ? VaultSettingsStep::MountedNow : VaultSettingsStep::Delete;
  }
  return VaultSettingsStep::Rename;
}

std::u16string BusyNotice(const std::u16string& busyText) {
  return u"操作进行中（" + busyText + u"），请稍候…";
}

std::u16string BusyNotice(const UiStateSnapshot& s) { return BusyNotice(s.busyText); }

// Busy outranks logged out: a logged-out busy state gives Nothing, not LoginFirst.
WizardStep WizardStepFor(const UiStateSnapshot& s, bool wizardOpen) {
  if (IsBusy(s)) return WizardStep::Nothing;
  if (!s.loggedIn) return WizardStep::LoginFirst;
  if (wizardOpen) return WizardStep::Raise;
  return WizardStep::Open;
}

}  // namespace tsn
