// The tray program's mount flow without windows, on a real FUSE mount against the fake vault
// service: the mount job leaves a prepared session pending, the promotion hands it to the mount
// thread, a second promotion is refused while that thread runs, the thread frees its session
// and reports the end, and quitting while a mount is being prepared leaves nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "gui/app/MountFlow.h"
#include "gui/app/MountRunner.h"
#include "gui/app/TaskQueue.h"
#include "platform/Env.h"
#include "platform/MountPoint.h"
#include "platform/Utf.h"
#include "tests/service/MountSessionFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"
#include "tests/support/posix/FuseMount.h"

namespace tsn {
namespace {

using namespace std::chrono_literals;
using test::FakeFault;
using test::FakeRoute;
using test::FakeVault;

constexpr uint32_t kZ = uint32_t{1} << ('Z' - 'A');

// A count that tests can wait on, bounded.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++n_;
    changed_.notify_all();
  }
  bool WaitFor(int n, std::chrono::milliseconds within = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return n_ >= n; });
  }
  int Value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return n_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int n_ = 0;
};

class MountController : public test::MountSessionTest {
 protected:
  MountJobInput Input() const {
    MountJobInput in;
    in.apiBase = fake.BaseUrl();
    in.vaultId = kVaultId;
    in.vaultName = u"工作";
    return in;  // no folder preference, no drive asked for
  }

