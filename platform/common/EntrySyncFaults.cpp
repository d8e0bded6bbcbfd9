/*
 * The process-wide entry-sync fault set, built on first use.
 */
#include "platform/EntrySync.h"

namespace tsn::sys {

void EntrySyncFaults::Reset() {
  sync.Arm(0);
  synced = nullptr;
}

EntrySyncFaults& EntrySyncHooks() {
  static EntrySyncFaults faults;
  return faults;
}

}  // namespace tsn::sys
