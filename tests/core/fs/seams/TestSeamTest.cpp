/*
 * Checks that a fault countdown fires only on the call it was armed for, and that one reset clears
 * the file-write, zero-range and rename-step faults together.
 */
#include <gtest/gtest.h>

#include "core/fs/change/Rename.h"
#include "platform/File.h"
#include "platform/TestSeam.h"

namespace tsn {
namespace {

TEST(TestSeam, CountdownStrikesOnceOnTheArmedCall) {
  sys::FaultCountdown fault;
  EXPECT_FALSE(fault.Hit());
  // Arm(2) lets the first Hit pass, fires on the second, then stays disarmed.
  fault.Arm(2);
  EXPECT_FALSE(fault.Hit());
  EXPECT_TRUE(fault.Hit());
  EXPECT_FALSE(fault.Hit());
}

TEST(TestSeam, OneResetDisarmsTheFileAndRenameFaults) {
  sys::FileFaultHooks().write.Arm(1);
  sys::FileFaultHooks().zeroRangeFails = true;
  RenameFaultHooks()[RenameStep::kMove].Arm(1);
  sys::ResetTestFaults();
  EXPECT_FALSE(sys::FileFaultHooks().write.Hit());
  EXPECT_FALSE(sys::FileFaultHooks().zeroRangeFails.load());
  EXPECT_FALSE(RenameFaultHooks()[RenameStep::kMove].Hit());
}

}  // namespace
}  // namespace tsn
