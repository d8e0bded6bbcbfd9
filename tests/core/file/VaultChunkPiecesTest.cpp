// Small writes into stored chunks that are not cached, kept as pieces until a read beyond them or
// the write-back needs the stored bytes: what reads see before and after the write-back, a
// damaged chunk that only the reads and write-backs needing it find, the cache budget, disk
// space, failed write-backs, and pages that carry no plaintext once let go of.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/file/ChunkCacheLedger.h"
#include "core/file/FileCrypto.h"
#include "core/file/PiecePagePool.h"
#include "core/format/VaultFileFormat.h"
#include "platform/WinError.h"
#include "tests/support/ScopedChunkCacheBudget.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFileModel.h"
#include "tests/support/VaultFixtures.h"
#include "tests/support/TestScale.h"

namespace tsn {
namespace {

using test::kMasterKey;

using test::kC;
constexpr uint64_t kPage = VaultRandomAccessFile::kPieceUnit;
constexpr uint64_t kLargestPiece = VaultRandomAccessFile::kPieceWriteBytes - 1;
constexpr const char* kChunk1Damaged = "块 1 认证失败（数据遭篡改或损坏）";
const std::string kWriteFailed = "写入密文块失败: " + sys::WinErrorText(112);

using VaultChunkPiecesTest = test::VaultFileModelTest;

// Writes that join, overlap, cross pages and chunks, leave a gap in a page (the chunk is read
// then), or are too large for pieces, over sealed chunks, a hole and a short last chunk. Each
// is read back at once, and the whole file at the end; the sequence runs with the pieces kept
// throughout, written back after each write, with the file opened again after each write, and
// in a cache so small that the chunks are evicted all the time.
TEST_F(VaultChunkPiecesTest, SmallWritesReadBackBeforeAndAfterTheWriteBack) {
  // Chunks 0, 1, 3 and 4 sealed, chunk 2 a hole, chunk 5 five thousand bytes long.
  std::string stored = test::PatternBytes(5 * kC + 5000, 1);
  stored.replace(2 * kC, kC, std::string(kC, '\0'));
  struct Step {
    uint64_t offset;
    uint64_t length;
    const char* what;
    bool zeros = false;
  };
  const Step steps[] = {
      {kC + 100, 50, "inside one page"},
      {kC + 150, 30, "carrying on where the last ended"},
      {kC + 60, 60, "over the start of the page's piece"},
      {kC + kPage - 20, 50, "across a page boundary"},
      {kC + 2 * kPage + 7, 3 * kPage + 100, "over several pages"},
      {kC + 4 * kPage + 50, 10, "inside a page written before"},
      {kC + 5 * kPage + 107, 1, "touching the end of a page's piece"},
      {kC + 700, 5, "leaving a gap in a page"},
      {kC + 900, 5, "into the chunk read for it"},
      {2 * kC - 10, 30, "on into the hole"},
      {2 * kC + 20, 40, "joining that in the hole"},
      {2 * kC + 5000, 300, "zeros into the hole", true},
      {3 * kC - 4000, 8000, "across the hole and a sealed chunk"},
      {3 * kC + 10 * kPage, kLargestPiece, "the largest write kept as pieces"},
      {4 * kC + 10 * kPage, kLargestPiece + 1, "too large for pieces"},
      {3 * kC + 26 * kPage - 1, 2, "the byte the largest write left, and on"},
      {5 * kC + 4000, 500, "across a page of the short last chunk"},
      {5 * kC + 4500, 500, "up to the end of the file"},
      {5 * kC + 4995, 10, "growing the file from the last chunk"},
      {10, 10, "into the first chunk"},
      {0, kC, "over the whole first chunk"},
      {20, 5, "into the chunk written whole"},
  };
  struct Variant {
    const char* what;
    uint64_t budget;
    bool flush;
    bool reopen;
  };
  for (const Variant v : {Variant{"kept", 16 * kC, false, false},
                          Variant{"flushed", 16 * kC, true, false},
                          Variant{"reopened", 16 * kC, true, true},
                          Variant{"evicted", 2 * kC, false, false}}) {
    SCOPED_TRACE(v.what);
    test::ScopedChunkCacheBudget budget(v.budget);
    Store(stored);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      const std::string data = step.zeros ? std::string(step.length, '\0')
                                          : test::PatternBytes(step.length, step.offset);
      Write(step.offset, data);
      EXPECT_TRUE(ReadsBack(step.offset, step.length));
      if (v.flush) Flush();
      if (v.reopen) Reopen();
    }
    ExpectWholeFileSurvivesReopen();
    file_.Close();
    ASSERT_TRUE(sys::RemoveFile(path_));
  }
}

// Small writes crowded about a few places of a file larger than the cache, so that they join,
// overlap and leave gaps in the same pages, mixed with reads of what was just written and
// around it, whole-chunk writes, cuts through them, flushes and reopens, checked against a byte
// string.
TEST_F(VaultChunkPiecesTest, CrowdedSmallWritesAgreeWithAByteString) {
  constexpr uint64_t kSize = 10 * kC + 3000;
  for (const uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    test::ScopedChunkCacheBudget budget(3 * kC);
    std::mt19937_64 rng(seed);
    const auto below = [&](uint64_t n) { return rng() % n; };
    std::string stored = test::PatternBytes(kSize, seed);
    stored.replace(4 * kC, kC, std::string(kC, '\0'));  // a hole
    Store(stored);
    std::vector<uint64_t> spots;
    for (int i = 0; i < 6; ++i) spots.push_back(below(kSize));
    uint64_t lastAt = 0;
    uint64_t lastLength = 1;
    for (int step = 0; step < test::HeavyRounds(400); ++step) {
      SCOPED_TRACE(step);
      const uint64_t op = below(100);
      if (op < 55) {
        const uint64_t near = spots[below(spots.size())] + below(2 * kPage);
        const uint64_t at = std::min(near > kPage ? near - kPage : 0, kSize - 1);
        uint64_t length = below(4) == 0 ? 1 + below(3 * kPage) : 1 + below(300);
        if (below(20) == 0) length = kLargestPiece + below(2);
        length = std::min(length, kSize - at);
        Write(at, below(8) == 0 ? std::string(length, '\0') : test::PatternBytes(length, rng()));
        lastAt = at;
        lastLength = length;
      } else if (op < 68) {
        ASSERT_TRUE(ReadsBack(lastAt, lastLength));
      } else if (op < 82) {
        const uint64_t from = lastAt > 5000 ? lastAt - below(5000) : 0;
        ASSERT_TRUE(ReadsBack(from, lastLength + below(10000)));
      } else if (op < 85) {
        const uint64_t index = below(kSize / kC);
        Write(index * kC, test::PatternBytes(kC, rng()));
      } else if (op < 88) {
        // Cut through the pieces, then grown back: zeros from the cut on.
        const uint64_t cut = lastAt + below(lastLength);
        std::string err;
        ASSERT_TRUE(file_.SetSize(cut, err)) << err;
        ASSERT_TRUE(file_.SetSize(kSize, err)) << err;
        model_.replace(cut, kSize - cut, std::string(kSize - cut, '\0'));
      } else if (op < 97) {
        Flush();
      } else {
        Reopen();
      }
    }
    ExpectWholeFileSurvivesReopen();
    file_.Close();
    ASSERT_TRUE(sys::RemoveFile(path_));
  }
}

// A damaged stored chunk is not read for small writes into it: reads inside what they wrote
// succeed, a read beyond it, a write that needs the stored bytes and the write-back fail on the
// damage, and overwriting the chunk whole makes the file sound again.
TEST_F(VaultChunkPiecesTest, ADamagedChunkFailsOnlyWhatNeedsItsStoredBytes) {
  Store(test::PatternBytes(3 * kC, 2));
  ASSERT_TRUE(test::FlipFileByte(path_, SlotStart(1) + 5000));
  Write(kC + 100, "abc");
  Write(kC + 103, "def");
  Write(kC + 2 * kPage - 2, "across");
  EXPECT_EQ(test::ReadVaultBytes(file_, kC + 100, 6), "abcdef");
  EXPECT_EQ(test::ReadVaultBytes(file_, kC + 2 * kPage - 2, 6), "across");
  EXPECT_EQ(ReadFailure(kC + 90, 20), kChunk1Damaged);
  EXPECT_EQ(ReadFailure(kC, kC), kChunk1Damaged);
  std::string err;
  EXPECT_FALSE(file_.WriteAt(kC + 2000, "gap", 3, err));
  EXPECT_EQ(err, kChunk1Damaged);
  EXPECT_FALSE(file_.Flush(err));
  EXPECT_EQ(err, kChunk1Damaged);
  EXPECT_EQ(test::ReadVaultBytes(file_, kC + 100, 6), "abcdef");  // the pieces are still there

  Write(kC, test::PatternBytes(kC, 3));
  ExpectWholeFileSurvivesReopen();
}

// The cache holds chunks kept as pieces at the cost of their pages, and makes room for a chunk
// buffer when one of them is read: small writes scattered over a file eight times the budget,
// then a read of each chunk (last to first, no read-ahead), keep the cache within its budget,
// give or take the chunk that enters anyway.
TEST_F(VaultChunkPiecesTest, ScatteredWritesAndReadsStayWithinTheBudget) {
  constexpr uint64_t kBudget = 4 * kC;
  constexpr uint64_t kChunks = 32;
  Store(test::PatternBytes(kChunks * kC, 4));
  test::ScopedChunkCacheBudget budget(kBudget);
  std::mt19937_64 rng(4);
  uint64_t peak = 0;
  for (int i = 0; i < test::HeavyRounds(2000); ++i) {
    const uint64_t at = rng() % (model_.size() - 8000);
    Write(at, test::PatternBytes(1 + rng() % 6000, i));
    peak = std::max(peak, ChunkCacheHeldBytes());
  }
  for (uint64_t i = 0; i < kChunks; ++i) Write(i * kC + 200 * kPage, "one more page");
  for (uint64_t i = kChunks; i-- > 0;) {
    EXPECT_TRUE(ReadsBack(i * kC, kC));
    peak = std::max(peak, ChunkCacheHeldBytes());
  }
  EXPECT_LE(peak, kBudget + kC);
  ExpectWholeFileSurvivesReopen();
}

// A chunk kept as pieces counts for its pages alone, written back or not, and for a whole chunk
// once it is read or would need more than kMaxPiecePages pages.
TEST_F(VaultChunkPiecesTest, PiecesCountOnlyTheirPages) {
  constexpr uint64_t kMostPages = VaultRandomAccessFile::kMaxPiecePages;
  std::string stored = test::PatternBytes(10 * kC, 5);
  stored.replace(8 * kC, 2 * kC, std::string(2 * kC, '\0'));  // two holes
  Store(stored);
  for (uint64_t i = 0; i < 8; ++i) Write(i * kC + 3 * kPage, test::PatternBytes(kPage, i));
  // Zeros into the holes: written back as holes, they stay pieces too.
  for (uint64_t i = 8; i < 10; ++i) Write(i * kC + kPage, std::string(kPage, '\0'));
  const uint64_t pieces = ChunkCacheHeldBytes();
  const uint64_t onePage = pieces / 10;  // what each chunk holds
  EXPECT_GE(onePage, kPage);
  EXPECT_LT(onePage, 2 * kPage);
  Flush();
  EXPECT_EQ(ChunkCacheHeldBytes(), pieces);
  EXPECT_TRUE(ReadsBack(3 * kPage, kPage));
  EXPECT_EQ(ChunkCacheHeldBytes(), pieces);

  // A read beyond the pieces of chunk 0 caches it whole.
  EXPECT_TRUE(ReadsBack(3 * kPage - 1, 2));
  const uint64_t oneLoaded = ChunkCacheHeldBytes();
  EXPECT_EQ(oneLoaded, pieces - onePage + kC);

  // One byte into each page of chunk 1 that has none: pieces up to the most pages, then the
  // chunk is read.
  uint64_t page = 0;
  for (uint64_t pages = 1; pages < kMostPages; ++page) {
    if (page == 3) continue;
    Write(kC + page * kPage + 7, "p");
    ++pages;
  }
  EXPECT_EQ(ChunkCacheHeldBytes(), oneLoaded + (kMostPages - 1) * onePage);
  Write(kC + page * kPage + 7, "p");
  EXPECT_EQ(ChunkCacheHeldBytes(), oneLoaded - onePage + kC);
  ExpectWholeFileSurvivesReopen();
  file_.Close();
  EXPECT_EQ(ChunkCacheHeldBytes(), 0u);
}

// A small write into a stored hole reserves the chunk's space once: with the disk full it fails
// and leaves the file as it was; once it succeeds, the chunk's later pieces, its write-back and
// the write that loads it take no more.
TEST_F(VaultChunkPiecesTest, AHoleReservesItsSpaceOnceForAllItsPieces) {
  test::ScopedFileFaults faults;
  std::string stored = test::PatternBytes(2 * kC, 6);
  stored.replace(0, kC, std::string(kC, '\0'));
  Store(stored);
  const std::string before = test::ReadFileBytes(path_);
  faults->reserve.Arm(1);
  std::string err;
  uint32_t winErr = 0;
  EXPECT_FALSE(file_.WriteAt(100, "into the hole", 13, err, &winErr));
  EXPECT_EQ(winErr, sys::kErrDiskFull);
  Flush();
  EXPECT_TRUE(test::SameBytes(test::ReadFileBytes(path_), before));

  Write(100, "into the hole");
  faults->reserve.Arm(1);
  Write(113, "joined");
  Write(3 * kPage, "another page");
  Write(kC - 3, "across into sealed");
  Flush();
  Write(5 * kPage, "after the write-back");
  Write(200, "gap");
  EXPECT_TRUE(faults->reserve.Armed());
  ExpectWholeFileSurvivesReopen();
}

// A write-back of chunks kept as pieces that fails, in the gathered write of two neighbours or
// in the write of the one apart, keeps them dirty with their bytes: the failure is reported and
// the next flush writes them. An eviction that fails fails the write that needed the room.
TEST_F(VaultChunkPiecesTest, AFailedWriteBackKeepsThePiecesDirty) {
  test::ScopedFileFaults faults;
  Store(test::PatternBytes(4 * kC, 7));
  for (const int armed : {1, 2}) {
    SCOPED_TRACE(armed);
    for (const uint64_t index : {0, 1, 3}) {
      Write(index * kC + 300 * armed, "piece " + std::to_string(armed) + std::to_string(index));
    }
    faults->write.Arm(armed);
    std::string err;
    EXPECT_FALSE(file_.Flush(err));
    EXPECT_EQ(err, kWriteFailed);
    for (const uint64_t index : {0, 1, 3}) EXPECT_TRUE(ReadsBack(index * kC + 300 * armed, 8));
    Flush();
    Reopen();
    EXPECT_TRUE(ReadsBack(0, model_.size()));
  }

  test::ScopedChunkCacheBudget budget(kC);
  Reopen();
  Write(kC + 500, "evicted");
  faults->write.Arm(1);
  const std::string whole = test::PatternBytes(kC, 8);
  std::string err;
  EXPECT_FALSE(file_.WriteAt(2 * kC, whole.data(), whole.size(), err));
  EXPECT_EQ(err, kWriteFailed);
  EXPECT_TRUE(ReadsBack(kC + 500, 7));
  Write(2 * kC, whole);
  ExpectWholeFileSurvivesReopen();
}

// Pieces hold plaintext: however they are let go of, their pages go back to the pool wiped.
TEST_F(VaultChunkPiecesTest, PagesLetGoOfCarryNoPlaintext) {
  enum class LetGo { kClose, kRead, kOverwrite, kCut };
  for (const LetGo way : {LetGo::kClose, LetGo::kRead, LetGo::kOverwrite, LetGo::kCut}) {
    SCOPED_TRACE(static_cast<int>(way));
    Store(test::PatternBytes(2 * kC, 9));
    Write(kC + kPage - 100, test::PatternBytes(200, 10));
    Write(kC + 9 * kPage, test::PatternBytes(kPage, 11));
    std::string err;
    switch (way) {
      case LetGo::kClose: file_.Close(); break;
      case LetGo::kRead: EXPECT_TRUE(ReadsBack(kC, kC)); break;
      case LetGo::kOverwrite: Write(kC, std::string(kC, 'w')); break;
      case LetGo::kCut: EXPECT_TRUE(file_.SetSize(kC, err)) << err; break;
    }
    std::vector<uint8_t*> pages;
    for (int i = 0; i < 8; ++i) pages.push_back(TakePiecePage());
    for (uint8_t* page : pages) {
      ASSERT_NE(page, nullptr);
      EXPECT_TRUE(IsAllZero(page, kPiecePageBytes));
      GivePiecePage(page);
    }
    file_.Close();
    ASSERT_TRUE(sys::RemoveFile(path_));
  }
}

}  // namespace
}  // namespace tsn
