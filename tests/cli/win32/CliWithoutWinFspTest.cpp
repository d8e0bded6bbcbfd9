// Windows: the built tessarine-cli on a machine without WinFsp. It starts (the library is loaded
// only when a mount is prepared), and the mount ends at once with the message that WinFsp is
// missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

using testing::HasSubstr;

TEST(CliWithoutWinFspTest, StartsAndRefusesOnlyTheMountWithTheMessage) {
  test::TempDir backing;
  const test::ProgramResult mount =
      test::RunProgram(TSN_CLI_PATH, {"mount", backing.Native(), "X:", "--passthrough"}, 60);
  EXPECT_EQ(mount.exitCode, 1);
  EXPECT_THAT(mount.output, HasSubstr("WinFsp 未安装"));
  EXPECT_THAT(mount.output, HasSubstr("winfsp-x64.dll"));

}

}  // namespace
}  // namespace tsn
