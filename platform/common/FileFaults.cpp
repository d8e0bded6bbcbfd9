/*
 * The process-wide file fault set, built on first use. Reset disarms each countdown and returns
 * the flags, the piece limit and the entry hooks to idle.
 */
#include "platform/File.h"

namespace tsn::sys {

void FileFaults::Reset() {
  zeroRangeFails = false;
  write.Arm(0);
  setEnd.Arm(0);
  reserve.Arm(0);
  flush.Arm(0);
  move.Arm(0);
  open.Arm(0);
  listing.Arm(0);
  walkBeneath = false;
  readPieceLimit = 0;
  flushEntered = nullptr;
  setEndEntered = nullptr;
}

FileFaults& FileFaultHooks() {
  static FileFaults faults;
  return faults;
}

}  // namespace tsn::sys
