#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/file/ChunkBufferPool.h"
#include "core/file/FileCrypto.h"
#include "core/format/VaultFileFormat.h"
#include "platform/WinError.h"
#include "tests/support/ScopedChunkCacheBudget.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/TempDir.h"
#include "tests/support/V1VaultWriter.h"
#include "tests/support/VaultFixtures.h"

namespace tsn {
namespace {

using test::kMasterKey;

using test::kC;
using test::kSlot;

class VaultFileTest : public testing::Test {
 protected:
  // Opens `file` on the fixture's path (creating it when asked) or fails the test.
  void OpenFile(VaultRandomAccessFile& f, bool create = false) {
    std::string err;
    ASSERT_TRUE(f.Open(path_, kMasterKey, create, err)) << err;
  }
  void Write(VaultRandomAccessFile& f, uint64_t offset, const std::string& data) {
    std::string err;
    ASSERT_TRUE(f.WriteAt(offset, data.data(), data.size(), err)) << err;
  }
  std::string Read(VaultRandomAccessFile& f, uint64_t offset, uint64_t length) {
    return test::ReadVaultBytes(f, offset, length);
  }
  void FlushFile(VaultRandomAccessFile& f) {
    std::string err;
    ASSERT_TRUE(f.Flush(err)) << err;
  }
  // The file starts with `expect`, before and after a flush, a close and a new open.
  void ExpectContentsSurviveReopen(VaultRandomAccessFile& f, const std::string& expect) {
    EXPECT_TRUE(test::SameBytes(Read(f, 0, expect.size()), expect));
    FlushFile(f);
    f.Close();
    OpenFile(f);
    EXPECT_TRUE(test::SameBytes(Read(f, 0, expect.size()), expect));
  }
  // The bytes of slot `index` in the backing file.
  std::string SlotBytes(uint64_t index, uint64_t length = kSlot) {
    return test::ReadFileBytes(path_).substr(SlotOffset(index, kVaultChunkSize, 28), length);
  }

