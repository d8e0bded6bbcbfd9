/*
 * Tests MountTarget, which turns a mount point name into the folder to mount on and reports
 * failure through a Windows error code. A drive letter such as "q:" maps to an upper-case folder
 * inside a per-user folder under XDG_RUNTIME_DIR, and both folders are made with mode 0700. Any
 * other path must be an existing empty folder, possibly reached through a link, and is returned as
 * given. A per-user folder that is a link or is open to others is refused with access denied.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/MountPoint.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace tsn::sys {
namespace {

// Builds the expected per-user folder from the runtime path as given plus the effective uid; uid
// 1000 gives ".../tessarine-1000".
std::string UserFolder(const test::TempDir& runtime) {
  return runtime.Native() + "/tessarine-" + std::to_string(::geteuid());
}

TEST(MountTargetPosix, DriveLetterBecomesPrivateFolder) {
  test::TempDir runtime;
  test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.Native());
  std::u16string target;
  // Starts at a non-zero value, so the check below proves that MountTarget wrote success.
  uint32_t winErr = 1;
  ASSERT_TRUE(MountTarget(u"q:", target, winErr));
  EXPECT_EQ(winErr, kErrSuccess);
  // The target is compared with the runtime folder resolved by canonical(), and the letter is
  // upper-cased, so "q:" ends in "/Q".
  const std::string canonical = std::filesystem::canonical(runtime.Native()).string();
  EXPECT_EQ(ToUtf8(target), canonical + "/tessarine-" + std::to_string(::geteuid()) + "/Q");
  struct stat st {};
  ASSERT_EQ(::lstat(ToUtf8(target).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // lstat looks at the per-user folder itself, so a link there would not pass as a 0700 folder.
  ASSERT_EQ(::lstat(UserFolder(runtime).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Nothing is mounted there.
  EXPECT_EQ(DrivesInUse() & (1u << ('Q' - 'A')), 0u);
}

TEST(MountTargetPosix, OtherMountPointsStandAsGivenWhenTheyAreEmptyFolders) {
  test::TempDir dir;
  const std::string folder = dir.Native() + "/m";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_TRUE(std::filesystem::create_directory(dir.Native() + "/full"));
  ASSERT_TRUE(std::filesystem::create_directory(dir.Native() + "/full/x"));
  ASSERT_EQ(::symlink(folder.c_str(), (dir.Native() + "/to-m").c_str()), 0);
  ASSERT_EQ(::symlink((dir.Native() + "/gone").c_str(), (dir.Native() + "/dangling").c_str()), 0);
  std::u16string target;
  uint32_t winErr = 1;
  ASSERT_TRUE(MountTarget(ToUtf16(folder), target, winErr));
  EXPECT_EQ(target, ToUtf16(folder));
  ASSERT_TRUE(MountTarget(ToUtf16(dir.Native() + "/to-m"), target, winErr));
  // A missing leaf, a missing parent, a dangling link and a name under a folder that lacks it all
  // give path-not-found. A non-empty folder gives not-empty, and a file gives the directory error.
  const struct {
    std::string path;
    uint32_t winErr;
  } refused[] = {
      {dir.Native() + "/missing", kErrPathNotFound},
      {dir.Native() + "/missing/below", kErrPathNotFound},
      {dir.Native() + "/dangling", kErrPathNotFound},
      {dir.Native() + "/full/x/file", kErrPathNotFound},
      {dir.Native() + "/full", kErrDirNotEmpty},
      {"/proc/self/status", kErrDirectory},
  };
  for (const auto& c : refused) {
    // Reset for each case, so a code left by an earlier case cannot pass.
    winErr = 0;
    EXPECT_FALSE(MountTarget(ToUtf16(c.path), target, winErr)) << c.path;
    EXPECT_EQ(winErr, c.winErr) << c.path;
  }
}

TEST(MountTargetPosix, RefusesAPerUserFolderThatIsALinkOrOpenToOthers) {
  test::TempDir runtime;
  test::TempDir elsewhere;
  test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.Native());
  std::u16string target;
  uint32_t winErr = 0;

  // The per-user folder is a link to another folder, and nothing may be created through it.
  ASSERT_EQ(::symlink(elsewhere.Native().c_str(), UserFolder(runtime).c_str()), 0);
  EXPECT_FALSE(MountTarget(u"Z:", target, winErr));
  EXPECT_EQ(winErr, kErrAccessDenied);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Native()));

  ASSERT_EQ(::unlink(UserFolder(runtime).c_str()), 0);
  // mkdir's mode is cut by the umask, so chmod sets 0777 outright.
  ASSERT_EQ(::mkdir(UserFolder(runtime).c_str(), 0777), 0);
  ASSERT_EQ(::chmod(UserFolder(runtime).c_str(), 0777), 0);
  EXPECT_FALSE(MountTarget(u"Z:", target, winErr));
  EXPECT_EQ(winErr, kErrAccessDenied);
}

}  // namespace
}  // namespace tsn::sys
