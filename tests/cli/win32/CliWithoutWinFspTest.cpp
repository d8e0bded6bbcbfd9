// Windows: the built tessarine-cli on a machine without WinFsp. It starts (the library is loaded
// only when a mount creates its file system), and the mount then fails with the message that
// WinFsp is missing on the standard error stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/Utf.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

using testing::HasSubstr;

TEST(CliWithoutWinFspTest, StartsAndFailsTheMountWithTheMessage) {
  test::TempDir dir;
  const std::string backing = dir.Native() + "\\backing";
  const test::ProgramResult mount =
      test::RunProgram(TSN_CLI_PATH, {"mount", backing, "X:", "--passthrough"}, 60);
  const std::string& stderrText = mount.errors;
  EXPECT_EQ(mount.exitCode, 1);
  EXPECT_THAT(mount.output, HasSubstr("挂载 " + backing + " -> X: (直通)"));
  EXPECT_THAT(stderrText, HasSubstr("[tessarine] WinFsp 未安装："));
  EXPECT_THAT(stderrText, HasSubstr("winfsp-x64.dll"));
  EXPECT_THAT(stderrText, HasSubstr("[tessarine] Mount 失败: NTSTATUS=0xc0000135"));
}

}  // namespace
}  // namespace tsn
