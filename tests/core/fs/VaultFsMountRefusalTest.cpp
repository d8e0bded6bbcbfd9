// A volume whose security descriptor cannot be made is never mounted: the driver would check no
// access on it at all.
#include <gtest/gtest.h>

#include "core/fs/VaultFileSystem.h"
#include "platform/UserSecurity.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

TEST(VaultFsMountRefusalTest, NoSecurityDescriptorNoMount) {
  TempDir backing;
  TempDir mountPoint;
  sys::UserSecurityFaultHooks().unreadable.Arm(1);
  VaultFileSystem vault(VaultOptions{backing.Path(), false, 1ull << 30, u"V"}, kMasterKey);
  sys::ResetTestFaults();
  EXPECT_EQ(vault.Run(mountPoint.Path()), 1);
  EXPECT_NE(vault.FailureText().find("无法读取当前用户的身份"), std::string::npos)
      << vault.FailureText();
}

}  // namespace
}  // namespace tsn::test
