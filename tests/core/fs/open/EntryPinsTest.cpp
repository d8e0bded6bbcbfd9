// The pins of entries and the notes of renames on their own: a waiting rename is served before
// new pins below it, and an open learns only of the renames of its own path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/fs/open/EntryPins.h"
#include "platform/Path.h"

namespace tsn::test {
namespace {

using sys::JoinPath;

const std::u16string kRoot = u"v";

// Waits (bounded) until `ready` holds under `lock`.
bool WaitUntilTrue(Mutex& lock, const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    {
      MutexLock guard(lock);
      if (ready()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A rename waits for a pin below its folder: new pins there wait behind it and are granted only
// once it is over; a pin elsewhere, and one of a thread that holds a pin already (the rename may
// be waiting for it), are not held back.
TEST(EntryPins, NewPinsWaitBehindAWaitingRename) {
  Mutex lock;
  EntryPins pins;
  const std::u16string folder = JoinPath(kRoot, u"a");
  const auto far = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  EntryPins::Pin held;
  {
    MutexLock guard(lock);
    held = pins.PinLocked(JoinPath(folder, u"f"));
  }
  std::atomic<bool> renamed{false};
  std::thread rename([&] {
    MutexLock guard(lock);
    EXPECT_TRUE(pins.WaitUnpinnedLocked(guard, {&folder}, far));
    renamed = true;
  });
  ASSERT_TRUE(WaitUntilTrue(lock, [&] { return pins.RenamesWaitingLocked() == 1; }));
  uint64_t granted = 0;
  {
    MutexLock guard(lock);
    granted = pins.PinsGrantedLocked();
  }
  std::thread query([&] {
    MutexLock guard(lock);
    int waits = 0;
    while (pins.WaitBehindRenameLocked(guard, JoinPath(folder, u"q"), far)) ++waits;
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(renamed) << "granted only after the rename";
    pins.UnpinLocked(pins.PinLocked(JoinPath(folder, u"q")));
  });
  ASSERT_TRUE(WaitUntilTrue(lock, [&] { return pins.PinsWaitingLocked() == 1; }));
  std::thread elsewhere([&] {
    MutexLock guard(lock);
    EXPECT_FALSE(pins.WaitBehindRenameLocked(guard, JoinPath(kRoot, u"ab"), far));
    pins.UnpinLocked(pins.PinLocked(JoinPath(kRoot, u"ab")));
  });
  elsewhere.join();
  {
    MutexLock guard(lock);
    // This thread holds a pin the rename waits for: it is not held back.
    EXPECT_FALSE(pins.WaitBehindRenameLocked(guard, JoinPath(folder, u"g"), far));
    EXPECT_EQ(pins.PinsGrantedLocked(), granted + 1) << "none granted below the waiting rename";
    EXPECT_FALSE(renamed);
    pins.UnpinLocked(held);
  }
  rename.join();
  query.join();
  MutexLock guard(lock);
  EXPECT_EQ(pins.PinsGrantedLocked(), granted + 2);
  EXPECT_EQ(pins.PinsWaitingLocked(), 0);
}

EntryPins::Prepared Move(const std::u16string& from, const std::u16string& to) {
  return EntryPins::Prepared{{from, to, std::u16string()}};
}

// An open that resolves while a thousand renames happen elsewhere is not sent back; a rename of
// a folder above its path is. The notes go once no open that began before them still resolves.
TEST(EntryPins, AnOpenLearnsOnlyOfRenamesOfItsOwnPath) {
  Mutex lock;
  MutexLock guard(lock);
  EntryPins pins;
  const std::u16string own = JoinPath(JoinPath(kRoot, u"docs"), u"own");
  const uint64_t since = pins.BeginResolveLocked();
  for (int i = 0; i < 1000; ++i) {
    const std::u16string name =
        u"x" + std::u16string(1, u'a' + i % 26) + std::u16string(1, u'a' + i / 26 % 26);
    EntryPins::Prepared move = Move(JoinPath(kRoot, name), JoinPath(kRoot, name + u"2"));
    pins.NoteLocked(move);
  }
  EXPECT_FALSE(pins.MovedSinceLocked(since, own)) << "renames elsewhere";
  const uint64_t later = pins.BeginResolveLocked();
  EntryPins::Prepared above = Move(JoinPath(kRoot, u"docs"), JoinPath(kRoot, u"papers"));
  pins.NoteLocked(above);
  EXPECT_TRUE(pins.MovedSinceLocked(since, own)) << "a folder above it renamed";
  EXPECT_TRUE(pins.MovedSinceLocked(later, own));
  EXPECT_FALSE(pins.MovedSinceLocked(later, JoinPath(kRoot, u"docsx")));
  pins.EndResolveLocked(since);
  EXPECT_EQ(pins.NotesLocked(), 1u) << "only the one the later open may still need";
  pins.EndResolveLocked(later);
  EXPECT_EQ(pins.NotesLocked(), 0u);
  EntryPins::Prepared unseen = Move(own, JoinPath(kRoot, u"mine"));
  pins.NoteLocked(unseen);
  EXPECT_EQ(pins.NotesLocked(), 0u) << "no open resolving: nothing kept";
}

}  // namespace
}  // namespace tsn::test
