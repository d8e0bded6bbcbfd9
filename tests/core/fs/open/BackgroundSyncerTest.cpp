// The syncer on its own: bursts of closed files, some deleted while they wait, all synced and
// let go; and the closer of deleted files, which lets every one go.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "core/fs/open/RemovedFiles.h"
#include "core/fs/open/Syncer.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "tests/support/TempDir.h"

namespace tsn::test {
namespace {

sys::File WrittenFile(const std::u16string& path) {
  std::optional<sys::File> file =
      sys::File::Open(path, sys::kAccessReadWrite, sys::kShareAll, sys::Disposition::kCreateNew);
  EXPECT_TRUE(file.has_value());
  if (!file) return {};
  EXPECT_TRUE(file->WriteAt(0, "data", 4));
  return std::move(*file);
}

// The name of the i-th of many files: `prefix` and two letters.
std::u16string NumberedName(std::u16string_view prefix, int i) {
  return std::u16string(prefix) + std::u16string(1, u'a' + i % 26) +
         std::u16string(1, u'a' + i / 26);
}

size_t OpenDescriptors() {
#if defined(_WIN32)
  return 0;
#else
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
#endif
}

// More files than one batch takes, closed faster than they sync, and a few of them deleted while
// they wait: every handle is let go and nothing is reported failed.
TEST(BackgroundSyncer, BurstsAreSyncedWithDeletionsAmongThem) {
  TempDir dir;
  const size_t before = OpenDescriptors();
  {
    BackgroundSyncer syncer;
    for (int i = 0; i < 700; ++i) {
      const std::u16string path = dir.Child(NumberedName(u"f", i));
      syncer.Add(path, WrittenFile(path));
      if (i % 97 == 0) syncer.Forget(path);
    }
    syncer.WaitIdle();
    EXPECT_EQ(OpenDescriptors(), before) << "every handle closed once synced or dropped";
    uint32_t winErr = 0;
    EXPECT_TRUE(syncer.Settle(nullptr, winErr));
    // A lone file after the burst, and one deleted before the thread takes it.
    const std::u16string lone = dir.Child(u"lone"), gone = dir.Child(u"gone");
    syncer.Add(gone, WrittenFile(gone));
    syncer.Forget(gone);
    syncer.Add(lone, WrittenFile(lone));
    syncer.WaitIdle();
    EXPECT_TRUE(syncer.Settle(&lone, winErr));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// Files closed one after another with short pauses, and then none: with no one waiting for
// them, the syncer still syncs and lets go of every one soon after the closes stop.
TEST(BackgroundSyncer, ClosesThatStopAreSyncedWithNoOneWaiting) {
  TempDir dir;
  const size_t before = OpenDescriptors();
  BackgroundSyncer syncer;
  for (int i = 0; i < 20; ++i) {
    const std::u16string path = dir.Child(u"s" + std::u16string(1, u'a' + i));
    syncer.Add(path, WrittenFile(path));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (OpenDescriptors() != before && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(OpenDescriptors(), before) << "every handle synced and closed";
}

// With 64 descriptors left to the process, a long burst of closes never makes the syncer hold
// more than a quarter of them: the closes past that share sync their own files, and every file
// is still synced and let go.
TEST(BackgroundSyncer, HoldsNoMoreThanItsShareOfDescriptors) {
#if defined(_WIN32)
  GTEST_SKIP() << "no limit of open files";
#else
  TempDir dir;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const size_t before = OpenDescriptors();
  // The listing of the descriptors takes one while it counts.
  const rlimit small{static_cast<rlim_t>(before + 64), saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
  size_t most = 0;
  {
    BackgroundSyncer syncer;
    for (int i = 0; i < 600; ++i) {
      const std::u16string path = dir.Child(NumberedName(u"h", i));
      sys::File file = WrittenFile(path);
      if (!file.IsOpen()) break;
      syncer.Add(path, std::move(file));
      most = std::max(most, OpenDescriptors() - before);
    }
    syncer.WaitIdle();
    uint32_t winErr = 0;
    EXPECT_TRUE(syncer.Settle(nullptr, winErr));
    EXPECT_EQ(OpenDescriptors(), before);
  }
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LE(most, 16u) << "a quarter of the 64 descriptors left";
#endif
}

// Handles waiting for their sync follow a rename of their file and of a folder above it: a
// delete of the new name finds them and lets them go at once, as a delete must on Windows,
// where a deleted file keeps its name while a handle is open.
TEST(BackgroundSyncer, HandlesFollowTheirRenamedFiles) {
  TempDir dir;
  const std::u16string from = dir.Child(u"from"), to = dir.Child(u"to");
  ASSERT_TRUE(sys::CreateFolder(from));
  const size_t before = OpenDescriptors();
  BackgroundSyncer syncer;
  std::vector<std::u16string> moved;
  for (int i = 0; i < 200; ++i) {
    const std::u16string name = NumberedName(u"m", i);
    const std::u16string path = sys::JoinPath(from, name);
    syncer.Add(path, WrittenFile(path));
    moved.push_back(sys::JoinPath(to, i % 2 == 0 ? name : u"r" + name));
  }
  // Every other file renamed first, then the folder.
  for (int i = 1; i < 200; i += 2) {
    const std::u16string old = sys::JoinPath(from, sys::LastPathSegment(moved[i]).substr(1));
    ASSERT_TRUE(sys::MoveEntry(old, sys::JoinPath(from, sys::LastPathSegment(moved[i])), 0));
    syncer.Moved(old, sys::JoinPath(from, sys::LastPathSegment(moved[i])));
  }
  ASSERT_TRUE(sys::MoveEntry(from, to, 0));
  syncer.Moved(from, to);
  for (const std::u16string& path : moved) {
    ASSERT_TRUE(sys::RemoveFile(path));
    syncer.Forget(path);
  }
  EXPECT_EQ(OpenDescriptors(), before) << "no handle left under an old name";
  syncer.WaitIdle();
  uint32_t winErr = 0;
  EXPECT_TRUE(syncer.Settle(nullptr, winErr));
}

// Deleted files handed over faster than they are closed, more than the closer holds at once:
// by its end every one is closed.
TEST(RemovedFileCloser, ClosesEveryDeletedFileByItsEnd) {
  TempDir dir;
  const size_t before = OpenDescriptors();
  {
    RemovedFileCloser closer;
    for (int i = 0; i < 300; ++i) {
      const std::u16string path = dir.Child(NumberedName(u"r", i));
      WrittenFile(path).Close();
      sys::File held;
      ASSERT_TRUE(sys::RemoveFileHeld(path, held));
      closer.Add(std::move(held));
    }
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(dir.Path())));
}

// Each handle is closed while the closer goes on, however long after the one before it comes:
// at once, while the thread that closed that one still looks again by itself, and after it has
// gone to sleep (it must be woken).
TEST(RemovedFileCloser, ClosesAHandleWhateverTheGapBeforeIt) {
  TempDir dir;
  const size_t before = OpenDescriptors();
  RemovedFileCloser closer;
  const auto gaps = {std::chrono::milliseconds(0), std::chrono::milliseconds(3),
                     RemovedFileCloser::kLinger + std::chrono::milliseconds(30)};
  int number = 0;
  for (const auto gap : gaps) {
    std::this_thread::sleep_for(gap);
    const std::u16string path = dir.Child(NumberedName(u"g", number++));
    WrittenFile(path).Close();
    sys::File held;
    ASSERT_TRUE(sys::RemoveFileHeld(path, held));
    closer.Add(std::move(held));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (OpenDescriptors() != before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(OpenDescriptors(), before) << "after a gap of " << gap.count() << " ms";
  }
}

}  // namespace
}  // namespace tsn::test
