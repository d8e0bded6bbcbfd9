/*
 * Holds one process-wide ThrowFaults, created on the first call to ThrowFaultHooks.
 */
#include "core/fs/VaultFsThrowSeam.h"

namespace tsn {

ThrowFaults& ThrowFaultHooks() {
  static ThrowFaults faults;
  return faults;
}

}  // namespace tsn
