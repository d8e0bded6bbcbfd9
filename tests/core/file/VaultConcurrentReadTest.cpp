// One vault file read by several threads while it is written, resized and flushed: a read
// copies large parts of a chunk out with the file's mutex let go and waits for chunks read ahead
// the same way, so neither may see a chunk changed, evicted or refilled under it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/file/FileCrypto.h"
#include "core/file/ReadPauseSeam.h"
#include "core/format/VaultFileFormat.h"
#include "tests/support/ScopedChunkCacheBudget.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"
#include "tests/support/TestScale.h"

namespace tsn {
namespace {

using test::kC;
// More chunks than the cache holds (16 here), so that reads and writes evict all the time.
constexpr uint64_t kChunks = 40;
// The file is cut to this many chunks and grown back again and again.
constexpr uint64_t kCut = 30;

// Every chunk the test writes holds one byte value throughout (a hole reads as zeros): a read
// that saw a chunk half changed, or another chunk's bytes, finds two values in one chunk.
bool ChunksUniform(const std::string& bytes, uint64_t firstByte, std::string& where) {
  for (uint64_t at = 0; at < bytes.size();) {
    const uint64_t chunkEnd = std::min<uint64_t>(bytes.size(), (firstByte + at) / kC * kC + kC - firstByte);
    for (uint64_t i = at + 1; i < chunkEnd; ++i) {
      if (bytes[i] != bytes[at]) {
        where = "chunk " + std::to_string((firstByte + at) / kC) + " byte " +
                std::to_string((firstByte + i) % kC);
        return false;
      }
    }
    at = chunkEnd;
  }
  return true;
}

TEST(VaultConcurrentReadTest, ReadersNeverSeeAChunkHalfChanged) {
  test::ScopedChunkCacheBudget budget(16 * kC);
  test::TempDir dir;
  const std::u16string path = dir.Child(u"file");
  VaultRandomAccessFile f;
  std::string err;
  ASSERT_TRUE(f.Open(path, test::kMasterKey, true, err)) << err;
  for (uint64_t i = 0; i < kChunks; ++i) {
    const std::string chunk(kC, static_cast<char>(1 + i));
    ASSERT_TRUE(f.WriteAt(i * kC, chunk.data(), kC, err)) << err;
  }
  ASSERT_TRUE(f.Flush(err)) << err;

  std::atomic<bool> failed{false};
  std::vector<std::string> failures(6);
  std::vector<std::thread> threads;
  // Readers: sequential sweeps in whole chunks (read ahead, large copies) and reads of any
  // length at any offset.
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937_64 rng(r);
      std::string out;
      for (int round = 0; round < test::HeavyRounds(24) && !failed; ++round) {
        const bool sweep = round % 2 == 0;
        const uint64_t offset = sweep ? rng() % 8 * kC : rng() % (kChunks * kC);
        const uint64_t length = sweep ? 12 * kC : 1 + rng() % (3 * kC);
        for (uint64_t at = offset; at < offset + length && !failed; at += sweep ? kC : length) {
          const uint64_t n = sweep ? kC : length;
          out.assign(n, '\0');
          uint64_t got = 0;
          std::string readErr, where;
          if (!f.ReadAt(at, out.data(), n, got, readErr)) {
            failures[r] = "read failed: " + readErr;
          } else if (out.resize(got); !ChunksUniform(out, at, where)) {
            failures[r] = "torn read at " + where;
          } else {
            continue;
          }
          failed = true;
        }
      }
    });
  }
  // A writer of whole even chunks (write-behind); a writer of odd chunks below the cut, whole
  // or in pieces of the value they hold (a piece from a chunk's start is kept as its written
  // range until the rest is needed); and a thread that cuts the file, grows it back and flushes.
  threads.emplace_back([&] {
    std::mt19937_64 rng(10);
    for (int i = 0; i < 60 && !failed; ++i) {
      const uint64_t index = rng() % (kChunks / 2) * 2;
      const std::string chunk(kC, static_cast<char>(rng() % 250 + 1));
      std::string writeErr;
      if (!f.WriteAt(index * kC, chunk.data(), kC, writeErr)) {
        failures[3] = "write failed: " + writeErr;
        failed = true;
      }
    }
  });
  threads.emplace_back([&] {
    std::mt19937_64 rng(11);
    std::vector<char> values(kCut);
    for (uint64_t i = 0; i < kCut; ++i) values[i] = static_cast<char>(1 + i);
    for (int i = 0; i < 120 && !failed; ++i) {
      const uint64_t index = rng() % (kCut / 2) * 2 + 1;
      const bool whole = i % 3 == 0;
      if (whole) values[index] = static_cast<char>(rng() % 250 + 1);
      const std::string data(whole ? kC : 5000, values[index]);
      const uint64_t offset = index * kC + (whole || i % 2 == 0 ? 0 : 1000);
      std::string writeErr;
      if (!f.WriteAt(offset, data.data(), data.size(), writeErr)) {
        failures[4] = "write failed: " + writeErr;
        failed = true;
      }
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 10 && !failed; ++i) {
      std::string sizeErr;
      if (!f.SetSize((i % 2 == 0 ? kCut : kChunks) * kC, sizeErr) || !f.Flush(sizeErr)) {
        failures[5] = "resize or flush failed: " + sizeErr;
        failed = true;
      }
    }
  });
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");

  // What the threads left is whole chunks, after a reopen too.
  ASSERT_TRUE(f.Flush(err)) << err;
  f.Close();
  ASSERT_TRUE(f.Open(path, test::kMasterKey, false, err)) << err;
  std::string all(f.PlainSize(), '\0');
  uint64_t got = 0;
  ASSERT_TRUE(f.ReadAt(0, all.data(), all.size(), got, err)) << err;
  std::string where;
  EXPECT_TRUE(ChunksUniform(all, 0, where)) << where;
}

