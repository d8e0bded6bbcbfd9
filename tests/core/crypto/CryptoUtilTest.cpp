/*
 * Checks the shared crypto helpers: random fill, HMAC-SHA-256 against published vectors and
 * against OpenSSL's own HMAC, HKDF-SHA-256 output and its length bounds, AES-GCM seal and open
 * with tampered and empty inputs, the SHA-256 of a file, and the zeroing of a new SecureBuffer.
 * Small helpers turn hex text into bytes and back, so expected values can be written as hex.
 * GcmVector holds one fixed AES-256-GCM case that the GCM tests copy and then alter field by
 * field.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <stdexcept>

#include "core/crypto/CryptoUtil.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

// Reads pairs of hex digits into bytes; a trailing odd digit is dropped because the loop needs two
// characters, and a pair that is not hex makes std::stoi throw.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const std::vector<uint8_t>& v) { return HexEncode(v.data(), v.size()); }

TEST(Random, ZeroLengthTouchesNothing) {
  uint8_t buf[4] = {1, 2, 3, 4};
  EXPECT_TRUE(TryRandomBytes(buf, 0));
  EXPECT_NO_THROW(RandomBytes(buf, 0));
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[3], 4);
}

// Two separate 1 MiB fills that differ, with the first not all zero, catch a generator that writes
// nothing or repeats itself; a true match at this size is not a practical outcome.
TEST(Random, FillsLargeBuffers) {
  std::vector<uint8_t> a(1 << 20), b(1 << 20);
  RandomBytes(a.data(), a.size());
  RandomBytes(b.data(), b.size());
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<uint8_t>(a.size(), 0));
}

std::vector<uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Computes a 32-byte tag; a failed call is reported through EXPECT_TRUE and the buffer is returned
// anyway.
std::vector<uint8_t> Hmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& msg) {
  std::vector<uint8_t> mac(32);
  EXPECT_TRUE(Hmac256(key.data(), key.size(), msg.data(), msg.size(), mac.data()));
  return mac;
}

TEST(Hmac256, MatchesRfc4231) {
  struct Case {
    std::vector<uint8_t> key;
    std::vector<uint8_t> msg;
    std::string mac;  // test case 5 gives only the first 16 bytes
  };
  const std::vector<uint8_t> longKey(131, 0xaa);  // longer than a block: hashed first
  const Case cases[] = {
      {std::vector<uint8_t>(20, 0x0b), BytesOf("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {BytesOf("Jefe"), BytesOf("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::vector<uint8_t>(20, 0x0c), BytesOf("Test With Truncation"),
       "a3b6167473100ee06e0c796c2955552b"},
      {longKey, BytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {longKey,
       BytesOf("This is a test using a larger than block-size key and a larger than block-size "
             "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  // Only as much of the result as the expected value gives is compared, so the truncated case
  // checks its first 16 bytes (32 hex digits) and every other case checks all 32.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string mac = ToHex(Hmac(cases[i].key, cases[i].msg));
    EXPECT_EQ(mac.substr(0, cases[i].mac.size()), cases[i].mac) << "test case " << i + 1;
  }
}

// Keys and messages on either side of the 64-byte block and of the 56 bytes after which SHA-256's
// padding takes a block of its own, against OpenSSL's HMAC.
TEST(Hmac256, MatchesOpenSslAcrossBlockBoundaries) {
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  // Zero-length keys and messages are included, and the 200-byte keys and 1000-byte messages span
  // several blocks.
  for (size_t keyLength : {0, 1, 32, 63, 64, 65, 200}) {
    for (size_t msgLength : {0, 1, 55, 56, 64, 65, 1000}) {
      // The key is read from the end so that it differs from the message.
      const uint8_t* key = bytes.data() + bytes.size() - keyLength;
      uint8_t expected[32];
      unsigned int expectedLength = 0;
      ASSERT_TRUE(HMAC(EVP_sha256(), key, static_cast<int>(keyLength), bytes.data(), msgLength,
                       expected, &expectedLength));
      uint8_t mac[32];
      ASSERT_TRUE(Hmac256(key, keyLength, bytes.data(), msgLength, mac));
      EXPECT_EQ(HexEncode(mac, 32), HexEncode(expected, expectedLength))
          << "key " << keyLength << ", message " << msgLength;
    }
  }
  // No key and no message at all.
  uint8_t mac[32];
  // Null pointers with zero lengths must be accepted and give the fixed digest of an empty key and
  // message.
  ASSERT_TRUE(Hmac256(nullptr, 0, nullptr, 0, mac));
  EXPECT_EQ(HexEncode(mac, 32), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Hkdf, MatchesRfc5869WithoutSalt) {
  // RFC 5869 test case 3: no salt, no info.
  const std::vector<uint8_t> ikm(22, 0x0b);
  const std::string okm =
      "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8";
  EXPECT_EQ(ToHex(HkdfSha256(ikm.data(), ikm.size(), "", 42)), okm);
  // Longer outputs only append blocks.
  const auto longest = HkdfSha256(ikm.data(), ikm.size(), "", 8160);
  // 8160 is 255 times SHA-256's 32 bytes, the largest output HKDF allows; its first 42 bytes must
  // equal the short output, so output length only extends the stream.
  ASSERT_EQ(longest.size(), 8160u);
  EXPECT_EQ(ToHex(std::vector<uint8_t>(longest.begin(), longest.begin() + 42)), okm);
  EXPECT_EQ(HkdfSha256(ikm.data(), ikm.size(), "", 64).size(), 64u);
  // A non-empty info string must change the output, showing that info is mixed in.
  EXPECT_NE(HkdfSha256(ikm.data(), ikm.size(), "filenames", 42),
            HkdfSha256(ikm.data(), ikm.size(), "", 42));
}

TEST(Hkdf, OutputLengthBounds) {
  const uint8_t ikm[32] = {};
  // Zero, one past the 8160 maximum, and the largest uint64_t must all throw std::invalid_argument
  // with this exact message; reaching ADD_FAILURE means nothing was thrown.
  for (uint64_t bad : {uint64_t{0}, uint64_t{8161}, ~uint64_t{0}}) {
    try {
      HkdfSha256(ikm, sizeof ikm, "x", bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "HKDF outLen out of range");
    }
  }
}

// One fixed AES-256-GCM case as hex; each test builds its own copy, so altering a field in one
// test leaves the others intact.
struct GcmVector {
  std::vector<uint8_t> key = Hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  std::vector<uint8_t> nonce = Hex("cafebabefacedbaddecaf888");
  std::vector<uint8_t> plain = Hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
      "49a6b525b16aedf5aa0de657ba637b39");
  std::vector<uint8_t> aad = Hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  std::vector<uint8_t> cipher = Hex(
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
      "56828838c5f61e6393ba7a0abcc9f662");
  std::vector<uint8_t> tag = Hex("76fc6ece0f4e1768cddf8853bb2d551b");
};

TEST(AesGcm, PublishedVectorSealsAndOpens) {
  GcmVector v;
  std::vector<uint8_t> c(v.plain.size()), tag(16), p(v.plain.size());
  ASSERT_TRUE(AesGcmSeal(v.key.data(), v.nonce.data(), v.aad.data(), v.aad.size(), v.plain.data(),
                         v.plain.size(), c.data(), tag.data()));
  EXPECT_EQ(c, v.cipher);
  EXPECT_EQ(tag, v.tag);
  ASSERT_TRUE(AesGcmOpen(v.key.data(), v.nonce.data(), v.aad.data(), v.aad.size(), c.data(),
                         c.size(), tag.data(), p.data()));
  EXPECT_EQ(p, v.plain);
}

TEST(AesGcm, AnyFlippedBitFailsAndWipesOutput) {
  GcmVector base;
  // Pointers to members let one loop flip a bit in each field in turn, the key and nonce as well
  // as the data and tag.
  auto flips = std::vector<std::vector<uint8_t> GcmVector::*>{
      &GcmVector::cipher, &GcmVector::tag, &GcmVector::nonce, &GcmVector::aad, &GcmVector::key};
  for (auto member : flips) {
    for (size_t bit : {size_t{0}, size_t{7}, size_t{77}}) {
      GcmVector v;
      auto& field = v.*member;
      // Bit 77 is bit 5 of byte 9, which every field here is long enough to hold; the modulo keeps
      // the index inside a shorter field. Bits 0 and 7 hit the lowest and highest bit of byte 0.
      field[(bit / 8) % field.size()] ^= static_cast<uint8_t>(1u << (bit % 8));
      // The output starts as 0xAA so that the check below can tell a failed open wrote zeros over
      // it.
      std::vector<uint8_t> p(v.cipher.size(), 0xAA);
      EXPECT_FALSE(AesGcmOpen(v.key.data(), v.nonce.data(), v.aad.data(), v.aad.size(),
                              v.cipher.data(), v.cipher.size(), v.tag.data(), p.data()));
      EXPECT_EQ(p, std::vector<uint8_t>(p.size(), 0)) << "unauthenticated bytes left behind";
    }
  }
}

TEST(AesGcm, NullAndEmptyAssociatedDataAgree) {
  GcmVector v;
  // A null pointer and a non-null pointer, both with length zero, must give the same tag and
  // ciphertext.
  uint8_t tagNull[16], tagEmpty[16], c1[4], c2[4];
  const char plain[4] = {'a', 'b', 'c', 'd'};
  const char empty[1] = {0};
  ASSERT_TRUE(AesGcmSeal(v.key.data(), v.nonce.data(), nullptr, 0, plain, 4, c1, tagNull));
  ASSERT_TRUE(AesGcmSeal(v.key.data(), v.nonce.data(), empty, 0, plain, 4, c2, tagEmpty));
  EXPECT_EQ(0, std::memcmp(tagNull, tagEmpty, 16));
  EXPECT_EQ(0, std::memcmp(c1, c2, 4));
}

TEST(AesGcm, EmptyPlaintextStillAuthenticatesAssociatedData) {
  GcmVector v;
  uint8_t tag[16];
  // With a null plaintext and output of length zero, the tag covers only the associated data, so
  // flipping one bit of that data must make the open fail.
  ASSERT_TRUE(AesGcmSeal(v.key.data(), v.nonce.data(), v.aad.data(), v.aad.size(), nullptr, 0,
                         nullptr, tag));
  EXPECT_EQ(HexEncode(tag, 16), "9f6be07603c0b0bd1272854063e9c9ba");
  EXPECT_TRUE(AesGcmOpen(v.key.data(), v.nonce.data(), v.aad.data(), v.aad.size(), nullptr, 0,
                         tag, nullptr));
  v.aad[0] ^= 1;
  EXPECT_FALSE(AesGcmOpen(v.key.data(), v.nonce.data(), v.aad.data(), v.aad.size(), nullptr, 0,
                          tag, nullptr));
}

TEST(Sha256File, DigestsAndRefusals) {
  test::TempDir dir;
  struct Case { std::string content; const char* hex; };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {std::string(65536, 'x'), "1f8745f0d2d1387ec1af2211a3cf417b2e9e885e853472649c1d979d0e9370e3"},
      {std::string(65537, 'x'), "1abe08ebecf1c18cab71f6fe28aaddf20268f85bad78bb9a72f88ca47c874662"},
  };
  for (const auto& c : cases) {
    // Each case rewrites the same file; the two long cases sit at and one past 65536 bytes.
    const auto path = dir.Child(u"f");
    ASSERT_TRUE(test::WriteFileBytes(path, c.content));
    EXPECT_EQ(Sha256FileHex(path).value_or("none"), c.hex) << c.content.size();
  }
  // A missing path and a directory must both give nullopt rather than a digest.
  EXPECT_FALSE(Sha256FileHex(dir.Child(u"missing")));
  EXPECT_FALSE(Sha256FileHex(dir.Path())) << "a folder has no digest";
}

TEST(SecureBuffer, ZeroedOnCreation) {
  SecureBuffer empty(0);
  EXPECT_TRUE(empty.empty());
  SecureBuffer key(32);
  ASSERT_EQ(key.size(), 32u);
  for (size_t i = 0; i < key.size(); ++i) EXPECT_EQ(key[i], 0);
}

}  // namespace
}  // namespace tsn
