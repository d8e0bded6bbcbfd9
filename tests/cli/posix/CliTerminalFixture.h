// The built tessarine-cli on a terminal of its own against the fake vault service, and the same
// with a folder to mount at through FUSE.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliServiceFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TerminalProgram.h"
#include "tests/support/posix/FuseMount.h"

namespace tsn::test {

class CliTerminal : public CliServiceTest {
 protected:
  void SetUp() override {
    CliServiceTest::SetUp();
    StoreLogin();
  }

  std::unique_ptr<TerminalProgram> Start(const std::vector<std::string>& args) {
    auto program = std::make_unique<TerminalProgram>(TSN_CLI_PATH, args, /*errorsOnTerminal=*/true);
    EXPECT_TRUE(program->Started());
    return program;
  }

  // Answers the two prompts of a new password.
  static void TypeNewPassword(TerminalProgram& program, const std::string& first,
                              const std::string& second) {
    ASSERT_TRUE(program.WaitFor("设置安全密码: ")) << program.Output();
    program.Type(first + "\r");
    ASSERT_TRUE(program.WaitFor("确认安全密码: ")) << program.Output();
    program.Type(second + "\r");
  }

  TempDir runtime_;
  ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.Native()};
  ScopedEnv simulate_{"TESSARINE_SIMULATE_OFFLINE", std::nullopt};
  ScopedEnv beat_{"TESSARINE_BEAT_INTERVAL_SECONDS", std::nullopt};
  ScopedEnv grace_{"TESSARINE_OFFLINE_GRACE_SECONDS", std::nullopt};
};

// True while a file system that answers is mounted at `folder` (its device differs from its
// parent's).
inline bool IsAnsweringMount(const std::string& folder) {
  struct stat self {}, parent {};
  if (::stat(folder.c_str(), &self) != 0) return false;
  if (::stat((folder + "/..").c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev;
}

class CliMount : public CliTerminal {
 protected:
  void SetUp() override {
    CliTerminal::SetUp();
    if (!FuseCanMount()) {
      GTEST_SKIP() << "FUSE cannot mount here (/dev/fuse missing or not usable)";
    }
    ASSERT_TRUE(std::filesystem::create_directory(MountPoint()));
  }

  std::string Backing() const { return dir_.Native() + "/backing"; }
  std::string MountPoint() const { return dir_.Native() + "/mnt"; }

  // Waits until the program has mounted the drive (or has ended).
  bool WaitMounted(TerminalProgram& program) {
    if (!program.WaitFor("挂载 " + Backing() + " -> " + MountPoint())) return false;
    for (int i = 0; i < 500; ++i) {
      if (IsAnsweringMount(MountPoint())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  TempDir dir_;
};

}  // namespace tsn::test
