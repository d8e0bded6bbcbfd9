#include "gui/toolkit/Log.h"

namespace tsn {

// No debugger output and no message box here: the standard error stream carries everything.
void ui_debug_output(const char*) {}

void ui_fatal_box(const char*) {}

}  // namespace tsn
