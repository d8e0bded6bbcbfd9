#include "platform/CrashDumps.h"

namespace tsn::sys {

// Nothing to change per process: see the header.
void KeepOutOfCrashDumps() {}

}  // namespace tsn::sys
