// Files protected for another user. Here the protection key lives in the application-data
// folder, so another folder stands for another user; on Windows the key belongs to the account.
#include <gtest/gtest.h>

#include <string>

#include "platform/ReadOnlyFile.h"
#include "service/AuthClient.h"
#include "service/VaultCache.h"
#include "tests/support/TempAppData.h"

namespace tsn {
namespace {

// The bytes of `path` as written under another user's folder by `write`.
template <typename WriteFn>
std::string WrittenByAnotherUser(WriteFn write, std::u16string (*path)()) {
  test::TempAppData other;
  write();
  const auto bytes = sys::ReadWholeFile(path(), 1 << 20);
  EXPECT_TRUE(bytes);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::u16string CacheFile() { return VaultCachePath("10234"); }

TEST(ForeignUser, TokenFileIsRefused) {
  const std::string foreign = WrittenByAnotherUser(
      [] {
        AuthClient a("");
        a.token = "theirs";
        std::string err;
        ASSERT_TRUE(a.Save(err)) << err;
      },
      &AuthClient::StoragePath);
  test::TempAppData mine;
  AuthClient probe("");
  probe.token = "mine";
  std::string err;
  ASSERT_TRUE(probe.Save(err));
  ASSERT_TRUE(test::WriteFileBytes(AuthClient::StoragePath(), foreign));
  AuthClient a("");
  EXPECT_FALSE(a.Load());
  EXPECT_EQ(a.token, "");
  EXPECT_TRUE(a.profile.is_null());
}

TEST(ForeignUser, CacheEntryIsUnreadable) {
  const std::string foreign = WrittenByAnotherUser(
      [] {
        VaultCacheEntry e;
        e.vaultId = "10234";
        std::string err;
        ASSERT_TRUE(VaultCacheWrite(e, err)) << err;
      },
      &CacheFile);
  test::TempAppData mine;
  VaultCacheEntry e;
  e.vaultId = "1";
  std::string err;
  ASSERT_TRUE(VaultCacheWrite(e, err));
  ASSERT_TRUE(test::WriteFileBytes(VaultCachePath("10234"), foreign));
  VaultCacheEntry got;
  EXPECT_FALSE(VaultCacheRead("10234", got));
}

}  // namespace
}  // namespace tsn