  // One file alone in a cache of sixteen chunks: the cases below count on when it evicts.
  test::ScopedChunkCacheBudget budget_{16 * kC};
  test::TempDir dir_;
  std::u16string path_ = dir_.Child(u"file");
};

TEST_F(VaultFileTest, CreateWritesOnlyAHeader) {
  VaultRandomAccessFile f;
  OpenFile(f, true);
  EXPECT_TRUE(f.IsOpen());
  EXPECT_EQ(f.Version(), 2);
  EXPECT_EQ(f.PlainSize(), 0u);
  EXPECT_EQ(test::FileLength(path_), 128u);
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.Version(), 0);
  EXPECT_EQ(test::FileLength(path_), 128u);
  OpenFile(f);
  EXPECT_EQ(f.PlainSize(), 0u);
  EXPECT_EQ(f.ChunkCount(), 0u);
  EXPECT_EQ(f.ChunkPhysicalOffset(3), 128 + 3 * kSlot);
}

TEST_F(VaultFileTest, OpenFailures) {
  VaultRandomAccessFile f;
  std::string err;
  EXPECT_FALSE(f.Open(path_, kMasterKey, false, err));
  EXPECT_EQ(err, "打开密文文件失败: " + sys::WinErrorText(2));
  ASSERT_TRUE(test::WriteFileBytes(path_, std::string(100, 'x')));
  for (const bool create : {false, true}) {
    EXPECT_FALSE(f.Open(path_, kMasterKey, create, err));
    EXPECT_EQ(err, "文件小于头部长度（损坏）");
    EXPECT_EQ(test::FileLength(path_), 100u);  // never a header over content
  }

  // A failed header write removes the file it was meant for.
  test::ScopedFileFaults faults;
  ASSERT_TRUE(test::WriteFileBytes(path_, ""));
  faults->write.Arm(1);
  EXPECT_FALSE(f.Open(path_, kMasterKey, true, err));
  EXPECT_EQ(err, "写入文件头失败");
  EXPECT_EQ(test::FileLength(path_), UINT64_MAX);

  // A closed object refuses everything but Close.
  char buf[4];
  uint64_t got = 7;
  EXPECT_FALSE(f.ReadAt(0, buf, 4, got, err));
  EXPECT_EQ(err, "文件未打开");
  EXPECT_EQ(got, 0u);
  err.clear();
  EXPECT_FALSE(f.WriteAt(0, buf, 4, err));
  EXPECT_EQ(err, "文件未打开");
  err.clear();
  EXPECT_FALSE(f.SetSize(4, err));
  EXPECT_EQ(err, "文件未打开");
  err.clear();
  EXPECT_FALSE(f.Flush(err));
  EXPECT_EQ(err, "文件未打开");
  f.Close();
}

// A create cut short by a crash leaves a file of 0 bytes: it opens as the empty file it was
// meant to be, a reader writes nothing into it, and its first change writes its header first
// (one that fails leaves it empty, and the next change tries again).
TEST_F(VaultFileTest, AnEmptyFileOpensAsTheEmptyFileItWasMeantToBe) {
  const struct {
    const char* what;
    bool (*change)(VaultRandomAccessFile& f, std::string& err);
    std::string content;
  } cases[] = {
      {"a write", [](VaultRandomAccessFile& f, std::string& err) { return f.WriteAt(2, "hello", 5, err); },
       std::string(2, '\0') + "hello"},
      {"a growth", [](VaultRandomAccessFile& f, std::string& err) { return f.SetSize(3, err); },
       std::string(3, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(test::WriteFileBytes(path_, ""));
    VaultRandomAccessFile f;
    OpenFile(f);
    EXPECT_EQ(f.Version(), 2);
    EXPECT_EQ(f.PlainSize(), 0u);
    EXPECT_EQ(Read(f, 0, 10), "");
    FlushFile(f);
    f.Close();
    EXPECT_EQ(test::FileLength(path_), 0u) << "read and flushed, not changed";

    OpenFile(f);
    std::string err;
    {
      test::ScopedFileFaults faults;
      faults->write.Arm(1);
      EXPECT_FALSE(c.change(f, err));
      EXPECT_EQ(err, "写入文件头失败: " + sys::WinErrorText(sys::kErrDiskFull));
      EXPECT_EQ(test::FileLength(path_), 0u);
    }
    ASSERT_TRUE(c.change(f, err)) << err;
    ExpectContentsSurviveReopen(f, c.content);
    EXPECT_EQ(test::FileLength(path_), 128 + c.content.size() + 28);
  }
}

TEST_F(VaultFileTest, WriteAcrossAChunkBoundary) {
  const std::string data = test::PatternBytes(100, 1);
  {
    VaultRandomAccessFile f;
    OpenFile(f, true);
    Write(f, kC - 50, data);
    EXPECT_EQ(f.PlainSize(), kC + 50);
    EXPECT_TRUE(test::SameBytes(Read(f, kC - 50, 100), data));
    EXPECT_TRUE(test::SameBytes(Read(f, 0, kC - 50), std::string(kC - 50, '\0')));
  }
  EXPECT_EQ(test::FileLength(path_), ExactFileLength(kC + 50, kVaultChunkSize, 28));
  VaultRandomAccessFile f;
  OpenFile(f);
  EXPECT_TRUE(test::SameBytes(Read(f, kC - 50, 1000), data));
}

TEST_F(VaultFileTest, ReadEdges) {
  VaultRandomAccessFile f;
  OpenFile(f, true);
  Write(f, 0, "0123456789");
  EXPECT_EQ(Read(f, 10, 5), "");
  EXPECT_EQ(Read(f, 100, 5), "");
  EXPECT_EQ(Read(f, 3, 0), "");
  EXPECT_EQ(Read(f, 7, 100), "789");
  std::string err;
  EXPECT_FALSE(f.WriteAt(UINT64_MAX - 1, "ab", 3, err));
  EXPECT_EQ(err, "写入范围溢出");
  EXPECT_TRUE(f.WriteAt(UINT64_MAX, "", 0, err));
}

TEST_F(VaultFileTest, TenBytesAtFiveMiBAreFiveHolesAndOneSlot) {
  VaultRandomAccessFile f;
  OpenFile(f, true);
  Write(f, 5 * kC, "0123456789");
  FlushFile(f);
  EXPECT_EQ(test::FileLength(path_), 128 + 5 * kSlot + 38);
  const std::string bytes = test::ReadFileBytes(path_);
  EXPECT_TRUE(test::SameBytes(bytes.substr(128, 5 * kSlot), std::string(5 * kSlot, '\0')));
  f.Close();
  OpenFile(f);
  EXPECT_TRUE(test::SameBytes(Read(f, 0, 5 * kC), std::string(5 * kC, '\0')));
  EXPECT_EQ(Read(f, 5 * kC, 20), "0123456789");
}

TEST_F(VaultFileTest, GrowingAShortFileKeepsItsBytes) {
  {
    VaultRandomAccessFile f;
    OpenFile(f, true);
    Write(f, 0, "0123456789");
  }
  VaultRandomAccessFile f;
  OpenFile(f);
  Write(f, 2 * kC, "x");
  ExpectContentsSurviveReopen(f, "0123456789" + std::string(2 * kC - 10, '\0') + "x");
}

TEST_F(VaultFileTest, ZeroChunksBecomeHolesWithOrWithoutPunching) {
  for (bool punch : {true, false}) {
    SCOPED_TRACE(punch ? "punched" : "written");
    test::ScopedFileFaults faults;
    faults->zeroRangeFails = !punch;
    VaultRandomAccessFile f;
    OpenFile(f, true);
    Write(f, 0, test::PatternBytes(2 * kC, 2));
    FlushFile(f);
    EXPECT_FALSE(IsAllZero(SlotBytes(0).data(), kSlot));
    Write(f, 0, std::string(kC, '\0'));
    FlushFile(f);
    EXPECT_TRUE(test::SameBytes(SlotBytes(0), std::string(kSlot, '\0')));
    EXPECT_TRUE(test::SameBytes(Read(f, 0, kC), std::string(kC, '\0')));
    f.Close();
    ASSERT_TRUE(sys::RemoveFile(path_));
  }
}

TEST_F(VaultFileTest, ShrinkCutsTheFileAtFlush) {
  VaultRandomAccessFile f;
  OpenFile(f, true);
  const std::string data = test::PatternBytes(3 * kC, 3);
  Write(f, 0, data);
  FlushFile(f);
  std::string err;
  ASSERT_TRUE(f.SetSize(3 * kC / 2, err)) << err;
  EXPECT_EQ(f.PlainSize(), 3 * kC / 2);
  EXPECT_EQ(Read(f, 2 * kC, 10), "");
  EXPECT_EQ(test::FileLength(path_), ExactFileLength(3 * kC, kVaultChunkSize, 28));
  FlushFile(f);
  EXPECT_EQ(test::FileLength(path_), ExactFileLength(3 * kC / 2, kVaultChunkSize, 28));
  ASSERT_TRUE(f.SetSize(3 * kC / 2, err)) << err;  // unchanged: nothing to do
  f.Close();
  OpenFile(f);
  EXPECT_TRUE(test::SameBytes(Read(f, 0, 2 * kC), data.substr(0, 3 * kC / 2)));
  ASSERT_TRUE(f.SetSize(0, err)) << err;
  FlushFile(f);
  EXPECT_EQ(test::FileLength(path_), 128u);
}

TEST_F(VaultFileTest, ShrinkThenGrowReadsZeros) {
  const std::string data = test::PatternBytes(3 * kC, 4);
  const uint64_t cut = kC + 10;
  const std::string expect = data.substr(0, cut) + std::string(3 * kC - cut, '\0');
  for (bool evict : {false, true}) {
    for (bool flushBetween : {false, true}) {
      SCOPED_TRACE(testing::Message() << "evict " << evict << " flush " << flushBetween);
      VaultRandomAccessFile f;
      OpenFile(f, true);
      Write(f, 0, data);
      FlushFile(f);
      std::string err;
      ASSERT_TRUE(f.SetSize(cut, err)) << err;
      if (flushBetween) FlushFile(f);
      ASSERT_TRUE(f.SetSize(3 * kC, err)) << err;
      if (evict) {
        // Sixteen more chunks push the shrunk and regrown ones out of the cache.
        Write(f, 4 * kC, test::PatternBytes(16 * kC, 5));
      }
      ExpectContentsSurviveReopen(f, expect);
      f.Close();
      ASSERT_TRUE(sys::RemoveFile(path_));
    }
  }
}

TEST_F(VaultFileTest, SeventeenthChunkEvictsTheLeastRecentlyUsed) {
  VaultRandomAccessFile f;
  OpenFile(f, true);
  Write(f, 3 * kC, "three");
  for (uint64_t i = 4; i < 19; ++i) Write(f, i * kC, "x");
  EXPECT_EQ(test::FileLength(path_), 128u);  // sixteen chunks, all still cached
  Write(f, 19 * kC, "x");
  // Chunk 3 went out first (with the next dirty chunks in line), with holes below it.
  EXPECT_GE(test::FileLength(path_), SlotOffset(4, kVaultChunkSize, 28));
  EXPECT_LE(test::FileLength(path_),
            SlotOffset(3 + VaultRandomAccessFile::kBatchChunks, kVaultChunkSize, 28));
  const std::string backing = test::ReadFileBytes(path_);
  EXPECT_TRUE(test::SameBytes(backing.substr(128, 3 * kSlot), std::string(3 * kSlot, '\0')));
  const auto copy = dir_.Child(u"copy");
  ASSERT_TRUE(test::WriteFileBytes(copy, backing));
  VaultRandomAccessFile snapshot;
  std::string err;
  ASSERT_TRUE(snapshot.Open(copy, kMasterKey, false, err)) << err;
  EXPECT_EQ(Read(snapshot, 3 * kC, 5), "three");
  EXPECT_EQ(Read(f, 3 * kC, 5), "three");
  FlushFile(f);
  f.Close();
  OpenFile(f);
  EXPECT_EQ(Read(f, 3 * kC, 5), "three");
  EXPECT_EQ(Read(f, 19 * kC, 5), "x");
}

// One write longer than the cache evicts its own first chunks while it runs, over slots that
// still hold the ciphertext of a larger former size.
TEST_F(VaultFileTest, WriteLongerThanTheCacheOverAShrunkFile) {
  VaultRandomAccessFile f;
  OpenFile(f, true);
  Write(f, 0, test::PatternBytes(24 * kC, 10));
  FlushFile(f);
  std::string err;
  ASSERT_TRUE(f.SetSize(0, err)) << err;
  const std::string data = test::PatternBytes(20 * kC, 11);
  Write(f, 3 * kC + 7, data);
  ExpectContentsSurviveReopen(f, std::string(3 * kC + 7, '\0') + data);
}

TEST_F(VaultFileTest, FailedWriteBackKeepsTheChunkDirty) {
  test::ScopedFileFaults faults;
  VaultRandomAccessFile f;
  OpenFile(f, true);
  const std::string data = test::PatternBytes(kC + 5, 6);
  faults->write.Arm(2);  // the second chunk's slot, written by the flush
  Write(f, 0, data);
  std::string err;
  EXPECT_FALSE(f.Flush(err));
  EXPECT_EQ(err, "写入密文块失败: " + sys::WinErrorText(112));
  FlushFile(f);  // tries again and succeeds
  f.Close();
  OpenFile(f);
  EXPECT_TRUE(test::SameBytes(Read(f, 0, 2 * kC), data));

  // The same through an eviction: the write that needs the room fails, nothing is lost.
  for (uint64_t i = 0; i < 16; ++i) Write(f, i * kC, "dirty");
  faults->write.Arm(1);
  EXPECT_FALSE(f.WriteAt(16 * kC, "x", 1, err));
  EXPECT_EQ(err, "写入密文块失败: " + sys::WinErrorText(112));
  Write(f, 16 * kC, "x");
  FlushFile(f);
  f.Close();
  OpenFile(f);
  for (uint64_t i = 0; i < 16; ++i) EXPECT_EQ(Read(f, i * kC, 5), "dirty");
}

// Dirty chunks side by side over stored slots go back in one write: a fault armed for the second
// write is never reached, one armed for the first leaves them all dirty for the next flush.
TEST_F(VaultFileTest, AdjacentStoredChunksGoBackInOneWrite) {
  test::ScopedFileFaults faults;
  VaultRandomAccessFile f;
  OpenFile(f, true);
  std::string data = test::PatternBytes(4 * kC + 9, 21);
  Write(f, 0, data);
  FlushFile(f);
  for (int armed : {2, 1}) {
    SCOPED_TRACE(armed);
    for (uint64_t i = 0; i < 4; ++i) {
      const std::string piece = "changed " + std::to_string(armed) + std::to_string(i);
      Write(f, i * kC + 100, piece);
      data.replace(i * kC + 100, piece.size(), piece);
    }
    faults->write.Arm(armed);
    std::string err;
    if (armed == 1) {
      EXPECT_FALSE(f.Flush(err));
      EXPECT_EQ(err, "写入密文块失败: " + sys::WinErrorText(112));
    }
    FlushFile(f);
    EXPECT_EQ(test::FileLength(path_), ExactFileLength(data.size(), kC, 28));
  }
  f.Close();
  OpenFile(f);
  EXPECT_TRUE(test::SameBytes(Read(f, 0, data.size()), data));
}

// Chunks that a sequential write completes are written in the background. When that write
// fails, the chunk stays dirty, the chunks after it are not written either, and the next flush
// or eviction reports the failure; the write-back after that retries.
TEST_F(VaultFileTest, FailedBackgroundWriteIsReportedLater) {
  test::ScopedFileFaults faults;
  const std::string data = test::PatternBytes(20 * kC, 13);
  {
    VaultRandomAccessFile f;
    OpenFile(f, true);
    faults->write.Arm(1);
    Write(f, 0, data.substr(0, 3 * kC));
    std::string err;
    EXPECT_FALSE(f.Flush(err));
    EXPECT_EQ(err, "写入密文块失败: " + sys::WinErrorText(112));
    EXPECT_EQ(test::FileLength(path_), 128u);
    FlushFile(f);
    f.Close();
    OpenFile(f);
    EXPECT_TRUE(test::SameBytes(Read(f, 0, 3 * kC), data.substr(0, 3 * kC)));
  }
  ASSERT_TRUE(sys::RemoveFile(path_));
  VaultRandomAccessFile f;
  OpenFile(f, true);
  faults->write.Arm(1);
  for (uint64_t i = 0; i < 16; ++i) Write(f, i * kC, data.substr(i * kC, kC));
  // The seventeenth chunk needs the room of the first, whose write failed.
  std::string err;
  EXPECT_FALSE(f.WriteAt(16 * kC, data.data() + 16 * kC, kC, err));
  EXPECT_EQ(err, "写入密文块失败: " + sys::WinErrorText(112));
  for (uint64_t i = 16; i < 20; ++i) Write(f, i * kC, data.substr(i * kC, kC));
  ExpectContentsSurviveReopen(f, data);
}

// A stored chunk overwritten from its start is read only when its other bytes are needed, so a
// damaged chunk fails the read of its stored part and the flush, not the write.
TEST_F(VaultFileTest, PartlyOverwrittenChunkIsReadWhenNeeded) {
  const std::string data = test::PatternBytes(2 * kC, 14);
  {
    VaultRandomAccessFile f;
    OpenFile(f, true);
    Write(f, 0, data);
  }
  ASSERT_TRUE(test::FlipFileByte(path_, SlotOffset(1, kVaultChunkSize, 28) + 100));
  VaultRandomAccessFile f;
  OpenFile(f);
  Write(f, 0, "head");  // chunk 0 is sound
  Write(f, kC, "abc");
  Write(f, kC + 3, "def");
  EXPECT_EQ(Read(f, kC, 6), "abcdef");
  std::string out(10, '\0'), err;
  uint64_t got = 0;
  EXPECT_FALSE(f.ReadAt(kC + 4, out.data(), 10, got, err));
  EXPECT_EQ(err, "块 1 认证失败（数据遭篡改或损坏）");
  EXPECT_FALSE(f.Flush(err));
  EXPECT_EQ(err, "块 1 认证失败（数据遭篡改或损坏）");
  const std::string fresh = test::PatternBytes(kC, 15);
  Write(f, kC, fresh);
  ExpectContentsSurviveReopen(f, "head" + data.substr(4, kC - 4) + fresh);
}

// A flush with nothing new since the last successful one does not sync the disk again (a last
// close flushes twice; a file only read is never synced), but a failed sync is retried.
TEST_F(VaultFileTest, OnlyChangesSinceTheLastSyncAreSynced) {
  test::ScopedFileFaults faults;
  VaultRandomAccessFile f;
  OpenFile(f, true);
  Write(f, 0, "abc");
  FlushFile(f);
  faults->flush.Arm(1);
  std::string err;
  EXPECT_TRUE(f.Flush(err)) << err;
  f.Close();
  OpenFile(f);
  std::string out(3, '\0');
  uint64_t got = 0;
  ASSERT_TRUE(f.ReadAt(0, out.data(), out.size(), got, err)) << err;
  EXPECT_TRUE(f.Flush(err)) << err;

  Write(f, 1, "x");
  EXPECT_FALSE(f.Flush(err));
  EXPECT_EQ(err, "FlushFileBuffers 失败: " + sys::WinErrorText(1117));
  FlushFile(f);
  ExpectContentsSurviveReopen(f, "axc");
}

TEST_F(VaultFileTest, FlushFailuresNameTheirStep) {
  test::ScopedFileFaults faults;
  VaultRandomAccessFile f;
  OpenFile(f, true);
  Write(f, 5 * kC, "tail");
  std::string err;
  faults->setEnd.Arm(1);
  EXPECT_FALSE(f.Flush(err));
  EXPECT_EQ(err, "扩展零槽失败: " + sys::WinErrorText(112));
  FlushFile(f);

  Write(f, 0, std::string(10, '\0'));
  Write(f, kC, std::string(kC, '\0'));
  faults->zeroRangeFails = true;
  faults->write.Arm(1);
  EXPECT_FALSE(f.Flush(err));
  EXPECT_EQ(err, "零槽写入失败: " + sys::WinErrorText(112));
  FlushFile(f);

  ASSERT_TRUE(f.SetSize(10, err));
  faults->setEnd.Arm(1);
  EXPECT_FALSE(f.Flush(err));
  EXPECT_EQ(err, "截断失败: " + sys::WinErrorText(112));
  faults->flush.Arm(1);
  EXPECT_FALSE(f.Flush(err));
  EXPECT_EQ(err, "FlushFileBuffers 失败: " + sys::WinErrorText(1117));
  FlushFile(f);
  EXPECT_EQ(test::FileLength(path_), 128 + 38u);
}

// A chunk read ahead that does not authenticate fails only the read that needs it.
TEST_F(VaultFileTest, ReadAheadLeavesDamagedChunksToTheirOwnRead) {
  const std::string data = test::PatternBytes(6 * kC, 12);
  {
    VaultRandomAccessFile f;
    OpenFile(f, true);
    Write(f, 0, data);
  }
  const uint64_t damaged = SlotOffset(3, kVaultChunkSize, 28) + 100;
  ASSERT_TRUE(test::FlipFileByte(path_, damaged));
  VaultRandomAccessFile f;
  OpenFile(f);
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(test::SameBytes(Read(f, i * kC, kC), data.substr(i * kC, kC))) << i;
  }
  std::string out(kC, '\0'), err;
  uint64_t got = 0;
  EXPECT_FALSE(f.ReadAt(3 * kC, out.data(), kC, got, err));
  EXPECT_EQ(err, "块 3 认证失败（数据遭篡改或损坏）");
  EXPECT_TRUE(test::SameBytes(Read(f, 4 * kC, 2 * kC), data.substr(4 * kC)));
}

TEST_F(VaultFileTest, LegacyFilesAreReadOnly) {
  const std::string data = test::PatternBytes(5 * kC / 2, 7);
  ASSERT_TRUE(test::WriteV1VaultFile(path_, kMasterKey, data));
  const std::string before = test::ReadFileBytes(path_);
  VaultRandomAccessFile f;
  OpenFile(f, true);
  EXPECT_EQ(f.Version(), 1);
  EXPECT_EQ(f.PlainSize(), data.size());
  EXPECT_EQ(f.ChunkPhysicalOffset(2), 128 + 2 * (kC + 16));
  EXPECT_TRUE(test::SameBytes(Read(f, 0, data.size()), data));
  std::string err;
  EXPECT_FALSE(f.WriteAt(0, "x", 1, err));
  EXPECT_EQ(err, "v1 格式文件只读（请迁移为 v2）");
  err.clear();
  EXPECT_FALSE(f.SetSize(1, err));
  EXPECT_EQ(err, "v1 格式文件只读（请迁移为 v2）");
  FlushFile(f);
  f.Close();
  EXPECT_TRUE(test::SameBytes(test::ReadFileBytes(path_), before));
}

// The short slot that ended the file is rewritten before the file grows past it, so a copy of
// the backing file taken at any moment reads the old bytes back.
TEST_F(VaultFileTest, TailSlotIsRewrittenBeforeTheFileGrowsPastIt) {
  {
    VaultRandomAccessFile f;
    OpenFile(f, true);
    Write(f, 0, "0123456789");
  }
  VaultRandomAccessFile f;
  OpenFile(f);
  Write(f, 2 * kC, test::PatternBytes(kC, 9));  // grows chunk 0 to a whole chunk
  EXPECT_EQ(Read(f, 0, 1), "0");                // chunk 0 becomes the most recently used
  // Chunks 3 to 17: the last of them evicts chunk 2, which lies past the old tail.
  Write(f, 3 * kC, test::PatternBytes(15 * kC, 8));
  ASSERT_GT(test::FileLength(path_), SlotOffset(1, kVaultChunkSize, 28));

  const auto copy = dir_.Child(u"copy");
  ASSERT_TRUE(test::WriteFileBytes(copy, test::ReadFileBytes(path_)));
  VaultRandomAccessFile snapshot;
  std::string err;
  ASSERT_TRUE(snapshot.Open(copy, kMasterKey, false, err)) << err;
  EXPECT_EQ(Read(snapshot, 0, 12), "0123456789" + std::string(2, '\0'));
}

// Closed files hand their buffers to the process pool. A buffer that held plaintext comes back
// wiped, and a file built from pooled buffers reads zeros wherever it was not written.
TEST_F(VaultFileTest, PooledBuffersCarryNoPlaintext) {
  ChunkBytes buffer = TakePooledBuffer(kC);
  std::fill(buffer.begin(), buffer.end(), uint8_t{0x5A});
  GivePooledBuffer(std::move(buffer), kC);
  buffer = TakePooledBuffer(kC);
  ASSERT_EQ(buffer.size(), kC);
  EXPECT_TRUE(IsAllZero(buffer.data(), buffer.size()));
  GivePooledBuffer(std::move(buffer), kC);

  // A closed file's buffers are wiped over what they may have held, a size cut included.
  struct Case {
    uint64_t written;
    uint64_t cutTo;  // == written: no cut
  };
  for (const Case c : {Case{100, 100}, Case{kC, 10}, Case{3 * kC + 5, kC + 1}}) {
    SCOPED_TRACE(c.written);
    {
      VaultRandomAccessFile f;
      OpenFile(f, true);
      Write(f, 0, std::string(c.written, '\x5A'));
      std::string err;
      ASSERT_TRUE(f.SetSize(c.cutTo, err)) << err;
    }
    ASSERT_TRUE(sys::RemoveFile(path_));
    std::vector<ChunkBytes> pooled;
    for (int i = 0; i < 24; ++i) pooled.push_back(TakePooledBuffer(kC));
    for (const ChunkBytes& each : pooled) {
      EXPECT_TRUE(IsAllZero(each.data(), each.size()));
    }
    for (ChunkBytes& each : pooled) GivePooledBuffer(std::move(each), 0);
  }

  {
    VaultRandomAccessFile f;
    OpenFile(f, true);
    Write(f, 0, std::string(20 * kC, '\x5A'));  // more chunks than the cache keeps
  }
  ASSERT_TRUE(sys::RemoveFile(path_));
  VaultRandomAccessFile f;
  OpenFile(f, true);
  Write(f, kC + 100, "tail");
  std::string err;
  ASSERT_TRUE(f.SetSize(3 * kC, err)) << err;
  std::string expect(3 * kC, '\0');
  expect.replace(kC + 100, 4, "tail");
  ExpectContentsSurviveReopen(f, expect);
}

// A clean chunk evicted for a chunk about to be read hands its buffer over unwiped: the read
// writes over the new chunk's length, and what lies past it must be wiped at the hand-over, or
// the big file's plaintext would outlive both files in the pool.
TEST_F(VaultFileTest, BufferHandedToAShorterChunkKeepsNoPlaintext) {
  const std::u16string small = dir_.Child(u"small");
  {
    VaultRandomAccessFile f;
    OpenFile(f, true);
    Write(f, 0, std::string(3 * kC, '\x5A'));
    VaultRandomAccessFile g;
    std::string err;
    ASSERT_TRUE(g.Open(small, kMasterKey, true, err)) << err;
    ASSERT_TRUE(g.WriteAt(0, "short", 5, err)) << err;
  }
  test::ScopedChunkCacheBudget twoChunks(2 * kC);
  {
    VaultRandomAccessFile f;
    OpenFile(f);
    EXPECT_EQ(Read(f, 5, 3), "ZZZ");
    EXPECT_EQ(Read(f, 2 * kC + 5, 3), "ZZZ");
    VaultRandomAccessFile g;
    std::string err;
    ASSERT_TRUE(g.Open(small, kMasterKey, false, err)) << err;
    EXPECT_EQ(Read(g, 0, 5), "short");  // takes the buffer of the big file's first chunk
    EXPECT_EQ(Read(f, kC + 5, 3), "ZZZ");
  }
  std::vector<ChunkBytes> pooled;
  for (int i = 0; i < 24; ++i) pooled.push_back(TakePooledBuffer(kC));
  for (const ChunkBytes& each : pooled) {
    EXPECT_TRUE(IsAllZero(each.data(), each.size()));
  }
  for (ChunkBytes& each : pooled) GivePooledBuffer(std::move(each), 0);
}

}  // namespace
}  // namespace tsn
