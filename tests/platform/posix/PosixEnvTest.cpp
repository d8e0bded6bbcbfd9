/*
 * Tests folders taken from the environment, and memory locking. AppDataFolder makes "Tessarine"
 * under XDG_CONFIG_HOME, or under HOME/.config when that is empty. It creates the folder 0700 and
 * returns empty for a link or a folder owned by another user. TempFolder accepts TMPDIR only when
 * it is absolute, trims a trailing slash and otherwise falls back to /tmp. Memory locks are
 * checked through VmLck in /proc/self/status.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/Env.h"
#include "platform/MemoryLock.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace tsn::sys {
namespace {

using test::ScopedEnv;

TEST(AppData, CreatedPrivateUnderXdgConfigHome) {
  test::TempDir dir;
  ScopedEnv env("XDG_CONFIG_HOME", dir.Native());
  const std::u16string folder = AppDataFolder();
  EXPECT_EQ(folder, JoinPath(dir.Path(), u"Tessarine"));
  struct stat st {};
  ASSERT_EQ(::lstat(ToUtf8(folder).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(AppDataFolder(), folder) << "an existing folder is reused";
}

TEST(AppData, FallsBackToHomeConfig) {
  test::TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", "");
  ScopedEnv home("HOME", dir.Native());
  EXPECT_EQ(AppDataFolder(), JoinPath(dir.Path(), u".config/Tessarine"));
}

TEST(AppData, RefusesSymlinkAndForeignOwner) {
  test::TempDir dir;
  ScopedEnv env("XDG_CONFIG_HOME", dir.Native());
  const std::string target = dir.Native() + "/elsewhere";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(target.c_str(), (dir.Native() + "/Tessarine").c_str()), 0);
  EXPECT_EQ(AppDataFolder(), u"");
  // Only root can chown to another uid, so the foreign-owner case runs only then.
  if (::geteuid() == 0) {
    ASSERT_EQ(::unlink((dir.Native() + "/Tessarine").c_str()), 0);
    ASSERT_EQ(::mkdir((dir.Native() + "/Tessarine").c_str(), 0700), 0);
    ASSERT_EQ(::chown((dir.Native() + "/Tessarine").c_str(), 12345, 12345), 0);
    EXPECT_EQ(AppDataFolder(), u"");
  }
}

TEST(TempFolder, HonoursTmpdir) {
  {
    ScopedEnv env("TMPDIR", "/var/tmp/");
    EXPECT_EQ(TempFolder(), u"/var/tmp");
  }
  ScopedEnv env("TMPDIR", "relative");
  EXPECT_EQ(TempFolder(), u"/tmp");
}

// Whether this process has any locked memory (VmLck in /proc/self/status).
bool AnyMemoryLocked() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind at position 0 tests for the prefix. stol skips the spaces after "VmLck:" and stops at
    // " kB", so "VmLck:   4 kB" gives 4.
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6)) > 0;
  }
  return false;
}

TEST(MemoryLock, SharedPageStaysLockedUntilLastUnlock) {
  // Memory that is already locked would keep the final expectation of nothing locked from holding.
  if (AnyMemoryLocked()) GTEST_SKIP() << "memory already locked in this process";
  const size_t pageSize = PageSize();
  std::unique_ptr<unsigned char, decltype(&std::free)> page(
      static_cast<unsigned char*>(std::aligned_alloc(pageSize, pageSize)), &std::free);
  unsigned char* a = page.get() + 64;
  unsigned char* b = page.get() + 128;  // same page as a
  LockMemory(a, 32);
  // A first lock that leaves VmLck at zero means locking is refused here, so the test is skipped
  // rather than failed.
  if (!AnyMemoryLocked()) GTEST_SKIP() << "mlock is not permitted here";
  LockMemory(b, 32);
  // The page must stay locked while b, on the same page, is still locked.
  UnlockMemory(a, 32);
  EXPECT_TRUE(AnyMemoryLocked()) << "unlocking one buffer released its neighbour's page";
  UnlockMemory(b, 32);
  EXPECT_FALSE(AnyMemoryLocked());
}

}  // namespace
}  // namespace tsn::sys
