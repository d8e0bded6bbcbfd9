// Damage in the backing folder of a vault as programs and the user meet it once the vault is
// mounted: a damaged header is an I/O error, a long name whose record does not decode comes back
// under the name that reaches it, and each damage line names the item by its path under the mount
// point.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "core/fs/shells/Layout.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/mount/posix/MountedVault.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToldLines.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

// The damage is made while the vault is not mounted, as a crash or a damaged disk leaves it: a
// close returns before the file system has let go of the file (the kernel sends the release
// later), and a file still held would be read from what the volume holds, or written over.
class DamageMountTest : public MountedVaultTest {
 protected:
  std::u16string Backing(const std::u16string& mounted) {
    return vault_->FileSystem().Core().TranslateCI(mounted);
  }

  static bool Put(const std::string& path, const std::string& data) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return close(fd) == 0 && written;
  }

  // The names at the top of the volume, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mountPoint_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ToldLines told_;
};

TEST_F(DamageMountTest, DamageIsAnIoErrorOrMendedAndToldByItsPathUnderTheMountPoint) {
  ASSERT_EQ(mkdir(At("docs").c_str(), 0700), 0);
  ASSERT_TRUE(Put(At("docs/a.txt"), "hello"));
  const std::string longName(150, 'L');
  ASSERT_TRUE(Put(At(longName), "long content"));
  const std::u16string header = Backing(u"\\docs\\a.txt");
  const std::u16string shell = Backing(u"\\" + ToUtf16(longName));
  ASSERT_FALSE(header.empty());
  ASSERT_FALSE(shell.empty());
  ASSERT_NO_FATAL_FAILURE(Unmount());

  // A flipped byte in the header's wrapped key; a flipped bit in the long name's record.
  auto file = sys::File::Open(header, sys::kAccessReadWrite, sys::kShareAll,
                              sys::Disposition::kOpenExisting);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->WriteAt(100, "\x01", 1));
  file->Close();
  std::string meta = ReadFileBytes(ShellLayout::MetaOf(shell));
  ASSERT_GT(meta.size(), 18u);
  meta.back() ^= 1;
  ASSERT_TRUE(WriteFileBytes(ShellLayout::MetaOf(shell), meta));
  ASSERT_NO_FATAL_FAILURE(Mount());

  errno = 0;
  EXPECT_EQ(open(At("docs/a.txt").c_str(), O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, EIO) << "damage, not a permission problem";
  const std::string headerLine = told_.FirstWith(At("docs/a.txt"));
  EXPECT_NE(headerLine.find("（后备路径 " + ToUtf8(header) + "）: 文件头"), std::string::npos)
      << headerLine;

  EXPECT_EQ(Names(), std::vector<std::string>{"docs"}) << "hidden while damaged";
  EXPECT_EQ(ReadFileBytes(ToUtf16(At(longName))), "long content");
  struct stat st {};
  EXPECT_EQ(stat(At(longName).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 12);
  EXPECT_EQ(Names(), (std::vector<std::string>{longName, "docs"})) << "listed again";
  EXPECT_NE(told_.FirstWith(At(longName)).find("已按名称重写"), std::string::npos);

  // What a user does next: the damaged file can be put aside or removed.
  EXPECT_EQ(rename(At("docs/a.txt").c_str(), At("docs/a.damaged").c_str()), 0);
  EXPECT_EQ(unlink(At("docs/a.damaged").c_str()), 0);
}

// What a crash leaves behind is met the way a user expects: a file whose create was cut short
// (0 bytes on disk) is the empty file it was meant to be, and a long name whose record lost its
// kind, which nothing can be read from or written into, shows as an empty file that rm removes.
TEST_F(DamageMountTest, WhatACrashLeftIsAnEmptyFileOrRemovable) {
  ASSERT_TRUE(Put(At("cut.txt"), "will be cut"));
  const std::u16string cut = Backing(u"\\cut.txt");
  ASSERT_NO_FATAL_FAILURE(Unmount());
  ASSERT_TRUE(WriteFileBytes(cut, ""));
  ASSERT_NO_FATAL_FAILURE(Mount());
  struct stat st {};
  ASSERT_EQ(stat(At("cut.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(ReadFileBytes(ToUtf16(At("cut.txt"))), "");
  EXPECT_EQ(FileLength(cut), 0u) << "read, not changed";
  ASSERT_TRUE(Put(At("cut.txt"), "written again"));
  EXPECT_EQ(ReadFileBytes(ToUtf16(At("cut.txt"))), "written again");

  // The long name's shell is made in the backing folder, so that the kernel knows nothing of it.
  const std::string longName(150, 'K');
  const std::u16string shell = Backing(u"\\" + ToUtf16(longName));
  ASSERT_TRUE(sys::CreateFolder(shell));
  ASSERT_TRUE(WriteFileBytes(ShellLayout::MetaOf(shell), "?" + std::string(40, 'x')));
  ASSERT_EQ(stat(At(longName).c_str(), &st), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "it holds nothing: an empty file";
  EXPECT_EQ(st.st_size, 0);
  errno = 0;
  EXPECT_EQ(open(At(longName).c_str(), O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(open(At(longName).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC), -1);
  EXPECT_EQ(truncate(At(longName).c_str(), 5), -1);
  EXPECT_EQ(rename(At(longName).c_str(), At("elsewhere").c_str()), -1);
  errno = 0;
  EXPECT_EQ(rmdir(At(longName).c_str()), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(ReadFileBytes(ShellLayout::MetaOf(shell)), "?" + std::string(40, 'x')) << "untouched";
  EXPECT_EQ(unlink(At(longName).c_str()), 0) << std::strerror(errno);
  EXPECT_FALSE(sys::GetEntryInfo(shell)) << "the shell went whole";
  errno = 0;
  EXPECT_EQ(stat(At(longName).c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Names(), std::vector<std::string>{"cut.txt"});
}

// A long name whose content file is gone (a create or a rename cut short) is the empty file it
// is, which a program can save over; one whose shell lost its record is told, listed under the
// shell's own disk name and reachable through it (a file renamed out of it, a folder's entries
// read through it).
TEST_F(DamageMountTest, ALongNameCutShortOrWithoutItsRecordStaysReachable) {
  const std::string cutName(150, 'C');
  const std::string lostName(150, 'R');
  const std::string folderName(150, 'F');
  ASSERT_TRUE(Put(At(cutName), "cut"));
  ASSERT_TRUE(Put(At(lostName), "lost its name"));
  ASSERT_EQ(mkdir(At(folderName).c_str(), 0700), 0);
  ASSERT_TRUE(Put(At(folderName + "/inner"), "below"));
  const std::u16string cutShell = Backing(u"\\" + ToUtf16(cutName));
  const std::u16string lostShell = Backing(u"\\" + ToUtf16(lostName));
  const std::u16string folderShell = Backing(u"\\" + ToUtf16(folderName));
  ASSERT_NO_FATAL_FAILURE(Unmount());
  ASSERT_TRUE(sys::RemoveFile(ShellLayout::ContentOf(cutShell)));
  ASSERT_TRUE(sys::RemoveFile(ShellLayout::MetaOf(lostShell)));
  ASSERT_TRUE(sys::RemoveFile(ShellLayout::MetaOf(folderShell)));
  ASSERT_NO_FATAL_FAILURE(Mount());

  struct stat st {};
  ASSERT_EQ(stat(At(cutName).c_str(), &st), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(ReadFileBytes(ToUtf16(At(cutName))), "") << "opens, never access denied";
  ASSERT_TRUE(Put(At(cutName), "saved over")) << std::strerror(errno);
  EXPECT_EQ(ReadFileBytes(ToUtf16(At(cutName))), "saved over");

  const std::string diskName = ToUtf8(sys::LastPathSegment(lostShell));
  const std::string folderDisk = ToUtf8(sys::LastPathSegment(folderShell));
  std::vector<std::string> listed{cutName, diskName, folderDisk};
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(Names(), listed);
  EXPECT_EQ(Names(), listed);
  EXPECT_EQ(told_.CountWith("长文件名记录缺失，以磁盘名 " + diskName), 1u) << "told once";
  EXPECT_EQ(told_.CountWith(ToUtf8(lostShell)), 1u) << "with its backing path";
  EXPECT_EQ(ReadFileBytes(ToUtf16(At(diskName))), "lost its name");
  ASSERT_EQ(rename(At(diskName).c_str(), At("rescued").c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(ReadFileBytes(ToUtf16(At("rescued"))), "lost its name");
  EXPECT_FALSE(sys::GetEntryInfo(lostShell)) << "its long name is free again";
  listed = {cutName, "rescued", folderDisk};
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(Names(), listed);

  EXPECT_EQ(ReadFileBytes(ToUtf16(At(folderDisk + "/inner"))), "below");
}

}  // namespace
}  // namespace tsn::test
