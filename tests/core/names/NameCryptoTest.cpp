// Name encryption: AES-SIV known answers, the 200-character shortening boundary, decryption
// failures and the meta record of shortened entries.
#include "core/names/NameCrypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto/CryptoUtil.h"

namespace tsn {
namespace {

// Turns each pair of hex digits into one byte. A trailing odd digit is dropped.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

class NameCryptoTest : public ::testing::Test {
 protected:
  // The master key is 32 consecutive byte values starting at `first`. Different `first` values
  // give different name keys for the wrong-key tests.
  static std::string KeyFromMaster(uint8_t first) {
    uint8_t master[32];
    for (int i = 0; i < 32; ++i) master[i] = static_cast<uint8_t>(first + i);
    return DeriveNameKey(master);
  }
  // Master key 00 01 … 1f.
  const std::string key_ = KeyFromMaster(0);
};

// Reference values from an independent HKDF and AES-SIV implementation.
TEST_F(NameCryptoTest, NameKeyAndDiskNamesMatchReference) {
  // The derived name key is 64 bytes long, which is 128 hex digits.
  EXPECT_EQ(HexEncode(key_.data(), key_.size()),
            "9cb44ff6b6a688cdfd7cf3e05b58c1aa97c19aa0ba955447b8a11fcd537b42d5"
            "eee8739ede561ef3a215ed10b7575164bf1dcd8e956544a25ffbb07bd0be39d2");
  struct Case {
    std::string name;
    std::string disk;
  };
  const Case cases[] = {
      {"a", "aM_6nqZRq6FcD6vm8f0mFDE"},                                // 1 byte: 23 characters
      {"fifteen-bytes.x", "Oxxd3vIfYOTa-r9gsbokfkOtQcla_QP23sKvXLTHbg"},  // padding branch
      {"sixteen-byte.txt", "h7mLKN-AG_gCjp36Tz7DyWC1dTlNhwswDTxCgp4UauI"},  // xor-end branch
      {"seventeen-bytes.x", "8BLvarNoZ56weIN1Lk0EjBZNKZ4Xu6l_gzdlXlm1i9_q"},
      {"\xe6\x96\x87\xe4\xbb\xb6\xe5\x90\x8d\xe7\xa7\xb0.docx",
       "fXZZiLuUxMk8T6FK_EhGy5x7AOTvB05hjGuSKdyVvJxz"},
      {std::string(32, 'x'), "tn9rFLQOo1tqVFFWHyDgjVn7U1n5yWAzAr6A-5941NhpmpJeBGVLZaDCskqImLaz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NameMapping mapping = MapName(c.name, key_);
    EXPECT_EQ(mapping.diskName, c.disk);
    EXPECT_FALSE(mapping.shortened);
    // The blob is a 16-byte tag followed by ciphertext as long as the name. So "a" gives 17 bytes,
    // which is 23 unpadded base64url characters.
    EXPECT_EQ(mapping.blob.size(), 16 + c.name.size());
    EXPECT_EQ(EncryptName(c.name, key_), c.disk);
    EXPECT_EQ(DecryptName(c.disk, key_), c.name);
    EXPECT_EQ(DecryptNameRaw(mapping.blob, key_), c.name);
  }
}

// Checks a known answer that uses associated data. The same output must fail to open with empty
// associated data, and with any single bit of its 30 bytes flipped.
TEST_F(NameCryptoTest, RfcVectorThroughRawSivAndEveryBitFlipFails) {
  const auto key = FromHex(
      "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const auto aad = FromHex("101112131415161718191a1b1c1d1e1f2021222324252627");
  const auto plain = FromHex("112233445566778899aabbccddee");
  const auto sealed = SivSealRaw(key, aad, plain);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, FromHex("85632d07c6e8f37f950acd320a2ecc9340c02b9690c4dc04daef7f6afe5c"));
  EXPECT_EQ(SivOpenRaw(key, aad, *sealed), plain);
  EXPECT_FALSE(SivOpenRaw(key, {}, *sealed));
  for (size_t bit = 0; bit < sealed->size() * 8; ++bit) {
    auto damaged = *sealed;
    // 30 bytes give 240 flips, each made on a fresh copy of the sealed output.
    damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(SivOpenRaw(key, aad, damaged)) << "bit " << bit;
  }
}

TEST_F(NameCryptoTest, RawSivEdgeCases) {
  const std::vector<uint8_t> key(64, 0x5a);
  // With a 64-byte key, sealing nothing yields only the 16-byte tag, and that tag opens to an
  // empty result. Fifteen bytes are shorter than a tag and are refused.
  const auto empty = SivSealRaw(key, {}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 16u);
  const auto opened = SivOpenRaw(key, {}, *empty);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
  EXPECT_FALSE(SivOpenRaw(key, {}, std::vector<uint8_t>(15, 0)));

  // 32- and 48-byte keys also seal and open. A 40-byte key is refused both when sealing and when
  // opening.
  for (size_t size : {32u, 48u}) {
    const std::vector<uint8_t> k(size, 0x33);
    const std::vector<uint8_t> plain = {1, 2, 3};
    const auto sealed = SivSealRaw(k, {9}, plain);
    ASSERT_TRUE(sealed) << size;
    EXPECT_EQ(SivOpenRaw(k, {9}, *sealed), plain) << size;
  }
  const std::vector<uint8_t> bad(40, 0x33);
  EXPECT_FALSE(SivSealRaw(bad, {}, {1}));
  EXPECT_FALSE(SivOpenRaw(bad, {}, std::vector<uint8_t>(17, 0)));
}

TEST_F(NameCryptoTest, ShortensAboveTwoHundredCharacters) {
  // 134 bytes make a 150-byte blob, which is exactly 200 characters, the longest kept as is. 135
  // bytes make 151 bytes and 202 characters, which becomes "~s" plus the 43-character encoding of
  // a SHA-256 digest, 45 in all.
  const std::string direct(134, 'n');
  const NameMapping a = MapName(direct, key_);
  EXPECT_FALSE(a.shortened);
  EXPECT_EQ(a.diskName.size(), 200u);
  EXPECT_EQ(DecryptName(a.diskName, key_), direct);

  const std::string longName(135, 'n');
  const NameMapping b = MapName(longName, key_);
  ASSERT_TRUE(b.shortened);
  EXPECT_EQ(b.diskName.size(), 45u);
  EXPECT_TRUE(IsShortenedName(b.diskName));
  EXPECT_EQ(b.blob.size(), 151u);
  EXPECT_EQ(EncryptName(longName, key_).size(), 202u);  // never shortened
  // The short name hashes the encrypted blob, not the plain name.
  uint8_t digest[32];
  unsigned int digestLength = 0;
  ASSERT_EQ(EVP_Digest(b.blob.data(), b.blob.size(), digest, &digestLength, EVP_sha256(), nullptr),
            1);
  EXPECT_EQ(b.diskName, "~s" + Base64UrlEncode(digest, sizeof digest));
  // The short name is a digest, not a ciphertext, so it cannot be decrypted. The name comes back
  // only through the blob kept in the meta record.
  EXPECT_FALSE(DecryptName(b.diskName, key_));

  const auto meta = BuildShortMeta('F', b.blob);
  char kind = 0;
  std::vector<uint8_t> blob;
  // The meta record carries the kind letter and the blob. Parsing it back must yield both
  // unchanged.
  ASSERT_TRUE(ParseShortMeta(meta, kind, blob));
  EXPECT_EQ(kind, 'F');
  EXPECT_EQ(DecryptNameRaw(blob, key_), longName);
  EXPECT_EQ(MapName(longName, key_).diskName, b.diskName);  // deterministic
}

TEST_F(NameCryptoTest, DecryptionRejectsForeignOrDamagedNames) {
  const std::string disk = EncryptName("Report.txt", key_);
  // Encryption is deterministic but case-sensitive, so a change in case gives a different disk
  // name.
  EXPECT_NE(EncryptName("report.txt", key_), disk);
  EXPECT_FALSE(DecryptName(disk, KeyFromMaster(1)));

  std::string changed = disk;
  // Changing one character alters the decoded tag or ciphertext, so authentication fails.
  changed[5] = changed[5] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(DecryptName(changed, key_));

  // 22 characters decode to exactly 16 bytes: a tag with no ciphertext, which is refused.
  const std::string tagOnly = EncryptName("a", key_).substr(0, 22);  // 16 bytes, no ciphertext
  EXPECT_FALSE(DecryptName(tagOnly, key_));
  // Trailing "=" padding and a '+' outside the URL-safe alphabet make decoding fail.
  EXPECT_FALSE(DecryptName(disk + "=", key_));
  EXPECT_FALSE(DecryptName(disk.substr(0, disk.size() - 1) + "+", key_));
  EXPECT_FALSE(DecryptNameRaw(std::vector<uint8_t>(16, 0), key_));
}

// A batch sets its cipher up once for all its names: each name decrypts as it does alone, the
// ones that fail among them included, and a failure leaves the names after it unharmed.
TEST_F(NameCryptoTest, ABatchDecryptsEachNameAsItDecryptsAlone) {
  const std::string disk = EncryptName("Report.txt", key_);
  std::string damaged = disk;
  damaged[5] = damaged[5] == 'A' ? 'B' : 'A';
  // The list mixes six names that open (indices 0, 2, 3, 5, 9, 10) with five that must fail:
  // damaged, wrong key, tag only, not base64, and empty. The 140-byte name is encrypted without
  // shortening and still decrypts.
  const std::vector<std::string> names = {
      EncryptName("a", key_),
      damaged,
      EncryptName(std::string(15, 'x'), key_),
      EncryptName("r\xC3\xA9sum\xC3\xA9 16 bytes", key_),
      EncryptName("other key", std::string_view(KeyFromMaster(1))),
      EncryptName(std::string(17, 'y'), key_),
      disk.substr(0, 22),  // a tag and no ciphertext
      "not base64!",
      "",
      disk,
      EncryptName(std::string(140, 'z'), key_),
  };
  const std::vector<std::string_view> views(names.begin(), names.end());
  const std::vector<std::optional<std::string>> batch = DecryptNames(views, key_);
  ASSERT_EQ(batch.size(), names.size());
  int opened = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // Each batch result must equal the result for that name decoded alone, so a failure in the
    // middle cannot disturb the names after it.
    EXPECT_EQ(batch[i], DecryptName(names[i], key_)) << i;
    opened += batch[i].has_value();
  }
  EXPECT_EQ(opened, 6);
  EXPECT_EQ(batch[9], "Report.txt");
  // A key of the wrong length opens nothing.
  for (const auto& name : DecryptNames(views, std::string_view(key_).substr(1))) {
    EXPECT_FALSE(name);
  }
}

TEST_F(NameCryptoTest, UnusedLowBitsOfLastCharacterAreIgnored) {
  // A 17-byte blob is 23 characters with two unused bits at the end.
  const std::string disk = EncryptName("a", key_);
  ASSERT_EQ(disk.size(), 23u);
  std::string other = disk;
  const std::string alphabet = kB64Url;
  other.back() = alphabet[alphabet.find(disk.back()) ^ 1];
  EXPECT_EQ(Base64UrlDecode(other), Base64UrlDecode(disk));
  EXPECT_EQ(DecryptName(other, key_), "a");
}

// A meta record is a kind byte, 'D' or 'F', followed by a blob of at least 17 bytes. Records that
// are too short, empty, or have any other kind byte are refused, and the outputs stay as they
// were. An 18-byte record yields a 17-byte blob of 0x77.
TEST_F(NameCryptoTest, MetaRecordBounds) {
  struct Case {
    size_t size;
    uint8_t kind;
    bool ok;
  };
  const Case cases[] = {{17, 'D', false}, {18, 'D', true}, {18, 'F', true}, {18, 'd', false},
                        {18, 'E', false}, {18, 'G', false}, {0, 'D', false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> meta(c.size, 0x77);
    if (!meta.empty()) meta[0] = c.kind;
    char kind = '?';
    std::vector<uint8_t> blob = {1};
    EXPECT_EQ(ParseShortMeta(meta, kind, blob), c.ok) << c.size << ' ' << c.kind;
    if (c.ok) {
      EXPECT_EQ(kind, static_cast<char>(c.kind));
      EXPECT_EQ(blob, std::vector<uint8_t>(17, 0x77));
    } else {
      EXPECT_EQ(kind, '?');
      EXPECT_EQ(blob, std::vector<uint8_t>{1});
    }
  }
}

TEST_F(NameCryptoTest, EmptyNameAndWrongKeyLength) {
  // An empty name maps to an empty disk name and an empty blob.
  const NameMapping empty = MapName("", key_);
  EXPECT_TRUE(empty.diskName.empty());
  EXPECT_FALSE(empty.shortened);
  EXPECT_TRUE(empty.blob.empty());
  EXPECT_EQ(EncryptName("", key_), "");

  // With a 63-byte key, MapName returns an empty mapping, EncryptName throws, and DecryptName
  // returns nothing.
  const std::string shortKey = key_.substr(0, 63);
  const NameMapping bad = MapName("name", shortKey);
  EXPECT_TRUE(bad.diskName.empty());
  EXPECT_TRUE(bad.blob.empty());
  try {
    EncryptName("name", shortKey);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "bad nameKey length");
  }
  EXPECT_FALSE(DecryptName(EncryptName("name", key_), shortKey));
}

}  // namespace
}  // namespace tsn
