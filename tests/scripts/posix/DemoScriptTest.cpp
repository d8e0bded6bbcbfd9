// scripts/demo from a checkout whose build is done (a stand-in cmake, and every package present):
// a second demo never takes over the vault that a first one still serves, a demo starts again
// after a killed run, and the backing folder is private.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TerminalProgram.h"
#include "tests/support/posix/FuseMount.h"

namespace tsn {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

void WriteScript(const std::string& path, const std::string& text) {
  std::ofstream(path) << "#!/bin/sh\n" << text << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

// True while a file system that answers is mounted at `folder`.
bool Answers(const std::string& folder) {
  struct stat self {}, parent {};
  return ::stat(folder.c_str(), &self) == 0 && ::stat((folder + "/..").c_str(), &parent) == 0 &&
         self.st_dev != parent.st_dev;
}

bool WaitAnswers(const std::string& folder) {
  for (int i = 0; i < 1000; ++i) {
    if (Answers(folder)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class DemoScript : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::FuseCanMount()) GTEST_SKIP() << "FUSE cannot mount here";
    const std::string root = Root();
    fs::create_directories(root + "/scripts");
    fs::create_directories(root + "/build/linux/programs");
    fs::create_directories(root + "/bin");
    for (const char* script : {"demo", "setup", "ensure-packages"}) {
      fs::copy_file(std::string(TSN_SOURCE_DIR) + "/scripts/" + script,
                    root + "/scripts/" + script);
    }
    fs::create_symlink(TSN_CLI_PATH, root + "/build/linux/programs/tessarine-cli");
    WriteScript(root + "/bin/cmake", "exit 0");
    WriteScript(root + "/bin/dpkg-query", "printf 'install ok installed'");
  }

  std::string Root() const { return dir_.Native() + "/checkout"; }
  std::string Mnt() const { return demo_ + "/mnt"; }
  std::string Backing() const { return demo_ + "/backing"; }

  test::TempDir dir_;
  std::string demo_ = dir_.Native() + "/demo";  // the demo folder, absolute
  test::ScopedEnv demoDir_{"TESSARINE_DEMO_DIR", demo_};
  test::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.Native() + "/config"};
  test::ScopedEnv path_{"PATH", dir_.Native() + "/checkout/bin:" +
                                    test::GetEnvVar("PATH").value_or("/usr/bin:/bin")};
};

TEST_F(DemoScript, ASecondDemoLeavesTheLiveOneAlone) {
  test::TerminalProgram first("/bin/bash", {Root() + "/scripts/demo"});
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(first.WaitFor("挂载 ")) << first.Output();
  ASSERT_TRUE(WaitAnswers(Mnt())) << first.Output();
  std::ofstream(Mnt() + "/kept.txt") << "first";

  const test::ProgramResult second = test::RunProgram(
      "/bin/sh", {"-c", "exec bash \"$0\" 2>&1", Root() + "/scripts/demo"}, 30);
  EXPECT_EQ(second.exitCode, 1) << second.output;
  EXPECT_THAT(second.output, HasSubstr("Already mounted at " + Mnt())) << second.output;
  EXPECT_TRUE(Answers(Mnt())) << "the first demo still serves";
  EXPECT_TRUE(fs::exists(Mnt() + "/kept.txt"));

  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(), 0) << first.Output();
  EXPECT_FALSE(test::IsMounted(Mnt()));
}

// The demo folder as given: absolute, with a space (the mount table escapes it), or relative to
// where the script is started (with a space too).
struct DemoFolder {
  const char* name;  // under the test's folder; empty: the fixture's own
  bool relative;     // given relative to the folder the script starts in
};

class DemoScriptFolder : public DemoScript, public testing::WithParamInterface<DemoFolder> {};

TEST_P(DemoScriptFolder, StartsAgainAfterAKilledRunAndKeepsTheBackingFolderPrivate) {
  const std::string name = GetParam().name;
  if (!name.empty()) demo_ = dir_.Native() + "/" + name;
  test::ScopedEnv demoDir("TESSARINE_DEMO_DIR", GetParam().relative ? name : demo_);
  // Started from the test's folder, so that a relative one lands there and not in the checkout.
  const std::vector<std::string> args = {"-c", "cd \"$1\" && exec bash \"$0\"",
                                         Root() + "/scripts/demo", dir_.Native()};
  {
    test::TerminalProgram killed("/bin/sh", args);
    ASSERT_TRUE(killed.Started());
    ASSERT_TRUE(killed.WaitFor("挂载 ")) << killed.Output();
    ASSERT_TRUE(WaitAnswers(Mnt())) << killed.Output();
    killed.Signal(SIGKILL);  // the script ran the program in its place
    killed.Wait();
  }
  ASSERT_TRUE(test::IsMounted(Mnt())) << "the killed run left its dead mount behind";

  test::TerminalProgram again("/bin/sh", args);
  ASSERT_TRUE(again.Started());
  const bool mounted = again.WaitFor("挂载 ") && WaitAnswers(Mnt());
  if (!mounted) ::umount2(Mnt().c_str(), MNT_DETACH);
  ASSERT_TRUE(mounted) << again.Output();
  EXPECT_THAT(again.Output(), HasSubstr("已清除挂载点上残留的失效挂载（挂载它的进程已结束）: " + Mnt()));
  struct stat st {};
  ASSERT_EQ(::stat(Backing().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (!name.empty()) {
    EXPECT_FALSE(fs::exists(Root() + "/" + name)) << "nothing in the checkout";
  }
  again.Signal(SIGINT);
  EXPECT_EQ(again.Wait(), 0) << again.Output();
  EXPECT_FALSE(test::IsMounted(Mnt()));
}

INSTANTIATE_TEST_SUITE_P(Folders, DemoScriptFolder,
                         testing::Values(DemoFolder{"", false}, DemoFolder{"demo with space", false},
                                         DemoFolder{"relative demo", true}));

}  // namespace
}  // namespace tsn
