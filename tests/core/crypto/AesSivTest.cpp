// AES-SIV's synthetic IV against S2V built here from OpenSSL's own CMAC, for every key size and
// for associated data and plaintexts on both sides of each block boundary. (The published SIV
// vector and the name cipher's known answers are in NameCryptoTest.)
#include "core/crypto/AesSiv.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tsn {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cmac(const Bytes& key, const Bytes& msg) {
  const char* const ciphers[] = {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"};
  const char* cipher = ciphers[(key.size() - 16) / 8];
  Bytes mac(16);
  size_t macLength = 0;
  EXPECT_TRUE(EVP_Q_mac(nullptr, "CMAC", nullptr, cipher, nullptr, key.data(), key.size(),
                        msg.data(), msg.size(), mac.data(), mac.size(), &macLength));
  EXPECT_EQ(macLength, 16u);
  return mac;
}

Bytes Dbl(Bytes b) {
  const uint8_t carry = b[0] >> 7;
  for (size_t i = 0; i < 15; ++i) b[i] = static_cast<uint8_t>(b[i] << 1 | b[i + 1] >> 7);
  b[15] = static_cast<uint8_t>(b[15] << 1 ^ (carry ? 0x87 : 0));
  return b;
}

Bytes Xor(Bytes a, const uint8_t* b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  return a;
}

// S2V over the associated data, when not empty (the interface counts an empty string as none),
// and the plaintext.
Bytes ReferenceS2V(const Bytes& key, const Bytes& aad, const Bytes& plain) {
  Bytes d = Cmac(key, Bytes(16, 0));
  if (!aad.empty()) d = Xor(Dbl(d), Cmac(key, aad).data());
  if (plain.size() >= 16) {
    Bytes t = plain;
    std::memcpy(t.data() + t.size() - 16, Xor(d, t.data() + t.size() - 16).data(), 16);
    return Cmac(key, t);
  }
  Bytes padded(16, 0);
  std::copy(plain.begin(), plain.end(), padded.begin());
  padded[plain.size()] = 0x80;
  return Cmac(key, Xor(Dbl(d), padded.data()));
}

Bytes Pattern(size_t length, uint8_t seed) {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(seed + i * 29);
  return out;
}

TEST(AesSiv, SyntheticIvMatchesS2VOverOpenSslCmac) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (size_t n : {63, 64, 65, 255, 1000, 4099}) lengths.push_back(n);
  for (size_t keyLength : {32, 48, 64}) {
    const Bytes key = Pattern(keyLength, 0xc3);
    const Bytes macKey(key.begin(), key.begin() + keyLength / 2);
    for (size_t aadLength : lengths) {
      const Bytes aad = Pattern(aadLength, 0x11);
      for (size_t plainLength : lengths) {
        SCOPED_TRACE(testing::Message() << "key " << keyLength << ", associated data "
                                        << aadLength << ", plaintext " << plainLength);
        const Bytes plain = Pattern(plainLength, 0x5a);
        const auto sealed = SivSealRaw(key, aad, plain);
        ASSERT_TRUE(sealed);
        ASSERT_EQ(Bytes(sealed->begin(), sealed->begin() + 16), ReferenceS2V(macKey, aad, plain));
        ASSERT_EQ(SivOpenRaw(key, aad, *sealed), plain);
      }
    }
  }
}

// A sealer set up once for its key gives, message after message, what a seal of each alone
// gives; a key of a length AES-SIV does not take seals nothing.
TEST(AesSiv, ASealerSetUpOnceSealsEachMessageAsItsOwnSealWould) {
  for (size_t keyLength : {32, 48, 64}) {
    const Bytes key = Pattern(keyLength, 0x3c);
    SivSealer sealer(key.data(), key.size());
    for (size_t plainLength : {1, 15, 16, 17, 31, 32, 33, 200}) {
      SCOPED_TRACE(testing::Message() << "key " << keyLength << ", plaintext " << plainLength);
      const Bytes plain = Pattern(plainLength, static_cast<uint8_t>(plainLength));
      Bytes sealed(16 + plainLength);
      ASSERT_TRUE(sealer.Seal(plain.data(), plain.size(), sealed.data(), sealed.data() + 16));
      EXPECT_EQ(sealed, SivSealRaw(key, {}, plain));
    }
  }
  const Bytes shortKey = Pattern(20, 1);
  SivSealer refused(shortKey.data(), shortKey.size());
  Bytes out(16 + 4, 0xee);
  const Bytes plain = Pattern(4, 2);
  EXPECT_FALSE(refused.Seal(plain.data(), plain.size(), out.data(), out.data() + 16));
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(4, 0)) << "the ciphertext output is wiped";
}

}  // namespace
}  // namespace tsn
