// The console's printer of mount events.
#pragma once

#include <string>

#include "service/MountSession.h"

namespace tsn {

// The line (or, for a grace tick, the in-place rewrite of the current line) of one event, as it
// is printed; empty for events that print nothing.
std::string MountEventText(MountEvent event, const std::string& text, long long number);

// Prints MountEventText in one write and flushes it; callable from any thread.
void ConsoleMountNotify(MountEvent event, const std::string& text, long long number);

}  // namespace tsn
