/*
 * Checks the POSIX behaviour of the backing folder lock on its lock file ".tessarine.lock". A
 * symbolic link placed under that name makes the acquire fail without creating the link's target.
 * An flock held through another descriptor makes it fail with a sharing violation, and once that
 * lock is released, acquiring succeeds.
 */
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/BackingFolderLock.h"
#include "platform/WinError.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::sys {
namespace {

TEST(BackingFolderLockPosix, LinkUnderTheLockNameIsNotFollowed) {
  test::TempDir dir, outside;
  const std::string target = outside.Native() + "/created";
  ASSERT_EQ(::symlink(target.c_str(), (dir.Native() + "/.tessarine.lock").c_str()), 0);
  EXPECT_FALSE(BackingFolderLock::TryAcquire(dir.Path()));
  // A link must fail with an error other than the one for a busy lock.
  EXPECT_NE(LastWinError(), kErrSharingViolation);
  // The link's target must still not exist afterwards.
  EXPECT_EQ(test::ReadFileBytes(outside.Child(u"created")), "<missing>");
}

TEST(BackingFolderLockPosix, LockOfAnotherProgramIsSeen) {
  // Any program that takes flock on the lock file, as another process would.
  test::TempDir dir;
  const int fd = ::open((dir.Native() + "/.tessarine.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // LOCK_NB makes this setup step fail rather than block.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(BackingFolderLock::TryAcquire(dir.Path()));
  EXPECT_EQ(LastWinError(), kErrSharingViolation);
  ::close(fd);
  // Once the other descriptor is closed, its flock is gone and acquiring succeeds.
  EXPECT_TRUE(BackingFolderLock::TryAcquire(dir.Path()));
}

}  // namespace
}  // namespace tsn::sys
