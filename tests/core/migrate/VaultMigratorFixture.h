// A backing folder with vault files of both versions, for the tests of the migrator.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/file/FileCrypto.h"
#include "core/format/VaultFileFormat.h"
#include "core/migrate/VaultMigrator.h"
#include "platform/Path.h"
#include "tests/support/TempDir.h"
#include "tests/support/V1VaultWriter.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {

class MigratorTest : public testing::Test {
 public:
  // A path below the backing folder, one segment per argument.
  std::u16string P(std::initializer_list<std::u16string_view> segments) const {
    std::u16string path = dir_.Path();
    for (auto segment : segments) path = sys::JoinPath(path, segment);
    return path;
  }

  static void WriteV1(const std::u16string& path, const std::string& plain,
                      uint32_t chunkSize = kVaultChunkSize) {
    ASSERT_TRUE(WriteV1VaultFile(path, kMasterKey, plain, chunkSize));
  }

  static void WriteV2(const std::u16string& path, const std::string& plain,
                      const uint8_t (&key)[32] = kMasterKey) {
    VaultRandomAccessFile f;
    std::string err;
    ASSERT_TRUE(f.Open(path, key, true, err)) << err;
    ASSERT_TRUE(f.WriteAt(0, plain.data(), plain.size(), err)) << err;
    ASSERT_TRUE(f.Flush(err)) << err;
  }

  // The format version of a vault file (0 when it does not open under the vault's key).
  static int VersionOf(const std::u16string& path) {
    VaultRandomAccessFile f;
    std::string err;
    return f.Open(path, kMasterKey, false, err) ? f.Version() : 0;
  }

  // The plaintext of a vault file, or "<unreadable>".
  static std::string PlainOf(const std::u16string& path) {
    VaultRandomAccessFile f;
    std::string err;
    if (!f.Open(path, kMasterKey, false, err)) return "<unreadable>";
    std::string out(f.PlainSize(), '\0');
    uint64_t got = 0;
    if (!f.ReadAt(0, out.data(), out.size(), got, err) || got != out.size()) return "<unreadable>";
    return out;
  }

  // The file is a version-2 file with 1 MiB chunks holding `plain`.
  static void ExpectMigrated(const std::u16string& path, const std::string& plain) {
    SCOPED_TRACE(ToUtf8(path));
    EXPECT_EQ(VersionOf(path), 2);
    const std::string bytes = ReadFileBytes(path);
    ASSERT_GE(bytes.size(), kVaultHeaderSize);
    EXPECT_EQ(HeaderChunkSize(reinterpret_cast<const uint8_t*>(bytes.data())), kVaultChunkSize);
    EXPECT_TRUE(SameBytes(PlainOf(path), plain));
    EXPECT_EQ(ReadFileBytes(path + u".v2tmp"), "<missing>");
  }

 protected:
  // Runs the migration and keeps every progress record the callback saw.
  MigrateSummary Run(const uint8_t (&key)[32] = kMasterKey) {
    records_.clear();
    return MigrateVaultDir(dir_.Path(), key, [this](const MigrateProgress& p) {
      records_.push_back(p);
      return true;
    });
  }

  TempDir dir_;
  std::vector<MigrateProgress> records_;
};

// `length` bytes of pattern with the second MiB all zeros (when the length reaches it).
inline std::string PatternWithZeroMiB(size_t length, uint64_t seed) {
  std::string bytes = PatternBytes(length, seed);
  for (size_t i = kVaultChunkSize; i < length && i < 2 * size_t{kVaultChunkSize}; ++i) bytes[i] = 0;
  return bytes;
}

}  // namespace tsn::test
