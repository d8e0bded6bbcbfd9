/*
 * Decides from a UI state snapshot whether login starts, only reports that another job is busy, or
 * does nothing, and whether logout may run.
 */
#include "gui/app/AccountGates.h"

#include "gui/app/ControllerGates.h"

namespace tsn {

LoginStep LoginStepFor(const UiStateSnapshot& s) {
  if (s.loggedIn) return LoginStep::Nothing;
  return IsBusy(s) ? LoginStep::BusyNotice : LoginStep::Start;
}

bool LogoutAllowed(const UiStateSnapshot& s) { return !IsBusy(s) && !s.mounted && s.loggedIn; }

}  // namespace tsn
