/*
 * Both the enabled check and the variadic writer use one function-local switch; the writer passes
 * its argument list straight to WriteDebugLog.
 */
#include "gui/app/ControllerDebugLog.h"

#include "gui/windows/DebugLog.h"

namespace tsn {
namespace {

DebugLogSwitch& ControllerSwitch() {
  static DebugLogSwitch logSwitch;
  return logSwitch;
}

}  // namespace

bool ControllerDebugEnabled() { return ControllerSwitch().Enabled(); }

void ControllerDebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteDebugLog(ControllerSwitch(), format, args);
  va_end(args);
}

}  // namespace tsn