  bool PendingPrepared() {
    std::lock_guard<std::mutex> lock(runner.Slots()->mutex);
    return runner.Slots()->pending && runner.Slots()->pending->Prepared();
  }
  bool SlotsEmpty() {
    std::lock_guard<std::mutex> lock(runner.Slots()->mutex);
    return !runner.Slots()->pending && !runner.Slots()->active;
  }
  static bool WaitDrive(bool mounted) {
    for (int i = 0; i < 500; ++i) {
      if (((sys::DrivesInUse() & kZ) != 0) == mounted) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  Counter ended;
  MountRunner runner{[this] { ended.Add(); }};
};

TEST_F(MountController, PreparedSessionRunsOnTheMountThreadUntilUnmounted) {
  if (!test::FuseCanMount()) GTEST_SKIP() << "FUSE cannot mount here";
  const TaskQueue::TaskResult r = RunMountJob(Input(), *runner.Slots(), events.Notify(), nullptr);
  ASSERT_TRUE(r.ok) << ToUtf8(r.message);
  EXPECT_EQ(r.kind, TaskQueue::kKindMountPrepared);
  EXPECT_TRUE(r.message.empty()) << "the status line is emptied";
  EXPECT_EQ(r.vaultId, kVaultId);
  EXPECT_TRUE(PendingPrepared()) << "kept until the controller promotes it";
  const std::filesystem::path folder(ToUtf8(AppDataDir()) + "/vaults/" + kVaultId);
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << "the default folder was made";

  runner.RequestStop();  // the unmount command stops only an active session
  ASSERT_TRUE(runner.Promote());
  EXPECT_TRUE(runner.ThreadLive());
  ASSERT_TRUE(events.WaitFor(MountEvent::Mounting).has_value());
  ASSERT_TRUE(WaitDrive(true)) << "the mount did not come up";
  UiStateSnapshot s;
  s.mountedVaultName = u"工作";
  const auto balloon =
      ApplyMountEvent(s, 1, "", 0, [this] { return runner.MountPointNow(); });
  EXPECT_EQ(s.mountPoint, u"Z:");
  EXPECT_EQ(balloon->text, u"工作 → Z:");

  // Another prepared session while this one runs: dropped at once, the drive left alone.
  runner.Slots()->pending = std::make_unique<MountSession>();
  EXPECT_FALSE(runner.Promote());
  EXPECT_EQ(runner.Slots()->pending, nullptr);
  EXPECT_NE(sys::DrivesInUse() & kZ, 0u);
  EXPECT_EQ(ended.Value(), 0);

  runner.RequestStop();
  ASSERT_TRUE(ended.WaitFor(1)) << "the mount thread did not end";
  EXPECT_FALSE(runner.ThreadLive());
  EXPECT_TRUE(SlotsEmpty()) << "the thread freed the session it ran";
  const auto unmounted = events.WaitFor(MountEvent::Unmounted);
  ASSERT_TRUE(unmounted.has_value());
  EXPECT_EQ(unmounted->number, 0);
  EXPECT_EQ(sys::DrivesInUse() & kZ, 0u);
  EXPECT_EQ(fake.Requests(FakeRoute::Unmount).size(), 1u);

  // The next promotion joins the ended thread and runs the new session.
  runner.Slots()->pending = std::make_unique<MountSession>();  // not prepared: ends at once
  EXPECT_TRUE(runner.Promote());
  ASSERT_TRUE(ended.WaitFor(2));
  EXPECT_TRUE(SlotsEmpty());
}

TEST_F(MountController, StopBeforeTheThreadRunsEndsWithoutEvents) {
  if (!test::FuseCanMount()) GTEST_SKIP() << "FUSE cannot mount here";
  ASSERT_TRUE(RunMountJob(Input(), *runner.Slots(), events.Notify(), nullptr).ok);
  {
    // A stop that comes after the promotion but before the run: no mount, the session freed.
    std::lock_guard<std::mutex> lock(runner.Slots()->mutex);
    runner.Slots()->pending->RequestStop();
  }
  ASSERT_TRUE(runner.Promote());
  ASSERT_TRUE(ended.WaitFor(1));
  EXPECT_TRUE(SlotsEmpty());
  for (const test::RecordedEvent& e : events.All()) {
    EXPECT_NE(e.event, MountEvent::Mounting);
    EXPECT_NE(e.event, MountEvent::Unmounted);
  }
}

// Quitting while the worker waits in the password dialog: the queue is shut down and the
// controller's part of the mount goes; the job then returns and frees its session itself.
TEST_F(MountController, QuitDuringPreparationLeavesNothingBehind) {
  const test::ZkMaterial zk = test::WrapUnderPassword(test::MakeKey(9), "pw");
  fake.PutVault(FakeVault::ZeroKnowledge("zk1", "私人", zk.blob, zk.kdfParams));
  std::mutex mutex;
  std::condition_variable changed;
  bool asking = false;
  bool answer = false;
  const PromptKekFn prompt = [&](const KdfParams&, unsigned char (&)[32], std::string& err) {
    std::unique_lock<std::mutex> lock(mutex);
    asking = true;
    changed.notify_all();
    changed.wait_for(lock, 10s, [&] { return answer; });
    err.clear();  // cancelled
    return false;
  };
  Counter delivered;
  std::u16string message;
  std::weak_ptr<MountSlots> slotsSeen;
  {
    auto queue = std::make_unique<TaskQueue>([&](std::unique_ptr<TaskQueue::TaskResult> r) {
      message = r->message;
      delivered.Add();
    });
    auto owner = std::make_unique<MountRunner>(nullptr);
    slotsSeen = owner->Slots();
    MountJobInput in = Input();
    in.vaultId = "zk1";
    queue->Post(u"挂载", [in, slots = owner->Slots(), prompt, this](std::atomic<bool>&) {
      return RunMountJob(in, *slots, events.Notify(), prompt);
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return asking; }));
    }
    owner.reset();  // quit: the mount stopped and joined, the controller's slots let go
    queue->Shutdown();
    queue.reset();
    EXPECT_FALSE(slotsSeen.expired()) << "the preparing job keeps them";
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    answer = true;
  }
  changed.notify_all();
  ASSERT_TRUE(delivered.WaitFor(1));
  EXPECT_EQ(message, u"挂载失败：安全密码输入取消");
  for (int i = 0; i < 250 && !slotsSeen.expired(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(slotsSeen.expired()) << "the session and its slots are gone with the job";
  EXPECT_TRUE(fake.Sessions().empty()) << "the service session was released";
}

// The session identifier a recorded request carries in its body.
std::string SessionOf(const test::RecordedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  return body.is_object() ? body.value("sessionId", std::string()) : std::string();
}

// A quit while the service holds the mount request: the session the request asks for is
// released with the request's own identifier, and released again while the service says it
// released nothing (the request may still open it); once the service says it did, no more.
TEST_F(MountController, QuitWhileTheMountRequestIsOutReleasesItsSession) {
  struct Case {
    const char* name;
    std::optional<std::string> releaseAnswer;  // none: the service's own ("released": false)
    bool again;                                // released more than once
  };
  const Case cases[] = {
      {"nothing released", std::nullopt, true},
      {"released", R"({"code":200,"message":"ok","data":{"released":true}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearRequests();
    fake.SetFault(FakeRoute::Mount, FakeFault::Of(FakeFault::Kind::Hang));
    if (c.releaseAnswer) fake.SetFault(FakeRoute::Unmount, FakeFault::Answer(200, *c.releaseAnswer));
    MountRunner quitting(nullptr);
    auto job = std::async(std::launch::async, [this, &quitting] {
      return RunMountJob(Input(), *quitting.Slots(), events.Notify(), nullptr);
    });
    bool asked = false;
    for (int i = 0; i < 500 && !asked; ++i) {
      asked = !fake.Requests(FakeRoute::Mount).empty();
      if (!asked) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(asked) << "the mount request never came";
    quitting.Close();  // the quit
    EXPECT_TRUE(quitting.Preparing());
    EXPECT_TRUE(quitting.ReleaseAskedSession(std::chrono::steady_clock::now() + 2500ms));
    for (int i = 0; i < 500 && quitting.Releasing(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(quitting.Releasing()) << "the releases end by themselves";
    const auto releases = fake.Requests(FakeRoute::Unmount);
    ASSERT_GE(releases.size(), 1u);
    EXPECT_EQ(releases.size() > 1, c.again) << releases.size();
    const std::string session = SessionOf(fake.Requests(FakeRoute::Mount).front());
    EXPECT_FALSE(session.empty());
    for (const auto& r : releases) EXPECT_EQ(SessionOf(r), session);
    fake.ClearFaults();
    fake.ReleaseHangs();
    job.wait();
  }
}

// A job whose mount request was answered leaves nothing to send: its session releases itself.
TEST_F(MountController, AnAnsweredMountRequestLeavesNoReleaseToSend) {
  ASSERT_TRUE(RunMountJob(Input(), *runner.Slots(), events.Notify(), nullptr).ok);
  EXPECT_FALSE(runner.ReleaseAskedSession(std::chrono::steady_clock::now() + 4s));
  EXPECT_TRUE(fake.Requests(FakeRoute::Unmount).empty());
}

// A mount that fails after its preparation (here the mount-point folder went away meanwhile)
// says why: the unmounted event carries the reason, the status line and the balloon show it,
// and the slots are empty again.
TEST_F(MountController, AFailedMountTellsItsReason) {
  MountJobInput in = Input();
  in.mountPoint = runtime.Child(u"gone");
  ASSERT_TRUE(test::MakeFolder(in.mountPoint));
  ASSERT_TRUE(RunMountJob(in, *runner.Slots(), events.Notify(), nullptr).ok);
  ASSERT_TRUE(std::filesystem::remove(ToUtf8(in.mountPoint)));
  ASSERT_TRUE(runner.Promote());
  ASSERT_TRUE(ended.WaitFor(1));
  EXPECT_TRUE(SlotsEmpty());
  const auto unmounted = events.WaitFor(MountEvent::Unmounted);
  ASSERT_TRUE(unmounted.has_value());
  EXPECT_EQ(unmounted->number, 1);
  // The reason in words first, then its status number.
  const size_t number = unmounted->text.find("（NTSTATUS=0x");
  ASSERT_NE(number, std::string::npos) << unmounted->text;
  EXPECT_GT(number, 0u) << unmounted->text;
  EXPECT_TRUE(unmounted->text.ends_with("）")) << unmounted->text;

  UiStateSnapshot s;
  s.mountedVaultName = u"工作";
  s.mountedVaultId = kVaultId;
  const auto balloon = ApplyMountEvent(s, 8, unmounted->text, unmounted->number, nullptr);
  const std::u16string expected = u"挂载失败：" + ToUtf16(unmounted->text);
  EXPECT_EQ(s.statusText, expected);
  ASSERT_TRUE(balloon.has_value());
  EXPECT_EQ(balloon->text, expected);
  EXPECT_FALSE(s.mounted);
  EXPECT_EQ(fake.Requests(FakeRoute::Unmount).size(), 1u) << "the service session is released";
}

// Whether the service received the release of the session, waiting up to 10 s for it.
bool WaitRelease(test::FakeVaultService& fake) {
  for (int i = 0; i < 500; ++i) {
    if (!fake.Requests(FakeRoute::Unmount).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Runs `call` on a thread of its own and says whether it returned within a few seconds while
// the service holds back its answer to the release; the answer is let go afterwards either way.
bool ReturnsWhileTheReleaseIsHeld(test::FakeVaultService& fake, const std::function<void()>& call) {
  auto done = std::async(std::launch::async, call);
  const bool returned = done.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(WaitRelease(fake));
  fake.ReleaseHangs();
  done.wait();
  return returned;
}

// A prepared session refused at its promotion is released off the caller's thread: the UI
// thread keeps going while the service has not answered.
TEST_F(MountController, ADroppedSessionIsReleasedOffTheCallersThread) {
  ASSERT_TRUE(RunMountJob(Input(), *runner.Slots(), events.Notify(), nullptr).ok);
  fake.SetFault(FakeRoute::Unmount, FakeFault::Of(FakeFault::Kind::Hang));
  runner.Mark().Started();  // a previous mount thread still runs
  EXPECT_TRUE(ReturnsWhileTheReleaseIsHeld(fake, [this] {
    EXPECT_FALSE(runner.Promote());
    EXPECT_EQ(runner.MountPointNow(), u"");
  }));
  runner.Mark().Ended();
  EXPECT_TRUE(SlotsEmpty());
}

// A stop before the drive appeared: the mount thread releases the session outside the slots'
// lock, so the lock stays free for the UI thread meanwhile.
TEST_F(MountController, TheMountThreadReleasesItsSessionOutsideTheLock) {
  ASSERT_TRUE(RunMountJob(Input(), *runner.Slots(), events.Notify(), nullptr).ok);
  fake.SetFault(FakeRoute::Unmount, FakeFault::Of(FakeFault::Kind::Hang));
  {
    std::lock_guard<std::mutex> lock(runner.Slots()->mutex);
    runner.Slots()->pending->RequestStop();
  }
  ASSERT_TRUE(runner.Promote());
  ASSERT_TRUE(WaitRelease(fake)) << "the thread is releasing the session";
  EXPECT_TRUE(ReturnsWhileTheReleaseIsHeld(fake, [this] {
    runner.RequestStop();  // the unmount click
    EXPECT_EQ(runner.MountPointNow(), u"");
  }));
  ASSERT_TRUE(ended.WaitFor(1));
  EXPECT_TRUE(SlotsEmpty());
}

// At exit a prepared session that was never promoted is released, and a job that prepares one
// after that frees it itself.
TEST_F(MountController, ExitReleasesAPreparedSessionAndClosesTheSlots) {
  std::shared_ptr<MountSlots> slots;
  {
    MountRunner exiting(nullptr);
    slots = exiting.Slots();
    ASSERT_TRUE(RunMountJob(Input(), *slots, events.Notify(), nullptr).ok);
    ASSERT_NE(slots->pending, nullptr);
  }
  EXPECT_EQ(fake.Requests(FakeRoute::Unmount).size(), 1u);
  EXPECT_TRUE(slots->closed);
  EXPECT_EQ(slots->pending, nullptr);
  EXPECT_TRUE(RunMountJob(Input(), *slots, events.Notify(), nullptr).ok);
  EXPECT_EQ(slots->pending, nullptr) << "nobody would promote it";
  EXPECT_EQ(fake.Requests(FakeRoute::Unmount).size(), 2u);
}

}  // namespace
}  // namespace tsn
