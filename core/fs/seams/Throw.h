// Points where a test can make the vault file system throw, as an allocation or the start of a
// thread can: the sequences that run through them must leave nothing half done (a record left
// closing, a sync counted that never runs, a replaced target left under its hidden name).
#pragma once

#include <new>

#include "platform/TestSeam.h"

namespace tsn {

enum class ThrowPoint : int {
  kLastClose,       // a last close, once its record is closing, before the write-back
  kSyncerStart,     // the start of the background syncer's thread
  kRenameMove,      // a rename, once a replaced target is set aside, before the move
  kRenameTable,     // a rename, as it makes ready what the table update takes (before the move)
  kRenameMeta,      // a rename, as it writes the record of the new name (before the move)
  kCount,
};

struct ThrowFaults : sys::TestFaultSet {
  sys::FaultCountdown points[static_cast<int>(ThrowPoint::kCount)];

  sys::FaultCountdown& operator[](ThrowPoint point) { return points[static_cast<int>(point)]; }
  void Reset() override {
    for (sys::FaultCountdown& point : points) point.Arm(0);
  }
};

ThrowFaults& ThrowFaultHooks();

// Throws std::bad_alloc when a test armed the point for this call.
inline void ThrowPointHit(ThrowPoint point) {
  if (ThrowFaultHooks()[point].Hit()) throw std::bad_alloc();
}

}  // namespace tsn
