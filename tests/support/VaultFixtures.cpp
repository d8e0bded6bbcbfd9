/*
 * Shared helpers for the vault tests: fixed master keys, reading through an open vault file,
 * making test data, comparing bytes, and reading or damaging raw files on disk. The raw-file
 * helpers open with every sharing mode, so they work beside a vault file the code under test holds
 * open.
 */
#include "tests/support/VaultFixtures.h"

#include <filesystem>

#include "core/file/FileCrypto.h"
#include "platform/File.h"
#include "platform/Utf.h"

namespace tsn::test {

const uint8_t kMasterKey[32] = {0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78,
                                0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0,
                                0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
const uint8_t kOtherMasterKey[32] = {0x42};

std::string ReadVaultBytes(VaultRandomAccessFile& file, uint64_t offset, uint64_t length) {
  // The filler 0xEE makes bytes the read never wrote stand out, and the resize then cuts the
  // result to what was read. A failed read only records a nonfatal expectation.
  std::string out(length, '\xEE');
  uint64_t got = 0;
  std::string err;
  EXPECT_TRUE(file.ReadAt(offset, out.data(), length, got, err)) << err;
  out.resize(got);
  return out;
}

std::string PatternBytes(size_t length, uint64_t seed) {
  std::string out(length, '\0');
  // Multiplying the seed and adding one keeps the state from starting at zero for seed 0; a zero
  // state would stay zero under xorshift.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < length; ++i) {
    if (i % 8 == 0) {  // xorshift64
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
    }
    // Every 8 output bytes are the 8 bytes of one state. Setting the low bit makes every byte odd
    // and never zero, so pattern data never forms chunks of zeros, which a store turns into holes.
    out[i] = static_cast<char>((x >> (8 * (i % 8))) | 1);
  }
  return out;
}

testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return testing::AssertionFailure() << "lengths " << actual.size() << " and " << expected.size()
                                     << ", first difference at byte " << at;
}

std::string ReadFileBytes(const std::u16string& path) {
  // Shares the file with every other opener: on Windows a vault file the code under test holds
  // open for writing must stay readable here.
  auto file = sys::File::Open(path, sys::kAccessRead, sys::kShareAll,
                              sys::Disposition::kOpenExisting);
  const auto size = file ? file->Size() : std::nullopt;
  // A file that cannot be opened or sized gives "<missing>". A short read keeps only the bytes
  // read.
  if (!size) return "<missing>";
  std::string bytes(static_cast<size_t>(*size), '\0');
  size_t done = 0;
  if (!file->ReadAt(0, bytes.data(), bytes.size(), &done)) return "<unreadable>";
  bytes.resize(done);
  return bytes;
}

uint64_t FileLength(const std::u16string& path) {
  auto file = sys::File::Open(path, sys::kAccessRead, sys::kShareAll,
                              sys::Disposition::kOpenExisting);
  // UINT64_MAX marks a file that cannot be opened or sized.
  return file ? file->Size().value_or(UINT64_MAX) : UINT64_MAX;
}

bool PatchFileBytes(const std::u16string& path, uint64_t offset, const std::string& bytes) {
  auto file = sys::File::Open(path, sys::kAccessReadWrite, sys::kShareAll,
                              sys::Disposition::kOpenExisting);
  return file && file->WriteAt(offset, bytes.data(), bytes.size());
}

bool FlipFileByte(const std::u16string& path, uint64_t offset) {
  auto file = sys::File::Open(path, sys::kAccessReadWrite, sys::kShareAll,
                              sys::Disposition::kOpenExisting);
  unsigned char byte = 0;
  size_t done = 0;
  // The offset must lie inside the file: a read that returns no byte fails.
  if (!file || !file->ReadAt(offset, &byte, 1, &done) || done != 1) return false;
  // Inverts every bit, so 0x5A becomes 0xA5.
  byte = static_cast<unsigned char>(~byte);
  return file->WriteAt(offset, &byte, 1);
}

bool MakeFolder(const std::u16string& path) {
  const std::string utf8 = ToUtf8(path);
  std::error_code ec;
  // Creates only the last level, and returns false when the folder already exists or its parent is
  // missing.
  return std::filesystem::create_directory(std::u8string(utf8.begin(), utf8.end()), ec);
}

bool AppendFileBytes(const std::u16string& path, const std::string& bytes) {
  const uint64_t length = FileLength(path);
  // Writes at the length measured just before, through a second open, so a concurrent change to
  // the file in between is not seen.
  return length != UINT64_MAX && PatchFileBytes(path, length, bytes);
}

}  // namespace tsn::test
