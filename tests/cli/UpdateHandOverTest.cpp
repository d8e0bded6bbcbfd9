/*
 * Checks the update hand-over. ApplyUpdateCommandLine builds the argument list for the console
 * program's --apply-update run. StartUpdateHandOver copies that program from the tray program's
 * folder into the package's staging folder and starts it there. The start tests let this test
 * binary act as the console program: a helper variable makes the child write its arguments and
 * working folder to a file, which the test then reads back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "cli/FsPath.h"
#include "cli/UpdateHandOver.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "tests/support/ChildHelper.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UpdateHandOver, CommandLineCarriesTheFiveValues) {
  const auto argv = ApplyUpdateCommandLine(u"C:\\Temp\\tsn-update-1\\tessarine-cli.exe",
                                           u"C:\\Temp\\tsn-update-1\\Tessarine-5.0.8-win64.zip",
                                           u"C:\\Program Files\\Tessarine", 4242,
                                           u"C:\\Program Files\\Tessarine\\tessarine-gui.exe",
                                           "abc123");
  // Every argument is quoted, even the flag and the number, and after the flag come the package,
  // install folder, number, tray program and token in that order.
  EXPECT_EQ(sys::QuoteCommandLine(argv),
            u"\"C:\\Temp\\tsn-update-1\\tessarine-cli.exe\" \"--apply-update\" "
            u"\"C:\\Temp\\tsn-update-1\\Tessarine-5.0.8-win64.zip\" "
            u"\"C:\\Program Files\\Tessarine\" \"4242\" "
            u"\"C:\\Program Files\\Tessarine\\tessarine-gui.exe\" \"abc123\"");
}

class UpdateHandOverStart : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ToFsPath(install_));
    fs::create_directories(ToFsPath(staging_));
  }

  // tmp_ is declared first because members are initialized in declaration order and every path
  // below is built from it.
  test::TempDir tmp_;
  std::u16string install_ = tmp_.Child(u"install dir");
  std::u16string staging_ = tmp_.Child(u"tsn-update-1");
  std::u16string package_ = sys::JoinPath(staging_, u"Tessarine-5.0.8-win64.zip");
  std::u16string trayExe_ = sys::JoinPath(install_, u"tessarine-gui");
  std::u16string cliName_ = std::u16string(u"tessarine-cli") + sys::kExecutableSuffix;
};

TEST_F(UpdateHandOverStart, StagesTheConsoleProgramAndStartsIt) {
  // The console program is played by this test program, which records how it was started.
  fs::copy_file(ToFsPath(sys::OwnExecutablePath()), ToFsPath(sys::JoinPath(install_, cliName_)));
  const std::u16string record = tmp_.Child(u"record.txt");
  test::ScopedEnv helper(test::kHelperVariable, "record:" + ToUtf8(record));

  // Starts nonzero so the check below shows that a successful start writes 0 into it.
  uint32_t winErr = 99;
  ASSERT_EQ(StartUpdateHandOver(trayExe_, package_, 4242, "abc123", winErr),
            HandOverResult::kStarted);
  EXPECT_EQ(winErr, 0u);
  // The child runs on its own, so the record is polled for up to 20 seconds instead of read at
  // once.
  const auto text = test::WaitForFile(record, 20s);
  ASSERT_TRUE(text);
  // Everything before the cwd= line is the argument list; the install folder in it comes from the
  // tray program's folder, since no separate install parameter is passed.
  EXPECT_EQ(text->substr(0, text->find("cwd=")),
            "arg=--apply-update\narg=" + ToUtf8(package_) + "\narg=" + ToUtf8(install_) +
                "\narg=4242\narg=" + ToUtf8(trayExe_) + "\narg=abc123\n");
  const size_t cwd = text->find("cwd=") + 4;
  const std::string folder = text->substr(cwd, text->find('\n', cwd) - cwd);
  // Compared with fs::equivalent because the child may spell the same folder differently.
  EXPECT_TRUE(fs::equivalent(std::u8string(folder.begin(), folder.end()), ToFsPath(staging_)));
  EXPECT_TRUE(fs::exists(ToFsPath(sys::JoinPath(staging_, cliName_))));
}

TEST_F(UpdateHandOverStart, MissingConsoleProgramStopsBeforeAnythingStarts) {
  uint32_t winErr = 0;
  EXPECT_EQ(StartUpdateHandOver(trayExe_, package_, 1, "x", winErr),
            HandOverResult::kStagingFailed);
  // A tray path with no folder part is reported as kNoFolder rather than as a staging failure.
  EXPECT_EQ(StartUpdateHandOver(u"tessarine-gui", package_, 1, "x", winErr),
            HandOverResult::kNoFolder);
}

}  // namespace
}  // namespace tsn
