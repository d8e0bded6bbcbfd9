// A vault mounted for real through FUSE: Run on a thread, the root listed with system calls,
// stops from other threads at every moment, an unmount from outside, and failed mounts.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/VaultFileSystem.h"
#include "core/fs/VaultFsCore.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/mount/posix/MountedVault.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A process whose working folder is `folder` and that holds it until killed.
pid_t SpawnSleeperIn(const std::string& folder) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) == 0) execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(1);
  }
  return child;
}

class VaultMountTest : public MountTest {
 protected:
  std::unique_ptr<MountedVault> Mount() {
    auto vault = std::make_unique<MountedVault>(root_, mountPoint_);
    vault->Start();
    EXPECT_TRUE(vault->WaitMounted());
    return vault;
  }
};

TEST_F(VaultMountTest, TheRootListsEmptyAndAStopFromAnotherThreadUnmounts) {
  auto vault = Mount();
  EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", ".."}));
  struct stat st {};
  ASSERT_EQ(stat(mountPoint_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto start = Clock::now();
  std::thread([&] { vault->FileSystem().RequestStop(); }).join();
  EXPECT_EQ(vault->Result(10s), 0);
  EXPECT_LT(Clock::now() - start, 10s);  // a hang guard, not a speed check
  EXPECT_FALSE(IsMounted(mountPoint_));
  EXPECT_EQ(vault->FileSystem().Core().OpenContextCount(), 0u);
}

TEST_F(VaultMountTest, AnUnmountFromOutsideEndsRun) {
  auto vault = Mount();
  const auto start = Clock::now();
  ASSERT_EQ(RunProgram({"fusermount3", "-u", mountPoint_}), 0);
  EXPECT_EQ(vault->Result(10s), 0);
  EXPECT_LT(Clock::now() - start, 10s);  // a hang guard, not a speed check
  EXPECT_FALSE(IsMounted(mountPoint_));
  vault->FileSystem().RequestStop();  // after the end: harmless
}

TEST_F(VaultMountTest, BusyOrMissingMountPointsFail) {
  auto vault = Mount();
  for (const std::string& at : {mountPoint_, dir_.Native() + "/missing"}) {
    VaultFileSystem second(VaultOptions{root_, false, 0, u""}, kMasterKey);
    testing::internal::CaptureStderr();
    EXPECT_EQ(second.Run(ToUtf16(at)), 1) << at;
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("[tessarine] Mount 失败: NTSTATUS=0xc0000"), std::string::npos) << output;
  }
  EXPECT_EQ(List(mountPoint_), (std::set<std::string>{".", ".."})) << "the first mount is untouched";
  // A second Run of the same object while the first serves is refused as well.
  testing::internal::CaptureStderr();
  EXPECT_EQ(vault->FileSystem().Run(ToUtf16(dir_.Native())), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Mount 失败"), std::string::npos);
  vault->FileSystem().RequestStop();
  EXPECT_EQ(vault->Result(10s), 0);
}

TEST_F(VaultMountTest, AStopBeforeRunKeepsItFromMounting) {
  VaultFileSystem fileSystem(VaultOptions{root_, false, 0, u""}, kMasterKey);
  fileSystem.RequestStop();
  fileSystem.RequestStop();
  const auto start = Clock::now();
  EXPECT_EQ(fileSystem.Run(ToUtf16(mountPoint_)), 0);
  EXPECT_LT(Clock::now() - start, 10s);  // a hang guard, not a speed check
  EXPECT_FALSE(IsMounted(mountPoint_));
}

// Stops that arrive at every moment of a Run (before the mount, during it, between the mount
// and the dispatcher, while serving), two at a time: Run always ends with 0 and nothing stays
// mounted.
TEST_F(VaultMountTest, StopsAtAnyMomentAreNeverLost) {
  for (int round = 0; round < 24; ++round) {
    MountedVault vault(root_, mountPoint_);
    vault.Start();
    std::this_thread::sleep_for(std::chrono::microseconds(round * round * 60));
    std::thread first([&] { vault.FileSystem().RequestStop(); });
    std::thread second([&] { vault.FileSystem().RequestStop(); });
    first.join();
    second.join();
    EXPECT_EQ(vault.Result(10s), 0) << "round " << round;
    EXPECT_FALSE(IsMounted(mountPoint_)) << "round " << round;
  }
}

TEST_F(VaultMountTest, AStopWhileOthersHoldTheVolumeOpenReturnsPromptly) {
  auto vault = Mount();
  const int folder = open(mountPoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const pid_t sleeper = SpawnSleeperIn(mountPoint_);
  ASSERT_GT(sleeper, 0);
  std::this_thread::sleep_for(50ms);  // the child is inside
  EXPECT_GE(vault->FileSystem().Core().OpenContextCount(), 1u);

  const auto start = Clock::now();
  vault->FileSystem().RequestStop();
  EXPECT_EQ(vault->Result(10s), 0);
  EXPECT_LT(Clock::now() - start, 10s);  // a hang guard, not a speed check
  EXPECT_EQ(vault->FileSystem().Core().OpenContextCount(), 0u) << "leftovers are closed";
  EXPECT_FALSE(IsMounted(mountPoint_));
  close(folder);
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
}

TEST_F(VaultMountTest, TheDebugVariableTurnsOnTheDriversLog) {
  ASSERT_EQ(setenv("TESSARINE_WINFSP_DEBUG", "", 1), 0);
  testing::internal::CaptureStderr();
  {
    auto vault = Mount();
    List(mountPoint_);
    vault->FileSystem().RequestStop();
    EXPECT_EQ(vault->Result(10s), 0);
  }
  const std::string output = testing::internal::GetCapturedStderr();
  unsetenv("TESSARINE_WINFSP_DEBUG");
  EXPECT_NE(output.find("readdir"), std::string::npos) << output;
}

}  // namespace
}  // namespace tsn::test
