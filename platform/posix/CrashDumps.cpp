/*
 * Keeps the process out of core dumps: a core size limit of zero, and not dumpable.
 */
#include "platform/CrashDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace tsn::sys {

void KeepOutOfCrashDumps() {
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace tsn::sys
