// Reads of whole chunks that go straight from the disk into the reader's buffer, with the file's
// mutex let go, while the same chunks are rewritten and written back: a reader gets one version
// of a chunk or the other, never a failure and never a mix.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/file/FileCrypto.h"
#include "tests/support/ScopedChunkCacheBudget.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestScale.h"
#include "tests/support/VaultFixtures.h"

namespace tsn {
namespace {

using test::kC;
// More chunks than the cache holds, so that rewritten chunks are written back and leave it all
// the time, and the next whole read of one finds it only on disk.
constexpr uint64_t kWholeReadChunks = 10;

// Empty when `bytes` is one nonzero value throughout; what is wrong otherwise.
std::string NotOneVersion(const std::string& bytes) {
  if (bytes.size() != kC) return "read " + std::to_string(bytes.size()) + " bytes";
  if (bytes[0] == 0) return "zeros";
  const size_t other = bytes.find_first_not_of(bytes[0]);
  return other == std::string::npos ? "" : "two versions, the second from byte " +
                                               std::to_string(other);
}

TEST(VaultWholeChunkReadTest, ReadsRacingWriteBacksGetOneVersionOfTheChunk) {
  test::ScopedChunkCacheBudget budget(4 * kC);
  // Reads come back a page at a time, so that a whole read lasts long enough for write-backs to
  // land in the middle of it.
  test::ScopedFileFaults faults;
  faults->readPieceLimit = 4096;
  test::TempDir dir;
  VaultRandomAccessFile f;
  std::string err;
  ASSERT_TRUE(f.Open(dir.Child(u"file"), test::kMasterKey, true, err)) << err;
  for (uint64_t i = 0; i < kWholeReadChunks; ++i) {
    const std::string chunk(kC, static_cast<char>(1 + i));
    ASSERT_TRUE(f.WriteAt(i * kC, chunk.data(), kC, err)) << err;
  }
  ASSERT_TRUE(f.Flush(err)) << err;

  std::atomic<bool> done{false};
  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937_64 rng(r);
      std::string out(kC, '\0');
      while (!done && failures[r].empty()) {
        const uint64_t index = rng() % kWholeReadChunks;
        uint64_t got = 0;
        std::string readErr;
        if (!f.ReadAt(index * kC, out.data(), kC, got, readErr)) {
          failures[r] = "read of chunk " + std::to_string(index) + " failed: " + readErr;
        } else if (const std::string wrong = NotOneVersion(out.substr(0, got)); !wrong.empty()) {
          failures[r] = "chunk " + std::to_string(index) + ": " + wrong;
        }
      }
    });
  }
  // Rewrites chunks whole and in part, and flushes now and then: the write-backs land on disk
  // while the readers read the same slots.
  threads.emplace_back([&] {
    std::mt19937_64 rng(7);
    for (int i = 0; i < test::HeavyRounds(1500) && failures[3].empty(); ++i) {
      const uint64_t index = rng() % kWholeReadChunks;
      const std::string chunk(kC, static_cast<char>(rng() % 250 + 1));
      std::string writeErr;
      if (!f.WriteAt(index * kC, chunk.data(), kC, writeErr) ||
          (i % 50 == 0 && !f.Flush(writeErr))) {
        failures[3] = "write failed: " + writeErr;
      }
    }
    done = true;
  });
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace tsn
