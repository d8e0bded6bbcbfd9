// The progress dialogs' cancel protocol: running, cancelling, finished.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "gui/dialogs/ProgressCancel.h"

namespace tsn {
namespace {

using A = ProgressAction;

// For both the button and the close box, the first request sets the shared flag and returns
// kCancelRequested. After that, both inputs are ignored until Finish. Then the close box gives
// kEndCancel and the button kEndOk, and the flag stays set.
TEST(ProgressCancel, FirstRequestSetsTheFlagOnceAndOnlyTheFinalRecordEnds) {
  for (const bool byButton : {true, false}) {
    SCOPED_TRACE(byButton ? "button" : "close box");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    ProgressCancel c(flag);
    EXPECT_EQ(byButton ? c.Button() : c.CloseBox(), A::kCancelRequested);
    EXPECT_TRUE(flag->load());
    // While cancelling, neither the button nor the close box does anything.
    EXPECT_EQ(c.Button(), A::kNothing);
    EXPECT_EQ(c.CloseBox(), A::kNothing);
    EXPECT_FALSE(c.Finished());
    c.Finish();
    EXPECT_TRUE(flag->load());  // never reset
    EXPECT_EQ(c.CloseBox(), A::kEndCancel);
    EXPECT_EQ(c.Button(), A::kEndOk);
  }
}

// Without a cancel, Finish alone enables the two ending actions, and the flag stays false.
TEST(ProgressCancel, FinishedWithoutCancelEndsWithoutTouchingTheFlag) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  ProgressCancel c(flag);
  c.Finish();
  EXPECT_EQ(c.Button(), A::kEndOk);
  EXPECT_EQ(c.CloseBox(), A::kEndCancel);
  EXPECT_FALSE(flag->load());
}

// With a null flag there is nothing to request, so both inputs do nothing until Finish. A flag
// that is already true also makes the button do nothing, and the flag is left set.
TEST(ProgressCancel, NoFlagOrAFlagAlreadySetGivesNoRequest) {
  ProgressCancel none(nullptr);
  EXPECT_EQ(none.Button(), A::kNothing);
  EXPECT_EQ(none.CloseBox(), A::kNothing);
  none.Finish();
  EXPECT_EQ(none.Button(), A::kEndOk);

  auto flag = std::make_shared<std::atomic<bool>>(true);
  ProgressCancel set(flag);
  EXPECT_EQ(set.Button(), A::kNothing);
  EXPECT_TRUE(flag->load());
}

}  // namespace
}  // namespace tsn
