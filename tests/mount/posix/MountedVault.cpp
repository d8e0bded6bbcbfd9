/*
 * Runs the vault file system's Run on an async thread against the mount point, polls until the
 * kernel shows the mount or Run has ended, and stops it by RequestStop and then waiting for Run's
 * result. MountTest lays out a temporary backing folder and mount point, or skips where FUSE
 * cannot mount, and fails any test that leaves the volume mounted. MountedVaultTest mounts an
 * encrypted vault in SetUp and drops it before the base TearDown checks.
 */
#include "tests/mount/posix/MountedVault.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/Utf.h"
#include "tests/support/VaultFixtures.h"

extern char** environ;

namespace tsn::test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // A nonzero return means no child was started, so there is no status to wait for.
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal has no exit code and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

MountedVault::MountedVault(const std::u16string& root, const std::string& mountPoint,
                           bool passthrough)
    : fileSystem_(VaultOptions{root, passthrough, 1ull << 30, u"Test"}, kMasterKey),
      mountPoint_(mountPoint) {}

MountedVault::~MountedVault() {
  fileSystem_.RequestStop();
  // Waiting here keeps Run's thread, which reaches fileSystem_ through this, from outliving the
  // member.
  if (result_.valid()) result_.wait();
}

void MountedVault::Start() {
  result_ = std::async(std::launch::async, [this] { return fileSystem_.Run(ToUtf16(mountPoint_)); });
}

bool MountedVault::WaitMounted() {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    if (IsMounted(mountPoint_)) return true;
    // Run returned before the mount appeared, so the mount failed and waiting longer would only
    // cost the full 10s.
    if (result_.wait_for(0s) == std::future_status::ready) return false;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

int MountedVault::Result(std::chrono::milliseconds limit) {
  if (result_.wait_for(limit) != std::future_status::ready) return -1;
  return result_.get();
}

int MountedVault::Stop() {
  fileSystem_.RequestStop();
  return Result(10s);
}

void MountTest::SetUp() {
  if (!FuseCanMount()) GTEST_SKIP() << "FUSE cannot mount here (/dev/fuse missing or not usable)";
  root_ = dir_.Child(u"vault");
  mountPoint_ = dir_.Native() + "/mnt";
  ASSERT_EQ(mkdir(ToUtf8(root_).c_str(), 0700), 0);
  ASSERT_EQ(mkdir(mountPoint_.c_str(), 0700), 0);
}

void MountTest::TearDown() {
  if (!mountPoint_.empty() && IsMounted(mountPoint_)) {
    // Lazily detaches the leftover mount so the temporary folder can go, yet still fails the test.
    RunProgram({"fusermount3", "-uz", mountPoint_});
    ADD_FAILURE() << "the test left the volume mounted";
  }
}

void MountedVaultTest::SetUp() {
  MountTest::SetUp();
  // GTEST_SKIP in the base SetUp returns only from that call, so mounting must be skipped here
  // explicitly.
  if (IsSkipped()) return;
  Mount();
}

void MountedVaultTest::Mount() {
  vault_ = std::make_unique<MountedVault>(root_, mountPoint_);
  vault_->Start();
  ASSERT_TRUE(vault_->WaitMounted());
}

void MountedVaultTest::Unmount() {
  ASSERT_TRUE(vault_);
  ASSERT_EQ(vault_->Stop(), 0);
  vault_.reset();
}

void MountedVaultTest::TearDown() {
  // Stopping the mount first lets MountTest::TearDown tell a properly stopped mount from a
  // leftover one.
  vault_.reset();
  MountTest::TearDown();
}

}  // namespace tsn::test
