// The tag checked without decrypting and byte ranges decrypted on their own, against the
// one-shot AES-GCM they take apart.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "core/crypto/GcmRanges.h"

namespace tsn {
namespace {

// One sealed message with everything needed to check or decrypt it; the key, nonce and tag sizes
// come from the GcmRanges constants.
struct Sealed {
  uint8_t key[kGcmKeySize];
  uint8_t nonce[kGcmNonceSize];
  std::vector<uint8_t> plain;
  std::vector<uint8_t> cipher;
  uint8_t tag[kGcmTagSize];
};

// Key, nonce and plaintext all depend on seed, so each length gives a different message. The i >>
// 9 term shifts the byte pattern every 512 bytes, so a long plaintext does not repeat every 256
// bytes. No associated data is used, just as the range functions take none.
Sealed Seal(size_t length, uint8_t seed) {
  Sealed s;
  for (size_t i = 0; i < sizeof s.key; ++i) s.key[i] = static_cast<uint8_t>(seed * 7 + i);
  for (size_t i = 0; i < sizeof s.nonce; ++i) s.nonce[i] = static_cast<uint8_t>(seed + 3 * i);
  s.plain.resize(length);
  for (size_t i = 0; i < length; ++i) s.plain[i] = static_cast<uint8_t>(i * 31 + (i >> 9) + seed);
  s.cipher.resize(length);
  EXPECT_TRUE(AesGcmSeal(s.key, s.nonce, nullptr, 0, s.plain.data(), length, s.cipher.data(),
                         s.tag));
  return s;
}

// Lengths inside, at and just past one 16-byte block, then 4096, an odd 65541, and 1 MiB.
const size_t kLengths[] = {1, 15, 16, 17, 4096, 65541, 1u << 20};

TEST(GcmRanges, TheTagChecksExactlyWhenOpeningWould) {
  for (size_t length : kLengths) {
    SCOPED_TRACE(length);
    Sealed s = Seal(length, static_cast<uint8_t>(length));
    EXPECT_TRUE(AesGcmCheckTag(s.key, s.nonce, s.cipher.data(), length, s.tag));

    s.cipher[length / 2] ^= 0x01;  // a changed ciphertext byte
    EXPECT_FALSE(AesGcmCheckTag(s.key, s.nonce, s.cipher.data(), length, s.tag));
    s.cipher[length / 2] ^= 0x01;
    s.tag[15] ^= 0x80;  // a changed tag
    EXPECT_FALSE(AesGcmCheckTag(s.key, s.nonce, s.cipher.data(), length, s.tag));
    s.tag[15] ^= 0x80;
    s.nonce[0] ^= 0x01;  // another nonce
    EXPECT_FALSE(AesGcmCheckTag(s.key, s.nonce, s.cipher.data(), length, s.tag));
    s.nonce[0] ^= 0x01;
    // A shorter text is another text.
    if (length > 1) {
      EXPECT_FALSE(AesGcmCheckTag(s.key, s.nonce, s.cipher.data(), length - 1, s.tag));
    }
  }
}

TEST(GcmRanges, AnyRangeDecryptsToItsPlaintext) {
  const Sealed s = Seal(1u << 20, 9);
  struct Range {
    uint64_t from;
    size_t length;
  };
  // Ranges start inside a block, at a block edge and one byte before one; they cross many blocks,
  // end on the very last byte, and cover the whole text. So decryption must start from the block
  // and the position within it that the offset gives.
  const Range ranges[] = {
      {0, 1},          {0, 16},         {5, 11},          {5, 12},      {15, 2},
      {16, 16},        {4095, 4097},    {65536, 4096},    {100003, 70000},
      {(1u << 20) - 1, 1}, {(1u << 20) - 4097, 4097}, {0, 1u << 20},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(testing::Message() << r.from << "+" << r.length);
    std::vector<uint8_t> out(r.length);
    // The ciphertext pointer is already advanced by from; the offset is passed separately to set
    // the keystream position.
    ASSERT_TRUE(AesGcmDecryptRange(s.key, s.nonce, r.from, s.cipher.data() + r.from, r.length,
                                   out.data()));
    EXPECT_EQ(std::memcmp(out.data(), s.plain.data() + r.from, r.length), 0);
  }
}

TEST(GcmRanges, DecryptsInPlace) {
  Sealed s = Seal(65541, 4);
  std::vector<uint8_t> text = s.cipher;
  // Input and output are the same buffer, so the decryption must not depend on reading ciphertext
  // it has already overwritten.
  ASSERT_TRUE(AesGcmDecryptRange(s.key, s.nonce, 0, text.data(), text.size(), text.data()));
  EXPECT_EQ(text, s.plain);
}

}  // namespace
}  // namespace tsn
