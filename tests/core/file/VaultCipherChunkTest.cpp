// Chunks read at random places, kept as their ciphertext and decrypted by the range each read
// asks for: reads of every shape, the writes, cuts and growths that turn them into plaintext,
// evictions under a small budget, damaged and legacy chunks.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "tests/support/V1VaultWriter.h"
#include "tests/support/VaultFileModel.h"

namespace tsn {
namespace {

using test::kMasterKey;

// Six and a bit chunks of pattern, chunk 2 a hole, stored and opened again with nothing cached.
class VaultCipherChunkTest : public test::VaultFileModelTest {
 protected:
  void SetUp() override {
    std::string contents = test::PatternBytes(6 * kC + 1000, 3);
    contents.replace(2 * kC, kC, std::string(kC, '\0'));
    Store(std::move(contents));
  }
};

// Small reads scattered about (each the first of its chunk, so it is kept as its ciphertext),
// then reads of every alignment and size out of the chunks so kept.
TEST_F(VaultCipherChunkTest, ReadsOfAnyRangeGiveThePlaintext) {
  for (uint64_t at : {4 * kC + 777, 1 * kC + 5, 5 * kC + 16, 2 * kC + 40, 0 * kC + 4095,
                      3 * kC + kC - 100}) {
    EXPECT_TRUE(ReadsBack(at, 4096)) << at;
  }
  struct Range {
    uint64_t offset, length;
  } const ranges[] = {
      {kC + 1, 1},           {kC + 15, 2},        {kC + 16, 16},       {4 * kC + 3, 70000},
      {kC - 10, 20},         {5 * kC - 5, 300000}, {3 * kC, kC},       {2 * kC + 9, 100},
      {6 * kC - 1, 2000},    {0, 6 * kC + 1000},
  };
  for (const Range& r : ranges) EXPECT_TRUE(ReadsBack(r.offset, r.length)) << r.offset;
}

// Every change of a chunk kept as its ciphertext works on its plaintext and reaches the disk.
TEST_F(VaultCipherChunkTest, ChangesOfAChunkKeptAsCiphertextKeepItsOtherBytes) {
  for (uint64_t chunk : {1, 3, 4, 5}) ASSERT_TRUE(ReadsBack(chunk * kC + 100, 4096));
  Write(kC + 33, "thirty-three");                        // a small write into it
  Write(4 * kC + kC - 8, std::string(100000, 'x'));     // one into it and the next, also kept
  EXPECT_TRUE(ReadsBack(kC, kC));
  EXPECT_TRUE(ReadsBack(4 * kC, 2 * kC));
  Resize(3 * kC + 5000);  // cut inside chunk 3
  EXPECT_TRUE(ReadsBack(3 * kC, kC));
  Resize(3 * kC + 9000);  // and grown again: zeros after the cut
  ExpectWholeFileSurvivesReopen();
}

// Under a budget of three chunks, scattered reads and small writes over seven chunks: chunks
// kept as ciphertext are evicted, read again and changed in any order.
TEST_F(VaultCipherChunkTest, ScatteredReadsAndWritesUnderASmallBudget) {
  test::ScopedChunkCacheBudget small(3 * kC);
  Reopen();
  std::mt19937_64 random(41);
  for (int step = 0; step < 600; ++step) {
    const uint64_t at = random() % model_.size();
    if (random() % 5 == 0) {
      Write(at, std::string(1 + random() % 300, static_cast<char>('a' + step % 26)));
    } else {
      ASSERT_TRUE(ReadsBack(at, 1 + random() % 9000)) << step;
    }
  }
  ExpectWholeFileSurvivesReopen();
}

// Readers at random places while a writer puts the same bytes back at others: chunks turn
// from ciphertext into plaintext, are written back and evicted under the readers, and every
// read still gives the file's bytes.
TEST_F(VaultCipherChunkTest, ReadersAndARewriterAtTheSameTime) {
  test::ScopedChunkCacheBudget small(3 * kC);
  Reopen();
  std::atomic<bool> failed{false};
  const auto reader = [&](uint64_t seed) {
    std::mt19937_64 random(seed);
    for (int i = 0; i < 300 && !failed; ++i) {
      const uint64_t at = random() % model_.size();
      if (!ReadsBack(at, i % 8 == 0 ? 100000 : 1 + random() % 6000)) failed = true;
    }
  };
  std::vector<std::thread> threads;
  for (uint64_t seed = 1; seed <= 3; ++seed) threads.emplace_back(reader, seed);
  threads.emplace_back([&] {
    std::mt19937_64 random(99);
    for (int i = 0; i < 200 && !failed; ++i) {
      const uint64_t at = random() % model_.size();
      const std::string same = model_.substr(at, 1 + random() % 500);
      std::string err;
      if (!file_.WriteAt(at, same.data(), same.size(), err)) failed = true;
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  ExpectWholeFileSurvivesReopen();
}

// A damaged chunk fails its reads with the chunk's own error, however it is read; the others
// still read.
TEST_F(VaultCipherChunkTest, ADamagedChunkFailsItsReads) {
  file_.Close();
  const uint64_t chunk1 = SlotOffset(1, kC, kV2SlotOverhead);
  for (uint64_t damaged : {chunk1 + kGcmNonceSize + 5000, chunk1 + kV2SlotOverhead + kC - 1}) {
    SCOPED_TRACE(damaged);
    ASSERT_TRUE(test::FlipFileByte(path_, damaged));
    Reopen();
    std::string out(4096, '\0'), err;
    uint64_t got = 0;
    EXPECT_FALSE(file_.ReadAt(kC + 100, out.data(), out.size(), got, err));
    EXPECT_EQ(err, "块 1 认证失败（数据遭篡改或损坏）");
    EXPECT_TRUE(ReadsBack(3 * kC + 100, 4096));
    file_.Close();
    ASSERT_TRUE(test::FlipFileByte(path_, damaged));
  }
}

TEST_F(VaultCipherChunkTest, LegacyChunksAreKeptAsCiphertextToo) {
  file_.Close();
  model_ = test::PatternBytes(5 * kC / 2, 8);
  ASSERT_TRUE(test::WriteV1VaultFile(path_, kMasterKey, model_));
  Reopen();
  for (uint64_t at : {kC + 17, 2 * kC + 3, uint64_t{5}}) EXPECT_TRUE(ReadsBack(at, 5000)) << at;
  EXPECT_TRUE(ReadsBack(0, model_.size()));
}

}  // namespace
}  // namespace tsn
