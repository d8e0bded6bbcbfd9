/*
 * Exercises the File wrapper: CreateFile-style dispositions, positioned and scattered reads and
 * writes, flushes, length changes, zeroed ranges, moves and removals. Tests that need faults
 * construct a ScopedFileFaults, which injects short reads, failures armed with set error numbers,
 * and hooks run inside a flush or a length change, all limited to that test's scope. LastWinError
 * is read straight after a failing call to check the number it left.
 */
#include "platform/File.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/ReadOnlyFile.h"
#include "platform/WinError.h"
#include "tests/support/NumberReasons.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wine.h"

namespace tsn::sys {
namespace {

using test::TempDir;
using test::WriteFileBytes;

// Reads up to 1 << 26 bytes (64 MiB) and turns any failed read into "<missing>", so a file's
// absence compares as a plain string.
std::string Contents(const std::u16string& path) {
  const auto bytes = ReadWholeFile(path, 1 << 26);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

// A failed open is recorded as a test failure with its error number, and a default File is
// returned so the test can go on.
File OpenOrFail(const std::u16string& path, uint32_t access, Disposition disposition) {
  auto file = File::Open(path, access, kShareAll, disposition);
  EXPECT_TRUE(file.has_value()) << "winerr " << LastWinError();
  return file ? std::move(*file) : File();
}

TEST(File, DispositionsFollowCreateFile) {
  struct Case {
    Disposition disposition;
    bool exists;
    uint32_t error;        // 0: the open succeeds
    const char* contents;  // what the file holds afterwards
  };
  // For example, kTruncateExisting on an existing file opens it and leaves it empty, while on a
  // missing one it fails with not-found and creates nothing.
  const Case cases[] = {
      {Disposition::kCreateNew, false, 0, ""},
      {Disposition::kCreateNew, true, kErrFileExists, "old"},
      {Disposition::kCreateAlways, false, 0, ""},
      {Disposition::kCreateAlways, true, 0, ""},
      {Disposition::kOpenExisting, false, kErrFileNotFound, "<missing>"},
      {Disposition::kOpenExisting, true, 0, "old"},
      {Disposition::kOpenAlways, false, 0, ""},
      {Disposition::kOpenAlways, true, 0, "old"},
      {Disposition::kTruncateExisting, false, kErrFileNotFound, "<missing>"},
      {Disposition::kTruncateExisting, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << static_cast<int>(c.disposition)
                                    << (c.exists ? " existing" : " missing"));
    // A fresh folder per case keeps an earlier case's file from counting as existing.
    TempDir dir;
    const auto path = dir.Child(u"f");
    if (c.exists) {
      ASSERT_TRUE(WriteFileBytes(path, "old"));
    }
    auto file = File::Open(path, kAccessReadWrite, kShareNone, c.disposition);
    EXPECT_EQ(file.has_value(), c.error == 0);
    if (!file) {
      EXPECT_EQ(LastWinError(), c.error);
    }
    // The handle, opened with kShareNone, is closed before Contents opens the path again.
    file.reset();
    EXPECT_EQ(Contents(path), c.contents);
  }
}

TEST(File, RefusesFolders) {
  TempDir dir;
  for (uint32_t access : {kAccessRead, kAccessReadWrite}) {
    EXPECT_FALSE(File::Open(dir.Path(), access, kShareAll, Disposition::kOpenExisting));
    EXPECT_EQ(LastWinError(), test::FolderForFileError());
  }
}

// A scattered read fills its pieces in order from one place of the file, in one call or (with
// short system reads) piece by piece, and stops where the file ends.
TEST(File, ScatteredReadsFillThePiecesInOrderUpToTheEnd) {
  TempDir dir;
  std::string data(100, '\0');
  // Byte i holds i + 1, so each position has its own value and any misordering shows.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i + 1);
  File file = OpenOrFail(dir.Child(u"f"), kAccessReadWrite, Disposition::kCreateNew);
  ASSERT_TRUE(file.WriteAt(0, data.data(), data.size()));
  struct Case {
    uint64_t offset;
    size_t expectDone;
  };
  for (uint32_t limit : {0u, 7u}) {
    test::ScopedFileFaults faults;
    faults->readPieceLimit = limit;
    // With 100 bytes and pieces of 3 + 50 + 20 = 73: offset 10 leaves 90 bytes and fills all 73;
    // offset 40 leaves 60, filling a and b and 7 of tail; offset 45 leaves 55, 2 in tail; offset
    // 100 leaves 0.
    for (const Case& c : {Case{10, 73}, Case{40, 60}, Case{45, 55}, Case{100, 0}}) {
      std::string a(3, '.'), b(50, '.'), tail(20, '.');
      const File::ReadPiece pieces[] = {{a.data(), a.size()}, {b.data(), b.size()},
                                        {tail.data(), tail.size()}};
      // The start value of 99 proves that an expected 0 was written by the call.
      size_t done = 99;
      ASSERT_TRUE(file.ReadScatterAt(c.offset, pieces, &done));
      EXPECT_EQ(done, c.expectDone) << c.offset << " limit " << limit;
      // Each piece holds the file's bytes as far as it reached, and is left alone after that.
      std::string expect = data.substr(std::min<uint64_t>(c.offset, data.size()));
      expect.resize(a.size() + b.size() + tail.size(), '.');
      EXPECT_EQ(a + b + tail, expect) << c.offset << " limit " << limit;
    }
  }
}

TEST(File, PositionedReadsAndWritesSurviveShortTransfers) {
  TempDir dir;
  test::ScopedFileFaults faults;
  // With readPieceLimit set to 7, the 100000-byte read below must go through many short system
  // reads.
  faults->readPieceLimit = 7;
  File file = OpenOrFail(dir.Child(u"f"), kAccessReadWrite, Disposition::kCreateNew);
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  ASSERT_TRUE(file.WriteAt(5, data.data(), data.size()));
  EXPECT_EQ(file.Size(), 100005u);

  std::string back(data.size(), '\0');
  size_t got = 0;
  ASSERT_TRUE(file.ReadAt(5, back.data(), back.size(), &got));
  EXPECT_EQ(got, data.size());
  EXPECT_EQ(back, data);
  // The gap before the first write reads as zeros; a read past the end is cut short.
  char head[5] = {1, 1, 1, 1, 1};
  ASSERT_TRUE(file.ReadAt(0, head, sizeof head, &got));
  EXPECT_EQ(std::string(head, 5), std::string(5, '\0'));
  // The file ends at 100005, so a 100-byte read at 100000 gets 5 bytes, and a read at 200000 still
  // succeeds with 0.
  ASSERT_TRUE(file.ReadAt(100000, back.data(), 100, &got));
  EXPECT_EQ(got, 5u);
  ASSERT_TRUE(file.ReadAt(200000, back.data(), 100, &got));
  EXPECT_EQ(got, 0u);
}

TEST(File, ArmedWriteFailsOnceWithItsNumber) {
  TempDir dir;
  test::ScopedFileFaults faults;
  File file = OpenOrFail(dir.Child(u"f"), kAccessReadWrite, Disposition::kCreateNew);
  // Arm(n) fails the n-th following call once, here the second write with disk-full; the next
  // write succeeds again.
  faults->write.Arm(2);
  EXPECT_TRUE(file.WriteAt(0, "a", 1));
  EXPECT_FALSE(file.WriteAt(1, "b", 1));
  EXPECT_EQ(LastWinError(), kErrDiskFull);
  EXPECT_TRUE(file.WriteAt(1, "c", 1));
  faults->setEnd.Arm(1);
  EXPECT_FALSE(file.SetEndOfFile(10));
  faults->flush.Arm(1);
  EXPECT_FALSE(file.Flush());
  EXPECT_EQ(LastWinError(), kErrIoDevice);
  EXPECT_TRUE(file.Flush());
  file.Close();
  // The write of "b" failed and SetEndOfFile(10) failed, so the file keeps length 2, with "c" at
  // offset 1.
  EXPECT_EQ(Contents(dir.Child(u"f")), "ac");
}

// A flush of the whole volume lets each file written before it skip its own drive flush; a file
// it did not cover (another volume), a test watching flushes or a failure still to come sees the
// full flush of each file.
TEST(File, FlushOfTheVolumeCoversTheFilesOnIt) {
  TempDir dir;
  test::ScopedFileFaults faults;
  File a = OpenOrFail(dir.Child(u"a"), kAccessReadWrite, Disposition::kCreateNew);
  File b = OpenOrFail(dir.Child(u"b"), kAccessReadWrite, Disposition::kCreateNew);
  ASSERT_TRUE(a.WriteAt(0, "a", 1) && b.WriteAt(0, "b", 1));
  const std::optional<uint64_t> volume = a.FlushVolume();
  EXPECT_EQ(CanFlushVolumes(), volume.has_value());
#if defined(_WIN32)
  EXPECT_FALSE(volume.has_value()) << "no volume flush for a user";
#else
  ASSERT_TRUE(volume.has_value());
  // The hook captures nothing, so the counter it bumps is static.
  static std::atomic<int> flushesEntered{0};
  faults->flushEntered = [] { ++flushesEntered; };
  // The same volume value covers b, so no flush of its own runs; value + 1 stands for another
  // volume and forces one.
  EXPECT_TRUE(b.FlushCovered(*volume));
  EXPECT_EQ(flushesEntered.load(), 0) << "covered: no flush of its own";
  EXPECT_TRUE(b.FlushCovered(*volume + 1));
  EXPECT_EQ(flushesEntered.load(), 1) << "another volume: flushed in full";
  EXPECT_FALSE(a.FlushVolume().has_value()) << "a test watching each flush";
  faults->flushEntered = nullptr;
  faults->flush.Arm(1);
  EXPECT_FALSE(a.FlushVolume().has_value()) << "a failure to come is met by a file's own flush";
  EXPECT_FALSE(b.FlushCovered(*volume + 1));
  EXPECT_EQ(LastWinError(), kErrIoDevice);
#endif
}

TEST(File, SizeEndOfFileAndZeroRange) {
  TempDir dir;
  File file = OpenOrFail(dir.Child(u"f"), kAccessReadWrite, Disposition::kCreateNew);
  const std::string data(300000, 'x');
  ASSERT_TRUE(file.WriteAt(0, data.data(), data.size()));
  ASSERT_TRUE(file.SetSparse());
  if (!file.ZeroRange(4096, 200000)) {
    // Wine's files have no FSCTL_SET_ZERO_DATA: the "cannot" answer whose callers write zeros.
    ASSERT_TRUE(test::RunningUnderWine()) << "winerr " << LastWinError();
    const std::string zeros(200000, '\0');
    ASSERT_TRUE(file.WriteAt(4096, zeros.data(), zeros.size()));
  }
  EXPECT_EQ(file.Size(), data.size());
  ASSERT_TRUE(file.SetEndOfFile(500000));
  EXPECT_EQ(file.Size(), 500000u);
  ASSERT_TRUE(file.SetEndOfFile(250000));
  file.Close();
  // Extending to 500000 and cutting to 250000 keeps the original 'x's from 204096 up to 250000,
  // that is 45904 of them after the zeroed range.
  const std::string expect = std::string(4096, 'x') + std::string(200000, '\0') +
                             std::string(250000 - 204096, 'x');
  EXPECT_EQ(Contents(dir.Child(u"f")), expect);

  test::ScopedFileFaults faults;
  // zeroRangeFails makes ZeroRange report kErrNotSupported, the answer that callers meet by
  // writing zeros.
  faults->zeroRangeFails = true;
  File again = OpenOrFail(dir.Child(u"f"), kAccessReadWrite, Disposition::kOpenExisting);
  EXPECT_FALSE(again.ZeroRange(0, 10));
  EXPECT_EQ(LastWinError(), kErrNotSupported);
}

// Reads and writes at positions run on the same handle beside a change of length (chunk reads
// and write-backs do, with the file's lock let go): they must not move where the file ends.
TEST(File, SetEndOfFileIgnoresPositionedIoBesideIt) {
  TempDir dir;
  test::ScopedFileFaults faults;
  // The hook captures nothing, so it reaches the file through this static pointer, which is
  // cleared before the file goes out of scope.
  static File* shared = nullptr;
  File file = OpenOrFail(dir.Child(u"f"), kAccessReadWrite, Disposition::kCreateNew);
  const std::string data(1000, 'x');
  ASSERT_TRUE(file.WriteAt(0, data.data(), data.size()));
  shared = &file;
  faults->setEndEntered = [] {
    char byte = 0;
    size_t done = 0;
    EXPECT_TRUE(shared->ReadAt(10, &byte, 1, &done));
    EXPECT_TRUE(shared->WriteAt(20, "y", 1));
  };
  // The write at 20 inside the hook lies below both new ends, so the sizes must be exactly 8192
  // and then 500.
  ASSERT_TRUE(file.SetEndOfFile(8192));
  EXPECT_EQ(file.Size(), 8192u);
  ASSERT_TRUE(file.SetEndOfFile(500));
  EXPECT_EQ(file.Size(), 500u);
  faults->setEndEntered = nullptr;
  shared = nullptr;
}

TEST(File, MovesWithAndWithoutReplace) {
  TempDir dir;
  const auto a = dir.Child(u"a"), b = dir.Child(u"b"), c = dir.Child(u"c");
  ASSERT_TRUE(WriteFileBytes(a, "A"));
  ASSERT_TRUE(WriteFileBytes(b, "B"));

  EXPECT_FALSE(MoveEntry(a, b, 0));
  const uint32_t err = LastWinError();
  // Either of two error numbers is accepted for a name that is taken; both files must stay as they
  // were.
  EXPECT_TRUE(err == kErrAlreadyExists || err == kErrFileExists) << err;
  EXPECT_EQ(Contents(a), "A");
  EXPECT_EQ(Contents(b), "B");

  EXPECT_TRUE(MoveEntry(a, c, 0));
  EXPECT_EQ(Contents(c), "A");
  EXPECT_EQ(Contents(a), "<missing>");

  EXPECT_TRUE(MoveEntry(c, b, kMoveReplaceExisting | kMoveWriteThrough));
  EXPECT_EQ(Contents(b), "A");
  EXPECT_EQ(Contents(c), "<missing>");

  // The source c was already moved away, so even with replace the move fails with not-found.
  EXPECT_FALSE(MoveEntry(c, a, kMoveReplaceExisting));
  EXPECT_EQ(LastWinError(), kErrFileNotFound);
}

TEST(File, RemovesFilesOnly) {
  TempDir dir;
  const auto f = dir.Child(u"f");
  ASSERT_TRUE(WriteFileBytes(f, "x"));
  EXPECT_TRUE(RemoveFile(f));
  EXPECT_FALSE(RemoveFile(f));
  EXPECT_EQ(LastWinError(), kErrFileNotFound);
  EXPECT_FALSE(RemoveFile(dir.Path()));
  EXPECT_EQ(LastWinError(), test::FolderForFileError());
}

// A removal that holds the file takes its name at once; on POSIX the handle still reaches the
// file, whose blocks go only when it closes. A removal that fails holds nothing.
TEST(File, RemovalHoldingTheFileTakesItsNameAtOnce) {
  TempDir dir;
  const auto f = dir.Child(u"f");
  ASSERT_TRUE(WriteFileBytes(f, "abc"));
  File held;
  EXPECT_TRUE(RemoveFileHeld(f, held));
  EXPECT_EQ(Contents(f), "<missing>");
#if defined(_WIN32)
  EXPECT_FALSE(held.IsOpen());
#else
  ASSERT_TRUE(held.IsOpen());
  EXPECT_EQ(held.Size(), std::optional<uint64_t>(3));
#endif
  // A failed removal leaves held closed, including one that had held a file before.
  EXPECT_FALSE(RemoveFileHeld(f, held));
  EXPECT_EQ(LastWinError(), kErrFileNotFound);
  EXPECT_FALSE(held.IsOpen());
  EXPECT_FALSE(RemoveFileHeld(dir.Path(), held));
  EXPECT_EQ(LastWinError(), test::FolderForFileError());
  EXPECT_FALSE(held.IsOpen());
}

TEST(File, MovedHandleOwnsTheFile) {
  TempDir dir;
  File first = OpenOrFail(dir.Child(u"f"), kAccessReadWrite, Disposition::kCreateNew);
  File second = std::move(first);
  // The moved-from handle reports closed, so only second owns the file and writes to it.
  EXPECT_FALSE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_TRUE(second.WriteAt(0, "z", 1));
  second.Close();
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(Contents(dir.Child(u"f")), "z");
}

}  // namespace
}  // namespace tsn::sys
