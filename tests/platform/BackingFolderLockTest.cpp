#include "platform/BackingFolderLock.h"

#include <gtest/gtest.h>

#include "platform/Directory.h"
#include "platform/WinError.h"
#include "tests/support/TempDir.h"

namespace tsn::sys {
namespace {

TEST(BackingFolderLock, OneHolderAtATime) {
  test::TempDir dir;
  auto first = BackingFolderLock::TryAcquire(dir.Path());
  ASSERT_TRUE(first);
  // The file exists (on Windows nobody else may even open it while the lock is held).
  EXPECT_TRUE(GetEntryInfo(dir.Child(kBackingFolderLockName)));
  EXPECT_TRUE(IsBackingFolderLockName(u".tessarine.lock"));
  EXPECT_FALSE(IsBackingFolderLockName(u".Tessarine.lock"));

  EXPECT_FALSE(BackingFolderLock::TryAcquire(dir.Path()));
  EXPECT_EQ(LastWinError(), kErrSharingViolation);

  // Moving the lock keeps it held; releasing the new owner frees it.
  BackingFolderLock moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(BackingFolderLock::TryAcquire(dir.Path()));
  moved.Release();
  auto again = BackingFolderLock::TryAcquire(dir.Path());
  EXPECT_TRUE(again);
  again.reset();
  EXPECT_TRUE(BackingFolderLock::TryAcquire(dir.Path()));
}

TEST(BackingFolderLock, MissingFolderIsNotReportedAsHeld) {
  test::TempDir dir;
  EXPECT_FALSE(BackingFolderLock::TryAcquire(dir.Child(u"missing")));
  EXPECT_NE(LastWinError(), kErrSharingViolation);
  EXPECT_NE(LastWinError(), kErrSuccess);
}

}  // namespace
}  // namespace tsn::sys
