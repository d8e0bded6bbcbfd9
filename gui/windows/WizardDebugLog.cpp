/*
 * Sends the wizard's debug lines through one function-local DebugLogSwitch, created on first use
 * and shared by both functions.
 */
#include "gui/windows/WizardDebugLog.h"

#include "gui/windows/DebugLog.h"

namespace tsn {
namespace {

DebugLogSwitch& WizardSwitch() {
  static DebugLogSwitch logSwitch;
  return logSwitch;
}

}  // namespace

bool WizardDebugEnabled() { return WizardSwitch().Enabled(); }

void WizardDebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteDebugLog(WizardSwitch(), format, args);
  va_end(args);
}

}  // namespace tsn