// Where the test holds the reading thread (ReadPauseSeam), and whether it is held there now.
struct ReadHold {
  std::mutex mutex;
  std::condition_variable changed;
  ReadPause point = ReadPause::kCount;  // kCount: the read is not held
  std::thread::id reader;
  bool held = false;
  bool released = false;
};
ReadHold* readHold = nullptr;
constexpr auto kHoldLimit = std::chrono::seconds(60);

// Holds the reader the first time it comes to the chosen point, until the test releases it. A
// helper's read of a chunk ahead waits, when the reader is to be held in its wait for one, until
// the reader is there: a read ahead that ended sooner would not be waited for at all.
void HoldReader(ReadPause point) {
  ReadHold& hold = *readHold;
  std::unique_lock<std::mutex> lock(hold.mutex);
  if (point == ReadPause::kHelperRead) {
    if (hold.point == ReadPause::kReadAheadWait) {
      hold.changed.wait_for(lock, kHoldLimit, [&] { return hold.held || hold.released; });
    }
    return;
  }
  if (point != hold.point || hold.held || std::this_thread::get_id() != hold.reader) return;
  hold.held = true;
  hold.changed.notify_all();
  hold.changed.wait_for(lock, kHoldLimit, [&] { return hold.released; });
}

// A Close (or the Open of another file) while a read on another thread has let the file's mutex
// go, at each point where it does: in a read of a whole chunk into the caller's buffer, after
// handing jobs to the helpers, after reading a chunk itself, in the wait for a chunk read ahead
// and after a large copy out of a chunk. The read fails as on a closed file, never gives a short
// read nor a chunk of another file; the same read not held gives every byte asked for.
TEST(VaultConcurrentReadTest, ACloseDuringAReadEndsItCleanly) {
  test::ScopedChunkCacheBudget budget(16 * kC);
  test::TempDir dir;
  constexpr uint64_t kReadChunks = 6;
  const std::u16string paths[] = {dir.Child(u"a"), dir.Child(u"b")};
  std::string err;
  for (size_t p = 0; p < std::size(paths); ++p) {
    VaultRandomAccessFile f;
    ASSERT_TRUE(f.Open(paths[p], test::kMasterKey, true, err)) << err;
    for (uint64_t i = 0; i < kReadChunks; ++i) {
      const std::string chunk(kC, static_cast<char>(1 + i + 10 * p));
      ASSERT_TRUE(f.WriteAt(i * kC, chunk.data(), kC, err)) << err;
    }
    ASSERT_TRUE(f.Flush(err)) << err;
  }
  // Each point, with the read that comes to it on a file just opened: whole chunks from the
  // start (read straight into the buffer), a small read inside the first chunk (read on the
  // reading thread), and the rest from inside it (chunks read ahead, copied out of the cache).
  struct Case {
    ReadPause point;
    uint64_t offset;
    uint64_t length;
  };
  const Case cases[] = {
      {ReadPause::kWholeChunkRead, 0, kReadChunks * kC},
      {ReadPause::kReadHere, 1000, 4000},
      {ReadPause::kPostedJobs, 1000, kReadChunks * kC - 1000},
      {ReadPause::kReadAheadWait, 1000, kReadChunks * kC - 1000},
      {ReadPause::kCopyOut, 1000, kReadChunks * kC - 1000},
  };
  ReadHold hold;
  readHold = &hold;
  SetReadPauseHook(HoldReader);
  struct Unhook {
    ~Unhook() {
      SetReadPauseHook(nullptr);
      readHold = nullptr;
    }
  } unhook;
  VaultRandomAccessFile f;
  for (const Case& c : cases) {
    for (const bool held : {false, true}) {
      for (const bool reopen : {false, true}) {
        if (!held && reopen) continue;
        SCOPED_TRACE("point " + std::to_string(static_cast<int>(c.point)) +
                     (held ? reopen ? ", another file opened" : ", closed" : ", not held"));
        {
          std::lock_guard<std::mutex> lock(hold.mutex);
          hold.point = held ? c.point : ReadPause::kCount;
          hold.held = false;
          hold.released = false;
        }
        ASSERT_TRUE(f.Open(paths[0], test::kMasterKey, false, err)) << err;
        std::string out(c.length, '\0');
        uint64_t got = 0;
        std::string readErr;
        bool ok = false;
        std::thread reader([&] {
          {
            std::lock_guard<std::mutex> lock(hold.mutex);
            hold.reader = std::this_thread::get_id();
          }
          ok = f.ReadAt(c.offset, out.data(), c.length, got, readErr);
        });
        bool reached = false;
        if (held) {
          std::unique_lock<std::mutex> lock(hold.mutex);
          reached = hold.changed.wait_for(lock, kHoldLimit, [&] { return hold.held; });
        }
        bool reopened = true;
        if (reopen) {
          reopened = f.Open(paths[1], test::kMasterKey, false, err);
        } else if (held) {
          f.Close();
        }
        {
          std::lock_guard<std::mutex> lock(hold.mutex);
          hold.released = true;
          hold.changed.notify_all();
        }
        reader.join();
        f.Close();
        ASSERT_TRUE(reopened) << err;
        if (held) {
          ASSERT_TRUE(reached) << "the read never came to the point";
          EXPECT_FALSE(ok);
          EXPECT_EQ(readErr, "文件未打开");
          EXPECT_EQ(got, 0u);
          continue;
        }
        ASSERT_TRUE(ok) << readErr;
        ASSERT_EQ(got, c.length);
        std::string where;
        EXPECT_TRUE(ChunksUniform(out, c.offset, where)) << where;
        for (uint64_t at = 0; at < c.length; at += kC - (c.offset + at) % kC) {
          ASSERT_EQ(out[at], static_cast<char>(1 + (c.offset + at) / kC)) << "byte " << at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tsn
