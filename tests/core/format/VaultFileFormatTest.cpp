/*
 * Tests the vault file format, starting from its length rule: a ciphertext is a 128-byte header
 * followed by slots, each holding up to one chunk of plaintext plus a fixed overhead.
 * PlainSizeFromLength recovers the plain size from a file length, and ExactFileLength must invert
 * it. Whole-file encryption and decryption are round-tripped, then fed corrupted headers, torn
 * lengths, tampered chunks and injected read and write faults. Each failure must give an exact
 * error text and leave the target as it was, with no .tmp file beside it.
 * VaultRandomAccessFile::Open is held to the same header and length messages.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <functional>
#include <optional>

#include "core/file/FileCrypto.h"
#include "core/format/VaultFileFormat.h"
#include "platform/Path.h"
#include "platform/WinError.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/TempDir.h"
#include "tests/support/V1VaultWriter.h"
#include "tests/support/VaultFixtures.h"

namespace tsn {
namespace {

using test::kMasterKey;
using test::kOtherMasterKey;
using test::TempDir;

using test::kC;
using test::kSlot;

TEST(VaultFileFormat, PlainSizeRule) {
  struct Case {
    uint64_t length;
    uint32_t chunk;
    uint64_t overhead;
    std::optional<uint64_t> plain;
  };
  const std::optional<uint64_t> bad;
  // Worked example: 128 + 5 * kSlot + 38 is the header plus five full slots plus a tail slot of 38
  // bytes, which is 28 bytes of overhead and 10 bytes of plaintext, so 5 * kC + 10. A tail of
  // exactly 28 bytes would carry no plaintext and is refused.
  const Case cases[] = {
      {0, kVaultChunkSize, 28, bad},
      {127, kVaultChunkSize, 28, bad},
      {128, kVaultChunkSize, 28, 0},
      {128 + 28, kVaultChunkSize, 28, bad},  // one slot without plaintext
      {128 + 29, kVaultChunkSize, 28, 1},
      {128 + kSlot, kVaultChunkSize, 28, kC},
      {128 + kSlot + 1, kVaultChunkSize, 28, bad},  // a torn second slot
      {128 + kSlot + 28, kVaultChunkSize, 28, bad},
      {128 + kSlot + 29, kVaultChunkSize, 28, kC + 1},
      {128 + 5 * kSlot + 38, kVaultChunkSize, 28, 5 * kC + 10},
      {128 + 16, kVaultChunkSize, 16, bad},
      {128 + kC + 16 + 16, kVaultChunkSize, 16, bad},
      {128 + kC + 16 + 17, kVaultChunkSize, 16, kC + 1},
      {128 + 3 * 29, 1, 28, 3},
      {128 + 2 * 29 + 28, 1, 28, bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " chunk " << c.chunk);
    EXPECT_EQ(PlainSizeFromLength(c.length, c.chunk, c.overhead), c.plain);
    // Only valid lengths can be checked for the inverse, since an invalid length has no plain size
    // to map back.
    if (c.plain) {
      EXPECT_EQ(ExactFileLength(*c.plain, c.chunk, c.overhead), c.length);
    }
  }
}

// Leaves no temporary file beside `path`.
void ExpectNoTemp(const std::u16string& path) {
  // FileLength returns UINT64_MAX for a path that does not exist, so this asserts that no
  // temporary file was left behind.
  EXPECT_EQ(test::FileLength(path + u".tmp"), UINT64_MAX);
}

TEST(VaultFileFormat, EncryptDecryptRoundTrip) {
  TempDir dir;
  const auto plain = dir.Child(u"plain"), cipher = dir.Child(u"cipher"), back = dir.Child(u"back");
  // The sizes cover an empty file, a single byte, exactly one chunk, one byte into a second slot,
  // and a half-full third slot.
  for (uint64_t size : {uint64_t{0}, uint64_t{1}, kC, kC + 1, 5 * kC / 2}) {
    SCOPED_TRACE(size);
    const std::string data = test::PatternBytes(size, size);
    ASSERT_TRUE(test::WriteFileBytes(plain, data));
    std::string err;
    ASSERT_TRUE(EncryptVaultFile(plain, cipher, kMasterKey, err)) << err;
    EXPECT_EQ(test::FileLength(cipher), ExactFileLength(size, kVaultChunkSize, 28));
    uint64_t probed = 99;
    EXPECT_TRUE(ProbePlainSize(cipher, probed));
    EXPECT_EQ(probed, size);
    ASSERT_TRUE(DecryptVaultFile(cipher, back, kMasterKey, err)) << err;
    EXPECT_TRUE(test::SameBytes(test::ReadFileBytes(back), data));
    ExpectNoTemp(cipher);
    ExpectNoTemp(back);
  }
  // Exactly one chunk gives one full slot; one byte more adds a slot of 29 bytes.
  EXPECT_EQ(ExactFileLength(kC, kVaultChunkSize, 28), 128 + 1048604u);
  EXPECT_EQ(ExactFileLength(kC + 1, kVaultChunkSize, 28), 128 + 1048604u + 29);
}

// Recomputes the header MAC after a test changed covered bytes on purpose.
void ResealMac(std::string& header) {
  // The MAC is an HMAC-SHA256 under the master key over every header byte before kHdrMac. Without
  // resealing, a deliberate change would stop at the MAC check instead of the check under test.
  uint8_t mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), kMasterKey, 32, reinterpret_cast<const uint8_t*>(header.data()), kHdrMac, mac,
       &len);
  header.replace(kHdrMac, kHeaderMacSize, reinterpret_cast<const char*>(mac), kHeaderMacSize);
}

// A new file's key and wrap nonce are drawn together: the header must still parse back to that
// key, and two new files share neither key nor nonce (the two halves of one draw are not mixed).
TEST(VaultFileFormat, NewFileHeaderWrapsItsOwnFreshKey) {
  uint8_t keys[2][32];
  uint8_t headers[2][kVaultHeaderSize];
  std::string err;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(BuildNewFileHeader(kMasterKey, keys[i], static_cast<uint32_t>(kC), headers[i], err)) << err;
    ParsedHeader parsed;
    ASSERT_TRUE(ParseHeader(headers[i], kMasterKey, parsed, err)) << err;
    EXPECT_EQ(parsed.version, kVaultVersion);
    EXPECT_EQ(parsed.chunkSize, kC);
    EXPECT_EQ(0, std::memcmp(parsed.fileKey, keys[i], 32));
    // The nonce must not repeat the key's leading bytes. This shows that the key and the nonce
    // come from separate parts of one random draw.
    EXPECT_NE(0, std::memcmp(headers[i] + kHdrWrapNonce, keys[i], kGcmNonceSize));
  }
  EXPECT_NE(0, std::memcmp(keys[0], keys[1], 32));
  EXPECT_NE(0, std::memcmp(headers[0] + kHdrWrapNonce, headers[1] + kHdrWrapNonce, kGcmNonceSize));
}

TEST(VaultFileFormat, HeaderChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> corrupt;
    const uint8_t* key;
    std::string message;
  };
  // Writes v as a little-endian 32-bit field, the byte order the chunk-size cases need.
  auto setLe32 = [](std::string& h, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (8 * i));
  };
  const std::string macFailure = "头部 MAC 校验失败（主密钥不匹配或文件遭篡改）";
  // Each case corrupts the header so that exactly one check fails first, and expects that check's
  // message.
  const Case cases[] = {
      {"magic", [](std::string& h) { h[0] = 'X'; }, kMasterKey,
       "魔数不匹配（非 Tessarine 密文文件）"},
      {"version", [](std::string& h) { h[kHdrVersion] = 3; }, kMasterKey, "不支持的格式版本: 3"},
      {"version before algorithm",
       [](std::string& h) {
         // Both fields are broken, but the version error wins. The high byte of the 16-bit version
         // becomes 1, so the field reads 256 + 2 = 258.
         h[kHdrVersion + 1] = 1;
         h[kHdrAlgorithm] = 2;
       },
       kMasterKey, "不支持的格式版本: 258"},
      {"algorithm", [](std::string& h) { h[kHdrAlgorithm] = 2; }, kMasterKey,
       "不支持的算法标识: 2"},
      {"chunk size 0", [&](std::string& h) { setLe32(h, kHdrChunkSize, 0); }, kMasterKey,
       "非法块大小"},
      {"chunk size 16 MiB + 1", [&](std::string& h) { setLe32(h, kHdrChunkSize, 16777217); },
       kMasterKey, "非法块大小"},
      {"reserved", [](std::string& h) { h[127] = 1; }, kMasterKey,
       "头部保留区非零（文件损坏或遭篡改）"},
      {"v2 base nonce", [](std::string& h) { h[75] = 1; }, kMasterKey,
       "v2 头部 [71,83) 应为全零（文件损坏或遭篡改）"},
      {"mac", [](std::string& h) { h[kHdrMac + 15] ^= 1; }, kMasterKey, macFailure},
      {"wrapped key", [](std::string& h) { h[kHdrWrappedKey] ^= 1; }, kMasterKey, macFailure},
      {"another vault's key", [](std::string&) {}, kOtherMasterKey, macFailure},
      {"wrapped key under a valid mac",
       [](std::string& h) {
         // Flipping the wrap tag and then resealing gets past the MAC check, so only unwrapping
         // the file key can fail. This shows the MAC is checked before the unwrap.
         h[kHdrWrapTag] ^= 1;
         ResealMac(h);
       },
       kMasterKey, "FileKey 解包失败"},
  };
  TempDir dir;
  const auto plain = dir.Child(u"plain"), cipher = dir.Child(u"cipher"), out = dir.Child(u"out");
  ASSERT_TRUE(test::WriteFileBytes(plain, "some plain text"));
  std::string err;
  ASSERT_TRUE(EncryptVaultFile(plain, cipher, kMasterKey, err)) << err;
  const std::string original = test::ReadFileBytes(cipher);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string header = original.substr(0, kVaultHeaderSize);
    c.corrupt(header);
    ASSERT_TRUE(test::PatchFileBytes(cipher, 0, header));
    // The target is pre-filled so that each failed decrypt can be shown to leave an existing file
    // untouched.
    ASSERT_TRUE(test::WriteFileBytes(out, "keep"));
    // The key is viewed as a 32-byte array reference because DecryptVaultFile and Open are called
    // with array keys elsewhere in this file.
    const auto& key = *reinterpret_cast<const uint8_t(*)[32]>(c.key);

    err.clear();
    EXPECT_FALSE(DecryptVaultFile(cipher, out, key, err));
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(test::ReadFileBytes(out), "keep");
    ExpectNoTemp(out);

    VaultRandomAccessFile file;
    err.clear();
    // Open must refuse with the same message and stay closed.
    EXPECT_FALSE(file.Open(cipher, key, false, err));
    EXPECT_EQ(err, c.message);
    EXPECT_FALSE(file.IsOpen());
  }
}

TEST(VaultFileFormat, LengthsThatEndInATornSlotAreRefused) {
  TempDir dir;
  const auto plain = dir.Child(u"plain"), cipher = dir.Child(u"cipher"), out = dir.Child(u"out");
  for (uint64_t size : {uint64_t{0}, kC}) {
    // One extra byte tears a new slot. Twenty-eight extra bytes form a slot of pure overhead,
    // which the length rule also refuses.
    for (uint64_t extra : {uint64_t{1}, uint64_t{28}}) {
      SCOPED_TRACE(testing::Message() << size << " + " << extra);
      ASSERT_TRUE(test::WriteFileBytes(plain, test::PatternBytes(size, 3)));
      std::string err;
      ASSERT_TRUE(EncryptVaultFile(plain, cipher, kMasterKey, err)) << err;
      ASSERT_TRUE(test::AppendFileBytes(cipher, std::string(extra, '\0')));
      uint64_t probed = 0;
      EXPECT_FALSE(ProbePlainSize(cipher, probed));
      EXPECT_FALSE(DecryptVaultFile(cipher, out, kMasterKey, err));
      EXPECT_EQ(err, "密文长度与头部不一致（损坏）");
      VaultRandomAccessFile file;
      EXPECT_FALSE(file.Open(cipher, kMasterKey, false, err));
      EXPECT_EQ(err, "密文长度与头部不一致（损坏）");
      ExpectNoTemp(out);
    }
  }
}

TEST(VaultFileFormat, ChunkAuthenticationNamesTheChunk) {
  TempDir dir;
  const auto cipher = dir.Child(u"cipher"), out = dir.Child(u"out");
  struct Case {
    uint16_t version;
    uint32_t chunk;
    uint64_t overhead;
    size_t size;
  };
  // The version 1 case uses chunks of 1000 bytes over 3500 bytes, so chunk 2 is a full chunk. The
  // version 2 case has two and a half chunks, so chunk 2 is the half-full tail.
  const Case cases[] = {{1, 1000, kV1SlotOverhead, 3500},
                        {2, kVaultChunkSize, kV2SlotOverhead, 5 * kC / 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string data = test::PatternBytes(c.size, c.version);
    std::string err;
    if (c.version == 1) {
      ASSERT_TRUE(test::WriteV1VaultFile(cipher, kMasterKey, data, c.chunk));
    } else {
      ASSERT_TRUE(test::WriteFileBytes(out, data));
      ASSERT_TRUE(EncryptVaultFile(out, cipher, kMasterKey, err)) << err;
    }
    ASSERT_TRUE(DecryptVaultFile(cipher, out, kMasterKey, err)) << err;
    EXPECT_TRUE(test::SameBytes(test::ReadFileBytes(out), data));

    // The target byte is the overhead's width past the start of slot 2. One bit of it is flipped,
    // and decryption must then report chunk 2 by its index.
    const uint64_t at = SlotOffset(2, c.chunk, c.overhead) + c.overhead;
    const std::string byte = test::ReadFileBytes(cipher).substr(at, 1);
    ASSERT_TRUE(
        test::PatchFileBytes(cipher, at, std::string(1, static_cast<char>(byte[0] ^ 0x40))));
    EXPECT_FALSE(DecryptVaultFile(cipher, out, kMasterKey, err));
    EXPECT_EQ(err, "块 2 认证失败（数据遭篡改或损坏）");
    EXPECT_EQ(test::ReadFileBytes(out), data);  // the earlier result stays
    ExpectNoTemp(out);
  }
}

TEST(VaultFileFormat, ProbeReadsLayoutFieldsOnly) {
  TempDir dir;
  const auto plain = dir.Child(u"plain"), cipher = dir.Child(u"cipher");
  ASSERT_TRUE(test::WriteFileBytes(plain, "0123456789"));
  std::string err;
  ASSERT_TRUE(EncryptVaultFile(plain, cipher, kMasterKey, err)) << err;
  // A 32 MiB chunk size or algorithm 7 is refused by the parser, not by the probe.
  const std::string thirtyTwoMiB("\x00\x00\x00\x02", 4);
  // With 10 bytes of plaintext, a single tail slot gives the same plain size under either chunk
  // size. The probe therefore still succeeds where the parser refuses the header.
  for (auto patch : {std::pair<uint64_t, std::string>{kHdrChunkSize, thirtyTwoMiB},
                     std::pair<uint64_t, std::string>{kHdrAlgorithm, "\x07"}}) {
    const std::string before = test::ReadFileBytes(cipher);
    ASSERT_TRUE(test::PatchFileBytes(cipher, patch.first, patch.second));
    uint64_t probed = 0;
    EXPECT_TRUE(ProbePlainSize(cipher, probed));
    EXPECT_EQ(probed, 10u);
    EXPECT_FALSE(DecryptVaultFile(cipher, plain, kMasterKey, err));
    // The untouched ciphertext is restored so that the second patch is tested alone.
    ASSERT_TRUE(test::WriteFileBytes(cipher, before));
  }
  uint64_t probed = 0;
  ASSERT_TRUE(test::WriteFileBytes(plain, std::string(200, 'x')));
  // A file that is not a vault, a missing path and a directory must all make the probe fail.
  EXPECT_FALSE(ProbePlainSize(plain, probed));
  EXPECT_FALSE(ProbePlainSize(dir.Child(u"missing"), probed));
  EXPECT_FALSE(ProbePlainSize(dir.Path(), probed));
}

TEST(VaultFileFormat, FailedRunsLeaveTheTargetAlone) {
  TempDir dir;
  const auto plain = dir.Child(u"plain"), cipher = dir.Child(u"cipher");
  ASSERT_TRUE(test::WriteFileBytes(plain, test::PatternBytes(2 * kC + 5, 4)));
  struct Case {
    int failingWrite;
    const char* message;
  };
  // With 2 * kC + 5 bytes there are three chunks. Arming the write fault at 1 yields the header
  // message, and arming it at 3 yields the chunk message.
  for (const Case c : {Case{1, "写文件头失败"}, Case{3, "写密文块失败"}}) {
    SCOPED_TRACE(c.message);
    test::ScopedFileFaults faults;
    ASSERT_TRUE(test::WriteFileBytes(cipher, "keep"));
    faults->write.Arm(c.failingWrite);
    std::string err;
    EXPECT_FALSE(EncryptVaultFile(plain, cipher, kMasterKey, err));
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(test::ReadFileBytes(cipher), "keep");
    ExpectNoTemp(cipher);
  }

  std::string err;
  EXPECT_FALSE(EncryptVaultFile(dir.Child(u"missing"), cipher, kMasterKey, err));
  // Both directions report a missing source with the same platform error text, built by
  // sys::WinErrorText.
  EXPECT_EQ(err, "打开明文文件失败: " + sys::WinErrorText(2));
  EXPECT_FALSE(DecryptVaultFile(dir.Child(u"missing"), cipher, kMasterKey, err));
  EXPECT_EQ(err, "打开密文文件失败: " + sys::WinErrorText(2));

  // A folder in the target's place makes the final move fail.
  const auto folder = dir.Child(u"folder");
  ASSERT_TRUE(test::WriteFileBytes(plain, "x"));
  ASSERT_TRUE(EncryptVaultFile(plain, cipher, kMasterKey, err)) << err;
  ASSERT_TRUE(EncryptVaultFile(plain, folder, kMasterKey, err)) << err;
  ASSERT_TRUE(sys::RemoveFile(folder));
  // A non-empty directory now occupies the target path, so the final replace fails after the work
  // has been done. The check uses rfind at position 0, which tests the message prefix.
  ASSERT_TRUE(test::MakeFolder(folder));
  ASSERT_TRUE(test::WriteFileBytes(sys::JoinPath(folder, u"f"), "x"));
  EXPECT_FALSE(EncryptVaultFile(plain, folder, kMasterKey, err));
  EXPECT_EQ(err.rfind("替换目标文件失败: ", 0), 0u) << err;
  ExpectNoTemp(folder);
  EXPECT_FALSE(DecryptVaultFile(cipher, folder, kMasterKey, err));
  EXPECT_EQ(err.rfind("替换目标文件失败: ", 0), 0u) << err;
  ExpectNoTemp(folder);

  test::ScopedFileFaults faults;
  // A write fault during decryption must leave no output file at all, not even an empty one.
  faults->write.Arm(1);
  const auto out = dir.Child(u"out");
  EXPECT_FALSE(DecryptVaultFile(cipher, out, kMasterKey, err));
  EXPECT_EQ(err, "写明文失败");
  EXPECT_EQ(test::FileLength(out), UINT64_MAX);
  ExpectNoTemp(out);
}

TEST(VaultFileFormat, ShortReadsOfTheSourceStillGiveAWholeFile) {
  TempDir dir;
  const auto plain = dir.Child(u"plain"), cipher = dir.Child(u"cipher"), back = dir.Child(u"back");
  const std::string data = test::PatternBytes(5 * kC / 2, 5);
  ASSERT_TRUE(test::WriteFileBytes(plain, data));
  {
    test::ScopedFileFaults faults;
    // Each read is capped at 4093 bytes, so the encrypter must keep reading to fill a chunk. The
    // resulting length must still match the full plain size.
    faults->readPieceLimit = 4093;
    std::string err;
    ASSERT_TRUE(EncryptVaultFile(plain, cipher, kMasterKey, err)) << err;
  }
  EXPECT_EQ(test::FileLength(cipher), ExactFileLength(data.size(), kVaultChunkSize, 28));
  std::string err;
  ASSERT_TRUE(DecryptVaultFile(cipher, back, kMasterKey, err)) << err;
  EXPECT_TRUE(test::SameBytes(test::ReadFileBytes(back), data));
}

TEST(VaultFileFormat, HolesDecryptToZeros) {
  TempDir dir;
  const auto cipher = dir.Child(u"cipher"), back = dir.Child(u"back");
  const std::string tail = test::PatternBytes(100, 6);
  {
    VaultRandomAccessFile file;
    std::string err;
    ASSERT_TRUE(file.Open(cipher, kMasterKey, true, err)) << err;
    const std::string zeros(kC, '\0');
    ASSERT_TRUE(file.WriteAt(0, zeros.data(), zeros.size(), err)) << err;
    ASSERT_TRUE(file.WriteAt(kC, tail.data(), tail.size(), err)) << err;
    ASSERT_TRUE(file.Flush(err)) << err;
  }
  // A chunk written as all zeros is stored as an all-zero slot, a hole, rather than as ciphertext.
  // Decryption must turn it back into zeros.
  EXPECT_TRUE(
      test::SameBytes(test::ReadFileBytes(cipher).substr(128, kSlot), std::string(kSlot, '\0')));
  std::string err;
  ASSERT_TRUE(DecryptVaultFile(cipher, back, kMasterKey, err)) << err;
  EXPECT_TRUE(test::SameBytes(test::ReadFileBytes(back), std::string(kC, '\0') + tail));
}

}  // namespace
}  // namespace tsn
