// The syncer on its own: bursts of closed files, some deleted while they wait, all synced and
// let go.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/fs/VaultFsSyncer.h"
#include "platform/File.h"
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
      const std::u16string path = dir.Child(u"f" + std::u16string(1, u'a' + i % 26) +
                                            std::u16string(1, u'a' + i / 26));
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

}  // namespace
}  // namespace tsn::test
