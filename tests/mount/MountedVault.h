// A vault mounted for real through FUSE for the length of a test: Run on a thread of its own,
// stopped and unmounted on request or when the test ends. Skips the test when this machine
// cannot mount.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "core/VaultFileSystem.h"
#include "tests/support/TempDir.h"

namespace tsn::test {

// True when /dev/fuse can be opened and a mount is allowed (root, or fusermount3).
bool FuseCanMount();
// True when the folder is a mount point of this process's mount namespace.
bool IsMounted(const std::string& path);

class MountTestBase : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Mounts the backing folder at the mount point (encrypted unless `passthrough`); false when
  // it did not mount within 10 s.
  bool Mount(bool passthrough = false);
  // Stops the mount and waits for Run, which must end with 0.
  void Unmount();

  TempDir dir_;
  std::u16string backing_;   // the backing folder
  std::string mountPoint_;   // the mount point (native)

 private:
  std::unique_ptr<VaultFileSystem> fileSystem_;
  std::future<int> run_;
};

}  // namespace tsn::test
