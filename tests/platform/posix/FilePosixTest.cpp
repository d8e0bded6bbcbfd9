// What the POSIX body of the file service adds: private new files and folders, no symbolic
// links, no blocking on special files, real holes, free space as users can fill it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/FolderPath.h"
#include "platform/WinError.h"
#include "tests/support/TempDir.h"

namespace tsn::sys {
namespace {

using test::TempDir;

TEST(FilePosix, NewFilesArePrivate) {
  TempDir dir;
  const mode_t old = ::umask(0);
  auto file = File::Open(dir.Child(u"f"), kAccessReadWrite, kShareAll, Disposition::kCreateNew);
  ::umask(old);
  ASSERT_TRUE(file);
  struct stat st {};
  ASSERT_EQ(::stat((dir.Native() + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FilePosix, NewFolderPathsArePrivateAndOldFoldersKeepTheirMode) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir.Native() + "/shared").c_str(), 0755), 0);
  const mode_t old = ::umask(0);
  const uint32_t made = CreateFolderPath(dir.Child(u"shared/a/b"));
  ::umask(old);
  ASSERT_EQ(made, kErrSuccess);
  for (const auto& [folder, mode] : {std::pair<const char*, mode_t>{"/shared", 0755},
                                     {"/shared/a", 0700},
                                     {"/shared/a/b", 0700}}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir.Native() + folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode) << folder;
  }
}

TEST(FilePosix, RefusesLinksAndSpecialFilesWithoutBlocking) {
  TempDir dir;
  const std::string base = dir.Native();
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"target"), "secret"));
  ASSERT_EQ(::symlink((base + "/target").c_str(), (base + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((base + "/fifo").c_str(), 0600), 0);

  for (auto disposition : {Disposition::kOpenExisting, Disposition::kCreateAlways}) {
    EXPECT_FALSE(File::Open(dir.Child(u"link"), kAccessReadWrite, kShareAll, disposition));
    EXPECT_EQ(LastWinError(), kErrCantResolveFilename);
  }
  // Neither a reader nor a writer end blocks on a FIFO without a partner.
  EXPECT_FALSE(File::Open(dir.Child(u"fifo"), kAccessRead, kShareAll, Disposition::kOpenExisting));
  EXPECT_EQ(LastWinError(), kErrAccessDenied);
  EXPECT_FALSE(File::Open(dir.Child(u"fifo"), kAccessReadWrite, kShareAll,
                          Disposition::kCreateAlways));
  EXPECT_FALSE(File::Open(u"/dev/null", kAccessReadWrite, kShareAll, Disposition::kCreateAlways));
  EXPECT_EQ(LastWinError(), kErrAccessDenied);

  struct stat st {};
  ASSERT_EQ(::stat((base + "/target").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 6);  // the link's target was not truncated
}

TEST(FilePosix, ZeroRangeGivesSpaceBack) {
  TempDir dir;
  auto file = File::Open(dir.Child(u"f"), kAccessReadWrite, kShareAll, Disposition::kCreateNew);
  ASSERT_TRUE(file);
  const std::string data(4 << 20, 'x');
  ASSERT_TRUE(file->WriteAt(0, data.data(), data.size()));
  ASSERT_TRUE(file->Flush());
  struct stat before {}, after {};
  const std::string native = dir.Native() + "/f";
  ASSERT_EQ(::stat(native.c_str(), &before), 0);
  if (!file->ZeroRange(0, data.size())) GTEST_SKIP() << "this volume cannot punch holes";
  ASSERT_EQ(::stat(native.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_LT(after.st_blocks, before.st_blocks / 4);
}

TEST(FilePosix, MoveWithoutReplaceMovesFolders) {
  TempDir dir;
  const std::string base = dir.Native();
  ASSERT_EQ(::mkdir((base + "/d").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((base + "/e").c_str(), 0700), 0);
  EXPECT_FALSE(MoveEntry(dir.Child(u"d"), dir.Child(u"e"), 0));
  EXPECT_TRUE(MoveEntry(dir.Child(u"d"), dir.Child(u"f"), kMoveWriteThrough));
  struct stat st {};
  EXPECT_EQ(::stat((base + "/f").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The blocks a file system keeps for root are no room of the user's: the free space is what is
// available to users (df's "Avail"), never the free blocks.
TEST(FilePosix, FreeSpaceIsWhatUsersCanFill) {
  TempDir dir;
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir.Native().c_str(), &st), 0);
  const uint64_t available = uint64_t{st.f_bavail} * st.f_frsize;
  const uint64_t reserve = (uint64_t{st.f_bfree} - st.f_bavail) * st.f_frsize;
  if (reserve < (uint64_t{64} << 20)) {
    GTEST_SKIP() << "the file system of " << dir.Native() << " keeps no blocks back";
  }
  const std::optional<uint64_t> free = FreeDiskSpace(dir.Path());
  ASSERT_TRUE(free);
  // Other programs write meanwhile: far nearer the available space than the free blocks.
  EXPECT_LT(*free, available + reserve / 2);
  EXPECT_GT(*free + reserve / 2, available);
}

}  // namespace
}  // namespace tsn::sys
