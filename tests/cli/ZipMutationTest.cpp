#include <gtest/gtest.h>

#include <random>

#include "cli/ZipExtract.h"
#include "cli/ZipPath.h"
#include "tests/support/ZipWriter.h"

namespace tsn {
namespace {

using test::ZipItem;

// Damages `bytes` in one of several ways a broken or hostile archive would.
void Mutate(std::string& bytes, std::mt19937& rng) {
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  static const uint32_t kInteresting[] = {0, 1, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF,
                                          0xFFFFFFFF, 0x20000000, 0x20000001};
  switch (pick(6)) {
    case 0:
      bytes[pick(bytes.size())] ^= static_cast<char>(1u << pick(8));
      break;
    case 1:
      bytes[pick(bytes.size())] = static_cast<char>(kInteresting[pick(5)]);
      break;
    case 2: {
      if (bytes.size() < 4) break;
      const uint32_t v = pick(3) == 0 ? static_cast<uint32_t>(pick(bytes.size() + 64))
                                      : kInteresting[pick(std::size(kInteresting))];
      const size_t at = pick(bytes.size() - 3);
      if (pick(2) == 0) {
        test::Put16(bytes, at, static_cast<uint16_t>(v));
      } else {
        test::Put32(bytes, at, v);
      }
      break;
    }
    case 3:
      bytes.resize(pick(bytes.size()) + 1);
      break;
    case 4:
      bytes.insert(pick(bytes.size()), std::string(pick(40) + 1, static_cast<char>(pick(256))));
      break;
    default: {
      const size_t from = pick(bytes.size());
      const size_t length = std::min(bytes.size() - from, pick(64) + 1);
      bytes.insert(pick(bytes.size()), bytes.substr(from, length));
      break;
    }
  }
}

// A fixed-seed stand-in for the fuzzer that runs with every test build (and under the
// sanitizers in the ASan preset): whatever the damage, loading never reads outside the archive,
// accepted entries obey the reader's rules, and extraction either fails with a message or
// yields exactly the declared size.
TEST(ZipMutation, DamagedArchivesNeverBreakTheReader) {
  const std::vector<std::string> seeds = {
      test::BuildZip({{"a.txt", "alpha", 0}}).bytes,
      test::BuildZip({{"d/", "", 0}, {"d/x.bin", std::string(3000, 'x') + "end"}, {"e", ""}},
                     "comment")
          .bytes,
      test::BuildZip({{"one", "1"}, {"two", "22", 0}, {"three\\3", std::string(500, '3')}}).bytes,
  };
  std::mt19937 rng(20240607);
  int accepted = 0;
  int extracted = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string bytes = seeds[static_cast<size_t>(round) % seeds.size()];
    const int damage = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < damage && !bytes.empty(); ++i) Mutate(bytes, rng);

    ZipArchive archive;
    std::string err;
    if (!archive.Load(std::vector<uint8_t>(bytes.begin(), bytes.end()), err)) {
      ASSERT_FALSE(err.empty());
      continue;
    }
    ++accepted;
    ASSERT_LE(archive.entries.size(), kZipMaxEntries);
    for (const ZipEntryInfo& entry : archive.entries) {
      ASSERT_LE(entry.dataOffset + entry.compressedSize, bytes.size());
      ASSERT_LE(entry.uncompressedSize, kZipMaxArchiveSize);
      ASSERT_TRUE(entry.method == 0 || entry.method == 8);
      if (!entry.IsDirectory()) {
        ASSERT_FALSE(SafeRelPath(entry.name, true).empty()) << entry.name;
      }
      if (entry.uncompressedSize > (1u << 20)) continue;
      std::vector<uint8_t> out;
      if (archive.ExtractToMemory(entry, out, err)) {
        ++extracted;
        ASSERT_EQ(out.size(), entry.uncompressedSize);
      } else {
        ASSERT_FALSE(err.empty());
      }
    }
  }
  // The damage must leave enough archives readable for the extraction paths to be exercised.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(extracted, 1000);
}

}  // namespace
}  // namespace tsn
