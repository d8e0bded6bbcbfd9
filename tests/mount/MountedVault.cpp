/*
 * Implements the FUSE mount fixture. SetUp skips the test when FuseCanMount fails, then makes the
 * backing folder and mount point. Mount runs Run on an async thread and polls mountinfo until the
 * mount appears, Run ends, or 10 s pass. Unmount or TearDown stops the file system and waits for
 * Run before freeing it.
 */
#include "tests/mount/MountedVault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/Utf.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {

using namespace std::chrono_literals;

bool FuseCanMount() {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  // Opening /dev/fuse is not enough, since a mount without root needs an executable fusermount3.
  return geteuid() == 0 || access("/usr/bin/fusermount3", X_OK) == 0;
}

bool IsMounted(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // The spaces around the path keep "/mnt" from matching "/mnt2".
    if (line.find(" " + path + " ") != std::string::npos) return true;
  }
  return false;
}

void MountTestBase::SetUp() {
  if (!FuseCanMount()) GTEST_SKIP() << "FUSE cannot mount here (/dev/fuse missing or not usable)";
  backing_ = dir_.Child(u"vault");
  mountPoint_ = dir_.Native() + "/mnt";
  ASSERT_EQ(mkdir(ToUtf8(backing_).c_str(), 0700), 0);
  ASSERT_EQ(mkdir(mountPoint_.c_str(), 0700), 0);
}

void MountTestBase::TearDown() {
  if (fileSystem_) {
    fileSystem_->RequestStop();
    // The async lambda holds a raw pointer to fileSystem_, so Run must end before the reset.
    if (run_.valid()) run_.wait();
    fileSystem_.reset();
  }
  if (!mountPoint_.empty() && IsMounted(mountPoint_)) {
    (void)std::system(("fusermount3 -uz '" + mountPoint_ + "'").c_str());
    ADD_FAILURE() << "the test left the volume mounted";
  }
}

bool MountTestBase::Mount(bool passthrough) {
  fileSystem_ = std::make_unique<VaultFileSystem>(
      VaultOptions{backing_, passthrough, 1ull << 30, u"Test"}, kMasterKey);
  run_ = std::async(std::launch::async,
                    [fs = fileSystem_.get(), at = ToUtf16(mountPoint_)] { return fs->Run(at); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (IsMounted(mountPoint_)) return true;
    // If Run ended before the mount showed, the mount failed and there is no point waiting out the
    // deadline.
    if (run_.wait_for(0s) == std::future_status::ready) return false;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

void MountTestBase::Unmount() {
  ASSERT_TRUE(fileSystem_);
  fileSystem_->RequestStop();
  EXPECT_EQ(run_.get(), 0);
  fileSystem_.reset();
  EXPECT_FALSE(IsMounted(mountPoint_));
}

}  // namespace tsn::test
