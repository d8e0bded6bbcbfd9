/*
 * Lets the test binary run a child helper instead of the tests when its arguments ask for one.
 */
#include <gtest/gtest.h>

#include "tests/support/ChildHelper.h"

int main(int argc, char** argv) {
  if (const auto helperExit = tsn::test::RunChildHelperIfAsked(argc, argv)) return *helperExit;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
