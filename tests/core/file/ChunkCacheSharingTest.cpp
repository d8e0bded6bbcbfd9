// Vault files sharing the process-wide chunk cache: its budget holds over many open files, a
// chunk evicted for another file's sake keeps its data, and a failure to write it back reaches
// the file that owns it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/file/ChunkCacheLedger.h"
#include "core/file/FileCrypto.h"
#include "core/format/VaultFileFormat.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "tests/support/ScopedChunkCacheBudget.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"
#include "tests/support/TestScale.h"

namespace tsn {
namespace {

using test::kMasterKey;

using test::kC;

class ChunkCacheSharingTest : public testing::Test {
 protected:
  std::unique_ptr<VaultRandomAccessFile> OpenNew(const std::u16string& name) {
    auto f = std::make_unique<VaultRandomAccessFile>();
    std::string err;
    EXPECT_TRUE(f->Open(dir_.Child(name), kMasterKey, true, err)) << err;
    return f;
  }
  static std::u16string Name(int i) { return u"f" + ToUtf16(std::to_string(i)); }
  static void Write(VaultRandomAccessFile& f, uint64_t offset, const std::string& data) {
    std::string err;
    ASSERT_TRUE(f.WriteAt(offset, data.data(), data.size(), err)) << err;
  }
  static std::string Read(VaultRandomAccessFile& f, uint64_t offset, uint64_t length) {
    return test::ReadVaultBytes(f, offset, length);
  }

  test::TempDir dir_;
};

// Two hundred files (fifty under a sanitizer) written (here two chunks each, in small pieces that jump about) and left
// open: the cache stays within its budget throughout, and every file reads back whole before and
// after its flush.
TEST_F(ChunkCacheSharingTest, ManyOpenFilesStayWithinTheBudget) {
  test::ScopedChunkCacheBudget budget(16 * kC);
  constexpr int kFiles = test::HeavyRounds(200);
  constexpr uint64_t kSize = 2 * kC;
  constexpr uint64_t kPiece = 64 * 1024;
  std::vector<std::unique_ptr<VaultRandomAccessFile>> files;
  std::vector<std::string> contents;
  uint64_t peak = 0;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(OpenNew(Name(i)));
    contents.push_back(test::PatternBytes(kSize, i));
    // Pieces from the back to the front: no write carries on where the last one ended.
    for (uint64_t at = kSize; at > 0; at -= kPiece) {
      Write(*files.back(), at - kPiece, contents.back().substr(at - kPiece, kPiece));
      peak = std::max(peak, ChunkCacheHeldBytes());
    }
  }
  EXPECT_LE(peak, 16 * kC);
  for (int i = 0; i < kFiles; i += 7) {
    EXPECT_TRUE(test::SameBytes(Read(*files[i], 0, kSize), contents[i])) << i;
  }
  for (int i = 0; i < kFiles; ++i) {
    std::string err;
    ASSERT_TRUE(files[i]->Flush(err)) << err;
    files[i]->Close();
    std::unique_ptr<VaultRandomAccessFile> again = std::make_unique<VaultRandomAccessFile>();
    ASSERT_TRUE(again->Open(dir_.Child(Name(i)), kMasterKey, false, err)) << err;
    EXPECT_TRUE(test::SameBytes(Read(*again, 0, kSize), contents[i])) << i;
  }
  EXPECT_EQ(ChunkCacheHeldBytes(), 0u);
}

// Random access keeps as many chunks as the budget allows; a sequential writer keeps only its
// last few, so that streaming through a big file does not push the other files' chunks out.
TEST_F(ChunkCacheSharingTest, OnlySequentialAccessIsHeldToAFewChunks) {
  test::ScopedChunkCacheBudget budget(64 * kC);
  auto scattered = OpenNew(u"scattered");
  for (uint64_t i = 24; i > 0; --i) Write(*scattered, (i - 1) * kC + 100, "x");
  EXPECT_EQ(ChunkCacheHeldBytes(), 24 * kC);
  auto stream = OpenNew(u"stream");
  const std::string data = test::PatternBytes(24 * kC, 3);
  for (uint64_t at = 0; at < data.size(); at += kC / 4) Write(*stream, at, data.substr(at, kC / 4));
  EXPECT_LE(ChunkCacheHeldBytes(), (24 + VaultRandomAccessFile::kStreamChunks) * kC);
  EXPECT_TRUE(test::SameBytes(Read(*stream, 0, data.size()), data));
  EXPECT_EQ(Read(*scattered, 23 * kC + 100, 1), "x");
}

// A chunk that another file's write pushes out and that cannot be written back stays cached and
// dirty: the other file's write succeeds, and the owner's next flush reports the failure; the
// flush after that writes it.
TEST_F(ChunkCacheSharingTest, AFailedEvictionForAnotherFileIsReportedByItsOwner) {
  test::ScopedChunkCacheBudget budget(4 * kC);
  test::ScopedFileFaults faults;
  auto owner = OpenNew(u"owner");
  for (uint64_t i = 4; i > 0; --i) Write(*owner, (i - 1) * kC, "dirty");
  auto other = OpenNew(u"other");
  faults->write.Arm(1);
  Write(*other, 100, "needs room");
  EXPECT_EQ(Read(*other, 100, 10), "needs room");
  std::string err;
  EXPECT_FALSE(owner->Flush(err));
  EXPECT_EQ(err, "写入密文块失败: " + sys::WinErrorText(112));
  ASSERT_TRUE(owner->Flush(err)) << err;
  owner->Close();
  ASSERT_TRUE(owner->Open(dir_.Child(u"owner"), kMasterKey, false, err)) << err;
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(Read(*owner, i * kC, 5), "dirty") << i;
}

// Readers of one file while writers of others push its chunks out, mostly from under the
// readers' feet (their copies and loads run with the file's mutex let go): every read sees the
// bytes it should, and every writer's file holds what it wrote.
TEST_F(ChunkCacheSharingTest, EvictionsAcrossFilesWhileTheyAreInUse) {
  test::ScopedChunkCacheBudget budget(6 * kC);
  constexpr uint64_t kSize = 12 * kC;
  auto shared = OpenNew(u"shared");
  const std::string sharedBytes = test::PatternBytes(kSize, 40);
  Write(*shared, 0, sharedBytes);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937_64 rng(r);
      for (int i = 0; i < test::HeavyRounds(150) && !failed; ++i) {
        const uint64_t at = rng() % kSize;
        const uint64_t length = std::min<uint64_t>(kSize - at, 1 + rng() % (2 * kC));
        if (Read(*shared, at, length) != sharedBytes.substr(at, length)) failed = true;
      }
    });
  }
  std::vector<std::unique_ptr<VaultRandomAccessFile>> written;
  std::vector<std::string> expected(2, std::string(kSize, '\0'));
  std::vector<uint64_t> sizes(2, 0);
  for (int w = 0; w < 2; ++w) written.push_back(OpenNew(Name(w)));
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937_64 rng(100 + w);
      for (int i = 0; i < test::HeavyRounds(150); ++i) {
        const uint64_t at = rng() % kSize;
        const std::string piece =
            test::PatternBytes(std::min<uint64_t>(kSize - at, 1 + rng() % 65536), i);
        std::string err;
        if (!written[w]->WriteAt(at, piece.data(), piece.size(), err)) failed = true;
        expected[w].replace(at, piece.size(), piece);
        sizes[w] = std::max<uint64_t>(sizes[w], at + piece.size());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  for (int w = 0; w < 2; ++w) {
    EXPECT_TRUE(test::SameBytes(Read(*written[w], 0, kSize), expected[w].substr(0, sizes[w])))
        << w;
  }
}

