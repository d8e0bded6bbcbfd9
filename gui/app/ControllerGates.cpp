#include "gui/app/ControllerGates.h"

namespace tsn {

bool RefreshAllowed(const UiStateSnapshot& s) { return !IsBusy(s); }

bool SettingsAllowed(const UiStateSnapshot& s, bool wizardOpen) {
  return !wizardOpen && !IsBusy(s);
}

bool MountAllowed(const UiStateSnapshot& s, int row, bool mountThreadLive) {
  return !IsBusy(s) && !s.mounted && s.loggedIn && row >= 0 &&
         static_cast<size_t>(row) < s.vaults.size() && !mountThreadLive;
}

WizardStep WizardStepFor(const UiStateSnapshot& s, bool wizardOpen) {
  if (IsBusy(s)) return WizardStep::Nothing;
  if (!s.loggedIn) return WizardStep::LoginFirst;
  if (wizardOpen) return WizardStep::Raise;
  return WizardStep::Open;
}

}  // namespace tsn
