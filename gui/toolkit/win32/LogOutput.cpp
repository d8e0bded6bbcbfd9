/*
 * Sends log lines to the debugger output and fatal messages to an error message box.
 */
#include <windows.h>

#include "gui/toolkit/Log.h"

namespace tsn {

void ui_debug_output(const char* line) { OutputDebugStringA(line); }

void ui_fatal_box(const char* message) {
  MessageBoxA(nullptr, message, "Tessarine", MB_OK | MB_ICONERROR);
}

}  // namespace tsn
