/*
 * Owns the single process-wide set of throw countdowns, built on first use.
 */
#include "core/fs/seams/Throw.h"

namespace tsn {

ThrowFaults& ThrowFaultHooks() {
  static ThrowFaults faults;
  return faults;
}

}  // namespace tsn
