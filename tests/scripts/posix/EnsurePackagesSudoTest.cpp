// scripts/ensure-packages run by a user whose sudo asks for a password, on a terminal of its own:
// the prompt shows and takes the password without echoing it, and Ctrl+C ends the script both at
// the prompt and while apt-get runs. A throw-away user with a sudo rule for a stand-in apt-get
// is made for the test and removed after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/TerminalProgram.h"

namespace tsn {
namespace {

using testing::HasSubstr;
using testing::Not;

const char kPassword[] = "Pw-tsn-4711";
const char kMissingPackage[] = "tsn-no-such-package";

bool Executable(const char* path) { return ::access(path, X_OK) == 0; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitForFile(const std::string& path, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (ReadAll(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A user of its own whose sudo may run only the stand-in apt-get, after a password; the stand-in
// records its arguments, and its "install" runs for a minute while the file "slow" exists.
class EnsurePackagesSudo : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making a user needs root";
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/sbin/chpasswd",
                             "/usr/bin/sudo", "/usr/bin/setpriv", "/usr/bin/timeout"}) {
      if (!Executable(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    user_ = "tsnsudo" + std::to_string(::getpid() % 100000);
    const test::ProgramResult added =
        test::RunProgram("/usr/sbin/useradd", {"-M", "-d", "/nonexistent", "-s", "/bin/sh", user_});
    if (added.exitCode != 0) GTEST_SKIP() << "useradd failed: users cannot be made here";
    made_ = true;
    ASSERT_EQ(test::RunProgram("/bin/sh", {"-c", "echo \"$0:$1\" | /usr/sbin/chpasswd", user_,
                                           kPassword})
                  .exitCode,
              0);
    // Folders the user can enter; the stand-in writes its record as root.
    bin_ = dir_.Native() + "/bin";
    ASSERT_EQ(::chmod(dir_.Native().c_str(), 0755), 0);
    std::filesystem::create_directory(bin_);
    std::filesystem::copy_file(std::string(TSN_SOURCE_DIR) + "/scripts/ensure-packages",
                               dir_.Native() + "/ensure-packages");
    std::ofstream(bin_ + "/apt-get")
        << "#!/bin/sh\n"
           "echo \"$*\" >> " << Log() << "\n"
           "if [ \"$1\" = install ] && [ -e " << bin_ << "/slow ]; then sleep 60; fi\n";
    ASSERT_EQ(::chmod((bin_ + "/apt-get").c_str(), 0755), 0);
    sudoers_ = "/etc/sudoers.d/" + user_;
    std::ofstream(sudoers_) << "Defaults:" << user_ << " secure_path=\"" << bin_
                            << ":/usr/bin:/bin\", lecture=never, passwd_tries=1\n"
                            << user_ << " ALL=(root) " << bin_ << "/apt-get\n";
    ASSERT_EQ(::chmod(sudoers_.c_str(), 0440), 0);
  }

  void TearDown() override {
    if (!sudoers_.empty()) std::filesystem::remove(sudoers_);
    if (made_) test::RunProgram("/usr/sbin/userdel", {"-f", user_});
  }

  std::string Log() const { return dir_.Native() + "/apt-get.log"; }

  // The script as the user, on a terminal, its standard error merged into the output.
  std::unique_ptr<test::TerminalProgram> Start() {
    return std::make_unique<test::TerminalProgram>(
        "/usr/bin/setpriv",
        std::vector<std::string>{"--reuid=" + user_, "--regid=" + user_, "--init-groups", "--",
                                 "/bin/sh", "-c", "exec bash \"$0\" \"$@\" 2>&1",
                                 dir_.Native() + "/ensure-packages", "--report", "bash",
                                 kMissingPackage});
  }

  test::TempDir dir_;
  std::string user_;
  bool made_ = false;
  std::string bin_;
  std::string sudoers_;
};

TEST_F(EnsurePackagesSudo, PasswordPromptShowsAndInstallsWhatIsMissing) {
  auto program = Start();
  ASSERT_TRUE(program->WaitFor("[sudo] password for " + user_ + ": ")) << program->Output();
  program->Type(std::string(kPassword) + "\n");
  EXPECT_EQ(program->Wait(std::chrono::seconds(30)), 0) << program->Output();
  EXPECT_THAT(program->Output(), Not(HasSubstr(kPassword))) << "the password is not echoed";
  EXPECT_THAT(program->Output(), testing::EndsWith("Installed: " + std::string(kMissingPackage) +
                                                   "\n"));
  EXPECT_EQ(ReadAll(Log()), "update -qq\ninstall -y -qq --no-install-recommends " +
                                std::string(kMissingPackage) + "\n");
}

TEST_F(EnsurePackagesSudo, CtrlCEndsItAtThePromptAndWhileAptRuns) {
  {
    auto program = Start();
    ASSERT_TRUE(program->WaitFor("[sudo] password for " + user_ + ": ")) << program->Output();
    program->Type("\x03");
    EXPECT_NE(program->Wait(std::chrono::seconds(10)), 0) << program->Output();
    EXPECT_EQ(ReadAll(Log()), "") << "apt-get never ran";
  }
  std::ofstream(bin_ + "/slow") << "";
  auto program = Start();
  ASSERT_TRUE(program->WaitFor("[sudo] password for " + user_ + ": ")) << program->Output();
  program->Type(std::string(kPassword) + "\n");
  ASSERT_TRUE(WaitForFile(Log(), "install ")) << program->Output();
  const auto pressed = std::chrono::steady_clock::now();
  program->Type("\x03");
  EXPECT_NE(program->Wait(std::chrono::seconds(10)), 0) << program->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(10));
  EXPECT_THAT(program->Output(), Not(HasSubstr("Installed:")));
}

TEST(EnsurePackages, SaysInOneLineThatNothingIsMissing) {
  const test::ProgramResult r = test::RunProgram(
      "/bin/sh", {"-c", "exec bash \"$0\" \"$@\" 2>&1",
                  std::string(TSN_SOURCE_DIR) + "/scripts/ensure-packages", "--report", "bash"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "Nothing to install: every package needed is present.\n");
}

}  // namespace
}  // namespace tsn
