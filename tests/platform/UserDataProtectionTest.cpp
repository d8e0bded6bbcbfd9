/*
 * Protects data for the current user and unprotects it again, and checks that damaged blobs are
 * refused. Each test holds a TempAppData while it runs. Protect and Unprotect wrap the two calls
 * and report the error code when a call fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/UserDataProtection.h"
#include "tests/support/TempAppData.h"

namespace tsn::sys {
namespace {

std::vector<uint8_t> Protect(const std::string& text, std::u16string_view description = u"d") {
  std::vector<uint8_t> blob;
  uint32_t err = 0;
  EXPECT_TRUE(ProtectForUser(text.data(), text.size(), description, blob, err)) << err;
  return blob;
}

std::optional<std::string> Unprotect(const std::vector<uint8_t>& blob) {
  // plain starts out non-empty so that the failure branch can check that a failed unprotect
  // empties it.
  std::vector<uint8_t> plain{1, 2, 3};
  uint32_t err = 0;
  if (!UnprotectForUser(blob.data(), blob.size(), plain, err)) {
    EXPECT_NE(err, 0u);
    EXPECT_TRUE(plain.empty());
    return std::nullopt;
  }
  return std::string(plain.begin(), plain.end());
}

TEST(UserDataProtection, RoundTrip) {
  test::TempAppData appData;
  // The inputs cover zero length and a 70000-byte buffer made only of NUL bytes.
  for (const std::string& text : {std::string(), std::string("token"), std::string(70000, '\0')}) {
    const auto blob = Protect(text, u"Tessarine.auth.v1");
    EXPECT_EQ(Unprotect(blob), text);
  }
  // Protecting equal inputs twice must give different blobs.
  EXPECT_NE(Protect("same"), Protect("same")) << "each blob has its own nonce";
}

TEST(UserDataProtection, DamagedBlobsFail) {
  test::TempAppData appData;
  const auto blob = Protect("{\"token\":\"abc\"}", u"Tessarine.vaultcache.v1");
  ASSERT_TRUE(Unprotect(blob));
  EXPECT_FALSE(Unprotect({}));
  // Each blob is cut short by 1 byte, by 16 bytes and by half, and every cut must fail.
  for (size_t cut : {size_t(1), size_t(16), blob.size() / 2}) {
    EXPECT_FALSE(Unprotect(std::vector<uint8_t>(blob.begin(), blob.end() - cut))) << cut;
  }
  // Flipping the low bit of the last byte, or of the byte 20 from the end, must make the blob
  // fail.
  for (size_t at : {blob.size() - 1, blob.size() - 20}) {
    auto damaged = blob;
    damaged[at] ^= 0x01;
    EXPECT_FALSE(Unprotect(damaged)) << at;
  }
  // A blob of the right length made only of 'A' bytes must fail.
  EXPECT_FALSE(Unprotect(std::vector<uint8_t>(blob.size(), 0x41)));
}

}  // namespace
}  // namespace tsn::sys