// Writers of several files at once, each scattering small writes over its own file: the
// chunks used longest ago are mostly other files' whose writers hold them busy, and each writer
// still gives its own back, so that the budget holds between them.
TEST_F(ChunkCacheSharingTest, BusyWritersOfSeveralFilesKeepTheBudgetBetweenThem) {
  test::ScopedChunkCacheBudget budget(4 * kC);
  constexpr int kWriters = 4;
  // Enough chunks that the ones used longest ago run to more than the ledger looks through.
  constexpr uint64_t kSize = 48 * kC;
  std::vector<std::unique_ptr<VaultRandomAccessFile>> files;
  std::vector<std::string> expected;
  for (int w = 0; w < kWriters; ++w) {
    files.push_back(OpenNew(Name(w)));
    expected.push_back(test::PatternBytes(kSize, w));
    Write(*files[w], 0, expected[w]);
    std::string err;
    ASSERT_TRUE(files[w]->Flush(err)) << err;
  }
  std::atomic<bool> failed{false};
  std::atomic<int> running{kWriters};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937_64 rng(200 + w);
      for (int i = 0; i < test::HeavyRounds(4000) && !failed; ++i) {
        const uint64_t at = rng() % (kSize - 4096);
        const std::string piece = test::PatternBytes(4096, 1000 * w + i);
        std::string err;
        if (!files[w]->WriteAt(at, piece.data(), piece.size(), err)) failed = true;
        expected[w].replace(at, piece.size(), piece);
      }
      --running;
    });
  }
  uint64_t peak = 0;
  while (running > 0) {
    peak = std::max(peak, ChunkCacheHeldBytes());
    std::this_thread::yield();
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  // Each writer may add its chunk while every other one is busy: a chunk each over the budget.
  EXPECT_LE(peak, (4 + kWriters) * kC);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_TRUE(test::SameBytes(Read(*files[w], 0, kSize), expected[w])) << w;
  }
}

}  // namespace
}  // namespace tsn
