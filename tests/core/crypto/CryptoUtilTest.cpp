#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "core/crypto/CryptoUtil.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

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

TEST(Random, FillsLargeBuffers) {
  std::vector<uint8_t> a(1 << 20), b(1 << 20);
  RandomBytes(a.data(), a.size());
  RandomBytes(b.data(), b.size());
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<uint8_t>(a.size(), 0));
}

TEST(Hkdf, MatchesRfc5869WithoutSalt) {
  // RFC 5869 test case 3: no salt, no info.
  const std::vector<uint8_t> ikm(22, 0x0b);
  const std::string okm =
      "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8";
  EXPECT_EQ(ToHex(HkdfSha256(ikm.data(), ikm.size(), "", 42)), okm);
  // Longer outputs only append blocks.
  const auto longest = HkdfSha256(ikm.data(), ikm.size(), "", 8160);
  ASSERT_EQ(longest.size(), 8160u);
  EXPECT_EQ(ToHex(std::vector<uint8_t>(longest.begin(), longest.begin() + 42)), okm);
  EXPECT_EQ(HkdfSha256(ikm.data(), ikm.size(), "", 64).size(), 64u);
  EXPECT_NE(HkdfSha256(ikm.data(), ikm.size(), "filenames", 42),
            HkdfSha256(ikm.data(), ikm.size(), "", 42));
}

TEST(Hkdf, OutputLengthBounds) {
  const uint8_t ikm[32] = {};
  for (uint64_t bad : {uint64_t{0}, uint64_t{8161}, ~uint64_t{0}}) {
    try {
      HkdfSha256(ikm, sizeof ikm, "x", bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "HKDF outLen out of range");
    }
  }
}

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
  auto flips = std::vector<std::vector<uint8_t> GcmVector::*>{
      &GcmVector::cipher, &GcmVector::tag, &GcmVector::nonce, &GcmVector::aad, &GcmVector::key};
  for (auto member : flips) {
    for (size_t bit : {size_t{0}, size_t{7}, size_t{77}}) {
      GcmVector v;
      auto& field = v.*member;
      field[(bit / 8) % field.size()] ^= static_cast<uint8_t>(1u << (bit % 8));
      std::vector<uint8_t> p(v.cipher.size(), 0xAA);
      EXPECT_FALSE(AesGcmOpen(v.key.data(), v.nonce.data(), v.aad.data(), v.aad.size(),
                              v.cipher.data(), v.cipher.size(), v.tag.data(), p.data()));
      EXPECT_EQ(p, std::vector<uint8_t>(p.size(), 0)) << "unauthenticated bytes left behind";
    }
  }
}

TEST(AesGcm, NullAndEmptyAssociatedDataAgree) {
  GcmVector v;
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
    const auto path = dir.Child(u"f");
    ASSERT_TRUE(test::WriteFileBytes(path, c.content));
    EXPECT_EQ(Sha256FileHex(path).value_or("none"), c.hex) << c.content.size();
  }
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
