// Holes of a vault file take no disk space where the volume supports sparse files, and space
// reserved ahead of a sequential writer does not outlive the write-back.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/file/FileCrypto.h"
#include "core/format/VaultFileFormat.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn {
namespace {

uint64_t AllocatedBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : UINT64_MAX;
}

TEST(VaultHoleBlocks, HolesAllocateNothing) {
  test::TempDir dir;
  const auto path = dir.Child(u"sparse");
  const std::string native = dir.Native() + "/sparse";
  VaultRandomAccessFile f;
  std::string err;
  ASSERT_TRUE(f.Open(path, test::kMasterKey, true, err)) << err;
  ASSERT_TRUE(f.WriteAt(5 * kVaultChunkSize, "0123456789", 10, err)) << err;
  ASSERT_TRUE(f.Flush(err)) << err;
  EXPECT_EQ(test::FileLength(path), 128 + 5 * 1048604u + 38);
  EXPECT_LE(AllocatedBytes(native), 64u * 1024);

  // A whole chunk of data overwritten with zeros gives its blocks back.
  const std::string data = test::PatternBytes(kVaultChunkSize, 1);
  ASSERT_TRUE(f.WriteAt(0, data.data(), data.size(), err)) << err;
  ASSERT_TRUE(f.Flush(err)) << err;
  EXPECT_GE(AllocatedBytes(native), uint64_t{kVaultChunkSize});
  const std::string zeros(kVaultChunkSize, '\0');
  ASSERT_TRUE(f.WriteAt(0, zeros.data(), zeros.size(), err)) << err;
  ASSERT_TRUE(f.Flush(err)) << err;
  EXPECT_LE(AllocatedBytes(native), 64u * 1024);

  // Growing by 8 GiB seals only the old tail chunk, now a whole chunk with data in it.
  ASSERT_TRUE(f.SetSize(uint64_t{8} << 30, err)) << err;
  ASSERT_TRUE(f.Flush(err)) << err;
  EXPECT_EQ(test::FileLength(path), ExactFileLength(uint64_t{8} << 30, kVaultChunkSize, 28));
  EXPECT_LE(AllocatedBytes(native), kVaultChunkSize + 64u * 1024);
}

// A file written in order reserves the space of the chunks to come ahead of them; what lies past
// the file's end when the file is written back goes again, after a flush as after a cut, and a
// file written in order reads back whole.
TEST(VaultHoleBlocks, SpaceReservedAheadIsGivenBackAtTheWriteBack) {
  test::TempDir dir;
  const auto path = dir.Child(u"appended");
  const std::string native = dir.Native() + "/appended";
  const std::string data = test::PatternBytes(6 * kVaultChunkSize + 1000, 3);
  const size_t piece = 256 * 1024;
  VaultRandomAccessFile f;
  std::string err;
  ASSERT_TRUE(f.Open(path, test::kMasterKey, true, err)) << err;
  for (size_t at = 0; at < data.size(); at += piece) {
    ASSERT_TRUE(f.WriteAt(at, data.data() + at, std::min(piece, data.size() - at), err)) << err;
  }
  ASSERT_TRUE(f.Flush(err)) << err;
  const uint64_t length = ExactFileLength(data.size(), kVaultChunkSize, 28);
  EXPECT_EQ(test::FileLength(path), length);
  EXPECT_LE(AllocatedBytes(native), length + 64u * 1024) << "nothing stays reserved past the end";

  // Appending again reserves ahead again; a cut gives it back as well.
  ASSERT_TRUE(f.WriteAt(data.size(), data.data(), 2 * kVaultChunkSize, err)) << err;
  ASSERT_TRUE(f.WriteAt(data.size() + 2 * kVaultChunkSize, data.data(), kVaultChunkSize, err)) << err;
  ASSERT_TRUE(f.SetSize(3 * kVaultChunkSize, err)) << err;
  ASSERT_TRUE(f.Flush(err)) << err;
  EXPECT_LE(AllocatedBytes(native), ExactFileLength(3 * kVaultChunkSize, kVaultChunkSize, 28) + 64u * 1024);

  uint64_t got = 0;
  std::string back(3 * kVaultChunkSize, '\0');
  ASSERT_TRUE(f.ReadAt(0, back.data(), back.size(), got, err)) << err;
  EXPECT_EQ(got, back.size());
  EXPECT_TRUE(back == data.substr(0, back.size()));
}

}  // namespace
}  // namespace tsn
