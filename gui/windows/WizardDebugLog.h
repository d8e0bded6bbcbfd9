// The new-vault wizard's writer of the debug file (see DebugLog.h). UI thread only.
#pragma once

namespace tsn {

// The wizard's own switch, read once per process.
bool WizardDebugEnabled();

// Appends one line while the switch is on; printf conventions ("%S" for a wide string).
void WizardDebugLog(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

}  // namespace tsn
