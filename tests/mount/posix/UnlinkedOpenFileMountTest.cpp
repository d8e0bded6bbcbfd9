// Files whose name goes while they are open, on a real mount: unlinked, or replaced by a rename.
// Their descriptors keep describing, resizing, reading and writing the file (fstat sends no open
// to the file system, so the bridge must find the file without its name), the folder shows
// nothing of them, and their last close lets go of everything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "core/fs/VaultFsCore.h"
#include "tests/mount/posix/MountedVault.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

using namespace std::chrono_literals;
constexpr off_t kOffsetMiB = 1 << 20;

// The bytes at [offset, offset + length) of fd, or "<error>".
std::string BytesAt(int fd, off_t offset, size_t length) {
  std::string data(length, '\0');
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, data.data() + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0) return "<error>";
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  data.resize(done);
  return data;
}

bool PutAt(int fd, const std::string& data, off_t offset) {
  return pwrite(fd, data.data(), data.size(), offset) == static_cast<ssize_t>(data.size());
}

// A new file holding data, left open read-write; -1 on failure.
int CreateOpen(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0 && !PutAt(fd, data, 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

class UnlinkedOpenFileMountTest : public MountTest {
 protected:
  void TearDown() override {
    vault_.reset();
    MountTest::TearDown();
  }

  void Mount(bool passthrough) {
    vault_ = std::make_unique<MountedVault>(root_, mountPoint_, passthrough);
    vault_->Start();
    ASSERT_TRUE(vault_->WaitMounted());
  }

  // The contexts the file system still holds once the kernel's releases have come in (they
  // arrive after close returns).
  size_t SettledContexts() {
    VaultFsCore& core = vault_->FileSystem().Core();
    for (int i = 0; i < 400 && core.OpenContextCount() != 0; ++i) std::this_thread::sleep_for(5ms);
    return core.OpenContextCount();
  }

  std::string At(const std::string& relative) const { return mountPoint_ + "/" + relative; }

  std::unique_ptr<MountedVault> vault_;
};

struct stat StatOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) st.st_size = -errno;  // shows the error in the comparison
  return st;
}

TEST_F(UnlinkedOpenFileMountTest, DescriptorsOfAnUnlinkedFileDescribeResizeReadAndWriteIt) {
  for (const bool passthrough : {false, true}) {
    SCOPED_TRACE(passthrough ? "passthrough" : "encrypted");
    Mount(passthrough);
    const std::string path = At("scratch");
    std::string expected = PatternBytes(kOffsetMiB - 5, 1);
    const int fd = CreateOpen(path, expected);
    ASSERT_GE(fd, 0);
    const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(unlink(path.c_str()), 0);

    struct stat st = StatOf(fd);
    EXPECT_EQ(st.st_size, kOffsetMiB - 5);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // A write across the first chunk's end, seen through both descriptors.
    const std::string across = PatternBytes(20, 2);
    ASSERT_TRUE(PutAt(fd, across, kOffsetMiB - 10));
    expected.resize(kOffsetMiB - 10);
    expected += across;
    EXPECT_EQ(StatOf(fd).st_size, kOffsetMiB + 10);
    EXPECT_EQ(StatOf(reader).st_size, kOffsetMiB + 10);
    EXPECT_TRUE(SameBytes(BytesAt(reader, 0, 2 * kOffsetMiB), expected));

    ASSERT_EQ(ftruncate(fd, kOffsetMiB + 2), 0);
    expected.resize(kOffsetMiB + 2);
    EXPECT_EQ(StatOf(fd).st_size, kOffsetMiB + 2);
    ASSERT_EQ(ftruncate(fd, 3 * kOffsetMiB), 0);  // grows with zeros
    expected.resize(3 * kOffsetMiB, '\0');
    EXPECT_EQ(StatOf(reader).st_size, 3 * kOffsetMiB);
    EXPECT_TRUE(SameBytes(BytesAt(fd, 0, 4 * kOffsetMiB), expected));

    const timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    EXPECT_EQ(futimens(fd, times), 0);  // (the times of a file without a name are not kept)
    EXPECT_EQ(fchmod(fd, 0600), 0);
    EXPECT_EQ(fsync(fd), 0);

    // The name is free, and the folder shows nothing of the old file.
    const int other = CreateOpen(path, "new");
    ASSERT_GE(other, 0);
    EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", "..", "scratch"}));
    EXPECT_EQ(StatOf(fd).st_size, 3 * kOffsetMiB);
    EXPECT_EQ(close(other), 0);
    EXPECT_EQ(close(reader), 0);
    EXPECT_EQ(close(fd), 0);

    EXPECT_EQ(SettledContexts(), 0u);
    struct stat byName {};
    ASSERT_EQ(stat(path.c_str(), &byName), 0);
    EXPECT_EQ(byName.st_size, 3);
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(vault_->Stop(), 0);
    vault_.reset();
  }
}

