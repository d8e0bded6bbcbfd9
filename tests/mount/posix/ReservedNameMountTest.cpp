// Entries whose names Windows takes for devices, found in a vault filled elsewhere: they open,
// read, write, are renamed away and removed like any other; only a new entry may not take such
// a name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/mount/posix/MountedVault.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

constexpr const char* kReservedNames[] = {"nul.txt", "con", "COM1"};

class ReservedNameMountTest : public MountTest, public testing::WithParamInterface<bool> {
 protected:
  bool Passthrough() const { return GetParam(); }
  std::string At(const std::string& relative) const { return mountPoint_ + "/" + relative; }

  void TearDown() override {
    if (vault_) {
      EXPECT_EQ(vault_->Stop(), 0);
    }
    vault_.reset();
    MountTest::TearDown();
  }

  void Mount() {
    vault_ = std::make_unique<MountedVault>(root_, mountPoint_, Passthrough());
    vault_->Start();
    ASSERT_TRUE(vault_->WaitMounted());
  }

  // Each reserved name as an entry of the backing folder holding "<name> content": in
  // passthrough mode put there as it is, in encrypted mode made under an ordinary name through
  // the drive and moved to the reserved name's encrypted name while the vault is not mounted
  // (a close returns before the volume has let go of the file).
  void Plant() {
    if (Passthrough()) {
      for (const char* name : kReservedNames) {
        ASSERT_TRUE(WriteFileBytes(sys::JoinPath(root_, ToUtf16(name)), std::string(name) + " content"));
      }
      Mount();
      return;
    }
    Mount();
    VaultFsCore& core = vault_->FileSystem().Core();
    std::vector<std::pair<std::u16string, std::u16string>> moves;
    for (const char* name : kReservedNames) {
      const std::string plain = std::string("plain-") + name;
      ASSERT_TRUE(WriteFileBytes(ToUtf16(At(plain)), std::string(name) + " content"));
      const std::u16string from = core.TranslateCI(u"\\" + ToUtf16(plain));
      const std::u16string to = core.TranslateCI(u"\\" + ToUtf16(name));
      ASSERT_FALSE(from.empty() || to.empty());
      moves.emplace_back(from, to);
    }
    ASSERT_EQ(vault_->Stop(), 0);
    vault_.reset();
    for (const auto& [from, to] : moves) {
      ASSERT_EQ(std::rename(ToUtf8(from).c_str(), ToUtf8(to).c_str()), 0) << errno;
    }
    Mount();
  }

  std::unique_ptr<MountedVault> vault_;
};

TEST_P(ReservedNameMountTest, AnExistingEntryOfAReservedNameIsReachableButNoNewOneIsMade) {
  ASSERT_NO_FATAL_FAILURE(Plant());
  bool renameAway = true;
  for (const std::string name : kReservedNames) {
    SCOPED_TRACE(name);
    const std::string path = At(name);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << errno;
    EXPECT_EQ(st.st_size, static_cast<off_t>(name.size() + 8));
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "open: errno " << errno;
    char read[64] = {};
    EXPECT_EQ(pread(fd, read, sizeof read, 0), static_cast<ssize_t>(name.size() + 8));
    EXPECT_EQ(std::string(read), name + " content");
    EXPECT_EQ(pwrite(fd, "CONTENT", 7, static_cast<off_t>(name.size() + 1)), 7);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(ReadFileBytes(ToUtf16(path)), name + " CONTENT");

    // Renamed away and not back (the new name of a rename is a new entry), or removed in place.
    std::string gone = path;
    if (renameAway) {
      gone = At("away-" + name);
      ASSERT_EQ(rename(path.c_str(), gone.c_str()), 0) << errno;
      EXPECT_EQ(rename(gone.c_str(), path.c_str()), -1);
      EXPECT_EQ(errno, EINVAL);
    }
    renameAway = !renameAway;
    EXPECT_EQ(unlink(gone.c_str()), 0) << errno;
    EXPECT_EQ(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_TRUE(std::filesystem::is_empty(mountPoint_)) << "every entry removed";
}

INSTANTIATE_TEST_SUITE_P(BothModes, ReservedNameMountTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& mode) {
                           return mode.param ? "Passthrough" : "Encrypted";
                         });

}  // namespace
}  // namespace tsn::test
