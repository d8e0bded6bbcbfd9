#include "platform/File.h"

namespace tsn::sys {

bool FaultCountdown::Hit() {
  int64_t left = remaining_.load();
  while (left > 0 && !remaining_.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

void FileFaults::Reset() {
  zeroRangeFails = false;
  write.Arm(0);
  setEnd.Arm(0);
  reserve.Arm(0);
  flush.Arm(0);
  move.Arm(0);
  readPieceLimit = 0;
}

FileFaults& FileFaultHooks() {
  static FileFaults faults;
  return faults;
}

}  // namespace tsn::sys