// Its descriptor also sets times: they are taken, and never land on the file that took its name.
TEST_F(UnlinkedOpenFileMountTest, AnOpenTargetReplacedByARenameKeepsItsOldBytes) {
  for (const bool passthrough : {false, true}) {
    SCOPED_TRACE(passthrough ? "passthrough" : "encrypted");
    Mount(passthrough);
    const int target = CreateOpen(At("target"), "old target");
    ASSERT_GE(target, 0);
    const int source = CreateOpen(At("source"), "moved in");
    ASSERT_GE(source, 0);
    ASSERT_EQ(close(source), 0);
    struct stat moved {};
    ASSERT_EQ(stat(At("source").c_str(), &moved), 0);
    ASSERT_EQ(rename(At("source").c_str(), At("target").c_str()), 0);

    EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", "..", "target"}));
    EXPECT_EQ(StatOf(target).st_size, 10);
    EXPECT_EQ(StatOf(target).st_nlink, 0u);
    EXPECT_EQ(BytesAt(target, 0, 100), "old target");
    ASSERT_TRUE(PutAt(target, "OLD", 0));
    const timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    EXPECT_EQ(futimens(target, times), 0);
    const int fresh = open(At("target").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fresh, 0);
    EXPECT_EQ(BytesAt(fresh, 0, 100), "moved in");
    EXPECT_EQ(close(fresh), 0);
    EXPECT_EQ(close(target), 0);
    EXPECT_EQ(SettledContexts(), 0u);
    EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", "..", "target"}));
    struct stat byName {};
    ASSERT_EQ(stat(At("target").c_str(), &byName), 0);
    EXPECT_EQ(byName.st_size, 8);
    EXPECT_EQ(byName.st_mtime, moved.st_mtime) << "the new file keeps its own times";
    ASSERT_EQ(unlink(At("target").c_str()), 0);
    EXPECT_EQ(vault_->Stop(), 0);
    vault_.reset();
  }
}

// A name of the form a FUSE layer may hide open files under is an ordinary name on the drive.
TEST_F(UnlinkedOpenFileMountTest, ACallersFileNamedLikeAHiddenOneIsAnOrdinaryFile) {
  Mount(false);
  const std::string hiddenLike = ".fuse_hidden0000000200000001";
  const int fd = CreateOpen(At("plain"), "data");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(rename(At("plain").c_str(), At(hiddenLike).c_str()), 0);
  EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", "..", hiddenLike}));
  EXPECT_EQ(StatOf(fd).st_nlink, 1u);
  ASSERT_EQ(unlink(At(hiddenLike).c_str()), 0);
  EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", ".."}));
  EXPECT_EQ(StatOf(fd).st_size, 4);
  EXPECT_EQ(close(fd), 0);
  EXPECT_EQ(SettledContexts(), 0u);
}

TEST_F(UnlinkedOpenFileMountTest, AnUnlinkedFileStaysReachableWhenItsFolderIsRenamed) {
  Mount(false);
  ASSERT_EQ(mkdir(At("dir").c_str(), 0700), 0);
  const int fd = CreateOpen(At("dir/file"), "inside");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(At("dir/file").c_str()), 0);
  ASSERT_EQ(rename(At("dir").c_str(), At("moved").c_str()), 0);
  EXPECT_EQ(StatOf(fd).st_size, 6);
  ASSERT_EQ(ftruncate(fd, 2), 0);
  EXPECT_EQ(BytesAt(fd, 0, 100), "in");
  EXPECT_EQ(close(fd), 0);
  EXPECT_EQ(SettledContexts(), 0u);
  EXPECT_EQ(rmdir(At("moved").c_str()), 0);
}

// An unlink that comes while the kernel releases the file's last open (close returns before the
// release is served) may find it still open: the release closes it all the same, and nothing of
// it is left.
TEST_F(UnlinkedOpenFileMountTest, AFileUnlinkedAsItsLastOpenIsReleasedLetsGoOfIt) {
  Mount(false);
  const std::string data(100000, 'r');
  for (int round = 0; round < 60; ++round) {
    const int fd = CreateOpen(At("racing"), data);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(close(fd), 0);
    const int reader = open(At("racing").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(BytesAt(reader, 0, data.size()).size(), data.size());
    ASSERT_EQ(close(reader), 0);
    ASSERT_EQ(unlink(At("racing").c_str()), 0);
  }
  EXPECT_EQ(SettledContexts(), 0u);
  EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", ".."}));
}

}  // namespace
}  // namespace tsn::test
