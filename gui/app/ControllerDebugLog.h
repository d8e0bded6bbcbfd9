// The controller's writer of the debug file (see gui/windows/DebugLog.h). UI thread only.
#pragma once

namespace tsn {

// The controller's own switch, read once per process.
bool ControllerDebugEnabled();

// Appends one line while the switch is on; printf conventions ("%S" for a wide string).
void ControllerDebugLog(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

}  // namespace tsn
