// When the account commands may run: login, logout. No windows.
#pragma once

#include <string>

#include "gui/app/ControllerGates.h"
#include "gui/windows/MainHost.h"

namespace tsn {

// What the login command does in the current state.
enum class LoginStep {
  Nothing,     // someone is logged in
  BusyNotice,  // another job runs: only say so on the status line
  Start,       // enter the busy state and post the login job
};
LoginStep LoginStepFor(const UiStateSnapshot& s);

// Logout (command 2): not busy, nothing mounted, logged in.
bool LogoutAllowed(const UiStateSnapshot& s);

}  // namespace tsn
