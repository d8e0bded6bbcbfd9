// The disk sync after the last close of a file: the close returns before it, and the flushes
// and the teardown wait for it, retry it and report its failure.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/ScopedFileFaults.h"

namespace tsn::test {
namespace {

using namespace std::chrono_literals;

// Holds every disk sync of the process at its start until Open(); a sync held longer than 10 s
// goes on and is noted (the hang guard).
struct SyncGate {
  std::mutex lock;
  std::condition_variable changed;
  int entered = 0;
  bool open = false;
  bool timedOut = false;

  static SyncGate* current;
  static void Hold() {
    SyncGate& gate = *current;
    std::unique_lock<std::mutex> guard(gate.lock);
    ++gate.entered;
    gate.changed.notify_all();
    if (!gate.changed.wait_for(guard, 10s, [&] { return gate.open; })) gate.timedOut = true;
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, 10s, [&] { return entered > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(lock);
    open = true;
    changed.notify_all();
  }
};
SyncGate* SyncGate::current = nullptr;

class VaultFsSyncTest : public VaultFsFixture {
 protected:
  // Creates a file holding `data` and closes it.
  void WriteAndClose(const std::u16string& path, const std::string& data) {
    DriverCalls calls(Encrypted());
    OpenFileCtx* ctx = calls.MustCreate(path);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(calls.Write(ctx, 0, data), STATUS_SUCCESS);
    calls.Close(ctx);
  }
};

TEST_F(VaultFsSyncTest, TheLastCloseReturnsBeforeTheSyncThatFlushesAndTeardownWaitFor) {
  struct Waiter {
    const char* name;
    std::u16string path;
    std::function<NTSTATUS(VaultFsCore&, OpenFileCtx*)> wait;
    bool closesContexts = false;
  };
  const Waiter waiters[] = {
      {"volume flush", u"\\volume",
       [](VaultFsCore& fs, OpenFileCtx*) { return fs.Flush(nullptr, nullptr); }},
      {"flush of the file", u"\\file",
       [](VaultFsCore& fs, OpenFileCtx* ctx) { return fs.Flush(ctx, nullptr); }},
      {"teardown", u"\\teardown",
       [](VaultFsCore& fs, OpenFileCtx*) {
         fs.Teardown(nullptr);
         return STATUS_SUCCESS;
       },
       true},
  };
  for (const Waiter& waiter : waiters) {
    SCOPED_TRACE(waiter.name);
    ScopedFileFaults faults;
    SyncGate gate;
    SyncGate::current = &gate;
    faults->flushEntered = &SyncGate::Hold;
    const std::u16string& path = waiter.path;
    WriteAndClose(path, "closed before its sync");
    ASSERT_TRUE(gate.WaitEntered()) << "the close hands the file to the syncer";
    // The file reopened for the flush has nothing of its own to sync.
    DriverCalls calls(Encrypted());
    OpenFileCtx* reopened = calls.MustOpen(path);
    ASSERT_NE(reopened, nullptr);
    const std::u16string backing = reopened->backingPath;
    auto waiting = std::async(std::launch::async, [&] { return waiter.wait(Encrypted(), reopened); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "it waits for the sync";
    gate.Open();
    EXPECT_EQ(waiting.get(), STATUS_SUCCESS);
    if (!waiter.closesContexts) calls.Close(reopened);
    EXPECT_FALSE(gate.timedOut) << "the close waited for the sync";
    faults->flushEntered = nullptr;
    EXPECT_EQ(ReadEncrypted(backing), "closed before its sync");
  }
}

TEST_F(VaultFsSyncTest, AFailedSyncIsReportedByTheNextFlushAndRetriedUntilItSucceeds) {
  ScopedFileFaults faults;
  faults->flush.Arm(1);
  WriteAndClose(u"\\bad", "data");
  WriteAndClose(u"\\good", "data");  // its sync succeeds
  Encrypted().WaitForSyncs();

  DriverCalls calls(Encrypted());
  OpenFileCtx* good = calls.MustOpen(u"\\good");
  OpenFileCtx* bad = calls.MustOpen(u"\\bad");
  ASSERT_TRUE(good && bad);
  EXPECT_EQ(Encrypted().Flush(good, nullptr), STATUS_SUCCESS) << "another file's failure";

  faults->flush.Arm(1);  // the retry fails too
  EXPECT_EQ(Encrypted().Flush(bad, nullptr), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Encrypted().Flush(nullptr, nullptr), STATUS_IO_DEVICE_ERROR)
      << "still failed when this flush began: reported although its retry succeeds";
  EXPECT_EQ(Encrypted().Flush(nullptr, nullptr), STATUS_SUCCESS) << "reported once it synced";
  EXPECT_EQ(Encrypted().Flush(bad, nullptr), STATUS_SUCCESS);
  calls.Close(good);
  calls.Close(bad);
}

// A deleted file needs no sync: one still queued is dropped (its handle closed, so that its name
// goes at once on Windows), and the deletion waits for no other file's sync.
TEST_F(VaultFsSyncTest, DeletingAFileDropsItsSyncAndWaitsForNoOtherOne) {
  ScopedFileFaults faults;
  SyncGate gate;
  SyncGate::current = &gate;
  faults->flushEntered = &SyncGate::Hold;
  WriteAndClose(u"\\held", "its sync is held");
  ASSERT_TRUE(gate.WaitEntered());
  WriteAndClose(u"\\queued", "waits behind it");
  DriverCalls calls(Encrypted());
  auto deleting = std::async(std::launch::async, [&] { return calls.Delete(u"\\queued"); });
  EXPECT_EQ(deleting.wait_for(5s), std::future_status::ready) << "waits for the held sync";
  gate.Open();
  EXPECT_EQ(deleting.get(), STATUS_SUCCESS);
  Encrypted().WaitForSyncs();
  {
    std::lock_guard<std::mutex> guard(gate.lock);
    EXPECT_EQ(gate.entered, 1) << "the deleted file was not synced";
  }
  EXPECT_FALSE(gate.timedOut);
  faults->flushEntered = nullptr;
  EXPECT_TRUE(calls.ListNames(u"\\") == std::vector<std::u16string>{u"held"});
  OpenFileCtx* again = calls.MustCreate(u"\\queued");  // the name is free again
  ASSERT_NE(again, nullptr);
  calls.Close(again);
}

}  // namespace
}  // namespace tsn::test
