// Random reads, writes, resizes, flushes and reopens of one vault file, checked against a plain
// byte vector. Files grow to about 40 MiB, so a cache of 16 chunks evicts all the time.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/file/FileCrypto.h"
#include "core/format/VaultFileFormat.h"
#include "tests/support/ScopedChunkCacheBudget.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"
#include "tests/support/TestScale.h"

namespace tsn {
namespace {

// Upper bound on the model file's plain size. Write ends and SetSize targets are clamped to it so
// a run stays near 40 MiB even when offsets land past the end.
constexpr uint64_t kMaxSize = 40ull << 20;
using test::kC;

// Draws every random choice from one seeded generator, so a failing seed and the step number from
// SCOPED_TRACE replay the same sequence of operations.
class Model {
 public:
  explicit Model(uint64_t seed) : rng_(seed) {}

  // Returns 0 for n == 0 instead of taking a modulus by zero. Offset relies on this when the model
  // is still empty.
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }

  // A length that is mostly small, sometimes chunk-sized, now and then several chunks, and
  // rarely more than the cache holds.
  uint64_t Length() {
    // One length in 25 spans 16 to 20 chunks, which is more than the 16-chunk cache budget set in
    // the test. Such a write or read has to evict chunks it touched itself.
    if (Below(25) == 0) return 16 * kC + Below(4 * kC);
    switch (Below(10)) {
      case 0: case 1: case 2: case 3: return 1 + Below(5000);
      case 4: case 5: return kC - 64 + Below(128);
      case 6: case 7: return Below(3 * kC);
      default: return Below(7 * kC);
    }
  }

  // An offset near the end, near a chunk boundary, or anywhere up to a little past the end.
  uint64_t Offset(uint64_t size) {
    switch (Below(4)) {
      // The min keeps the result from wrapping. For example, with size 30 and a draw of 70, the
      // offset is 30 - 30 = 0.
      case 0: return size - std::min<uint64_t>(size, Below(100));
      case 1: {
        // Picks a chunk multiple from 0 up to one chunk past the last started chunk. For example,
        // a size of 3 * kC gives Below(5), so the boundary is at most 4 * kC.
        const uint64_t boundary = Below(size / kC + 2) * kC;
        return boundary >= 50 && Below(2) == 0 ? boundary - 50 : boundary;
      }
      // Offsets up to two chunks past the end let writes leave gaps and let reads start beyond the
      // end of the file.
      default: return Below(size + 2 * kC);
    }
  }

  std::string Data(uint64_t length) {
    if (Below(5) == 0) return std::string(length, '\0');  // becomes holes
    return test::PatternBytes(length, rng_());
  }

 private:
  std::mt19937_64 rng_;
};

// Checks a closed or flushed file on disk: its length must be the exact length for the model's
// size, and ProbePlainSize must read that size back from the backing file alone.
void CheckBacking(const std::u16string& path, uint64_t plainSize) {
  EXPECT_EQ(test::FileLength(path), ExactFileLength(plainSize, kVaultChunkSize, 28));
  uint64_t probed = UINT64_MAX;
  EXPECT_TRUE(ProbePlainSize(path, probed));
  EXPECT_EQ(probed, plainSize);
}

class VaultFileModel : public testing::TestWithParam<uint64_t> {};

TEST_P(VaultFileModel, AgreesWithAByteVector) {
  // A budget of 16 chunks is small next to the 40 MiB maximum size, so eviction and write-back
  // happen during most steps.
  test::ScopedChunkCacheBudget budget(16 * kC);
  test::TempDir dir;
  const auto path = dir.Child(u"model");
  Model rnd(GetParam());
  std::vector<uint8_t> model;
  VaultRandomAccessFile file;
  std::string err;
  ASSERT_TRUE(file.Open(path, test::kMasterKey, true, err)) << err;

  for (int step = 0; step < test::HeavyRounds(250); ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const uint64_t op = rnd.Below(100);
    if (op < 40) {
      // Offsets are clamped to kMaxSize - 1 so that kMaxSize - offset cannot underflow. A zero
      // length then still yields a valid write.
      const uint64_t offset = std::min(rnd.Offset(model.size()), kMaxSize - 1);
      const uint64_t length = std::min(rnd.Length(), kMaxSize - offset);
      const std::string data = rnd.Data(length);
      ASSERT_TRUE(file.WriteAt(offset, data.data(), length, err)) << err;
      // The model grows zero-filled, because any gap that a write opens past the end must read
      // back as zeros.
      if (model.size() < offset + length) model.resize(offset + length, 0);
      std::memcpy(model.data() + offset, data.data(), length);
    } else if (op < 70) {
      const uint64_t offset = rnd.Offset(model.size());
      const uint64_t length = rnd.Length();
      std::vector<uint8_t> got(length);
      uint64_t count = 0;
      ASSERT_TRUE(file.ReadAt(offset, got.data(), length, count, err)) << err;
      // A read past the end returns 0 bytes. Otherwise it is cut at the end of the file, so the
      // expected count is min(length, size - offset).
      const uint64_t expect =
          offset >= model.size() ? 0 : std::min<uint64_t>(length, model.size() - offset);
      ASSERT_EQ(count, expect);
      ASSERT_TRUE(count == 0 || std::memcmp(got.data(), model.data() + offset, count) == 0);
    } else if (op < 80) {
      // Half the time the new size is any value under the maximum. Otherwise it is an Offset-style
      // size near the end or near a chunk boundary, so both shrinking and growing occur.
      const uint64_t size = rnd.Below(2) ? rnd.Below(kMaxSize) : rnd.Offset(model.size());
      ASSERT_TRUE(file.SetSize(std::min(size, kMaxSize), err)) << err;
      model.resize(std::min(size, kMaxSize), 0);
    } else if (op < 92) {
      ASSERT_TRUE(file.Flush(err)) << err;
      CheckBacking(path, model.size());
    } else {
      // The backing file is checked while closed, then reopened without the flag passed on the
      // first Open. Later steps therefore run on a file parsed back from disk.
      file.Close();
      CheckBacking(path, model.size());
      ASSERT_TRUE(file.Open(path, test::kMasterKey, false, err)) << err;
    }
    // The plain size must match the model after every kind of step, including flushes and reopens.
    ASSERT_EQ(file.PlainSize(), model.size());
  }

  // A final full read compares every byte, including regions that no step happened to read.
  std::vector<uint8_t> all(model.size());
  uint64_t count = 0;
  ASSERT_TRUE(file.ReadAt(0, all.data(), all.size(), count, err)) << err;
  EXPECT_EQ(count, model.size());
  EXPECT_TRUE(all == model);
  file.Close();
  CheckBacking(path, model.size());
}

INSTANTIATE_TEST_SUITE_P(Seeds, VaultFileModel, testing::Values(1, 2, 3, 4));

}  // namespace
}  // namespace tsn
