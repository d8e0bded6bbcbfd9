// A vault file system mounted for real through FUSE on a thread of its own, and the checks the
// mount tests share.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs/VaultFileSystem.h"
#include "tests/support/TempDir.h"
#include "tests/support/posix/FuseMount.h"

namespace tsn::test {

// Runs a program (found on PATH) and waits; its exit code, or -1.
int RunProgram(std::vector<std::string> args);

class MountedVault {
 public:
  MountedVault(const std::u16string& root, const std::string& mountPoint, bool passthrough = false);
  ~MountedVault();
  MountedVault(const MountedVault&) = delete;
  MountedVault& operator=(const MountedVault&) = delete;

  void Start();
  // Waits until the folder is mounted, or Run has ended.
  bool WaitMounted();
  // Run's result, or -1 when it has not returned within the limit.
  int Result(std::chrono::milliseconds limit);
  // Stops the mount and waits for Run to return; its result.
  int Stop();

  VaultFileSystem& FileSystem() { return fileSystem_; }

 private:
  VaultFileSystem fileSystem_;
  std::string mountPoint_;
  std::future<int> result_;
};

// A temporary backing folder and mount point; skips the test where FUSE cannot mount, and
// fails one that leaves the volume mounted.
class MountTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempDir dir_;
  std::u16string root_;
  std::string mountPoint_;
};

// A MountTest with an encrypted vault mounted for the whole test.
class MountedVaultTest : public MountTest {
 public:
  std::string At(const std::string& relative) const { return mountPoint_ + "/" + relative; }

 protected:
  void SetUp() override;
  void TearDown() override;

  // Mounts the vault again after Unmount, or stops it, for work on the backing folder that
  // nothing of the mount may see.
  void Mount();
  void Unmount();

  std::unique_ptr<MountedVault> vault_;
};

}  // namespace tsn::test
