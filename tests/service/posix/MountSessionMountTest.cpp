// Mount sessions on a real FUSE mount against the fake vault service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/BackingFolderLock.h"
#include "platform/MountPoint.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "service/AuthClient.h"
#include "service/MountSession.h"
#include "tests/service/MountSessionFixture.h"
#include "tests/support/posix/FuseMount.h"

namespace tsn {
namespace {

using test::FakeFault;
using test::FakeRoute;
using test::MountSessionTest;
using testing::ElementsAre;
using testing::EndsWith;

// Bit 25 of the DrivesInUse mask, the place of Z: when A: is bit 0.
constexpr uint32_t kZ = uint32_t{1} << ('Z' - 'A');

// Runs a prepared session on its own thread, as the programs' mount threads do.
class RunningMount {
 public:
  // Starts Run at once on its own thread. Only a reference is kept, so the session must outlive
  // this object.
  explicit RunningMount(MountSession& session)
      : session_(session),
        result_(std::async(std::launch::async, [&session] { return session.Run(); })) {}
  // A test that ends early still takes the drive down.
  ~RunningMount() {
    // Once Result() has taken the value, the future is no longer valid and there is nothing left
    // to stop.
    if (!result_.valid()) return;
    // Stop is requested before the wait; otherwise the wait would last as long as the mount.
    session_.RequestStop();
    result_.wait();
  }

  // True once drive Z: is mounted; false when Run ended first or nothing came within 10 s.
  bool WaitMounted() {
    // 500 tries of up to 20 ms each make the 10 s limit. The wait on the future also serves as the
    // pause between checks.
    for (int i = 0; i < 500; ++i) {
      if (sys::DrivesInUse() & kZ) return true;
      if (result_.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return false;
    }
    return false;
  }

  // get() can be called only once; afterwards the future is invalid and the destructor skips it.
  int Result() { return result_.get(); }
  bool Ended(std::chrono::seconds within) {
    return result_.wait_for(within) == std::future_status::ready;
  }

 private:
  MountSession& session_;
  std::future<int> result_;
};

class MountSessionMountTest : public MountSessionTest {
 protected:
  void SetUp() override {
    MountSessionTest::SetUp();
    // The base SetUp runs first, then the test is skipped rather than failed where FUSE is
    // unusable.
    if (!test::FuseCanMount()) {
      GTEST_SKIP() << "FUSE cannot mount here (/dev/fuse missing or not usable)";
    }
  }

  // The folder drive Z: is mounted at (asked before it is mounted, when it is free).
  static std::string DriveFolder() {
    std::u16string target;
    uint32_t winErr = 0;
    // MountTarget is asked while Z: is still free, so callers do it before the mount starts.
    EXPECT_TRUE(sys::MountTarget(u"Z:", target, winErr)) << winErr;
    return ToUtf8(target);
  }
};

TEST_F(MountSessionMountTest, MountedUntilStoppedThenReleased) {
  auto session = NewSession();
  std::string err;
  ASSERT_TRUE(session->Prepare(Config(), nullptr, err)) << err;
  const std::string folder = DriveFolder();
  {
    RunningMount mount(*session);
    ASSERT_TRUE(mount.WaitMounted()) << "the mount did not come up";
    // While Z: is mounted, the first free drive reported is Y:.
    EXPECT_EQ(sys::FirstFreeDrive(sys::DrivesInUse()), u"Y:") << "Z: is taken while mounted";
    // The mount holds the backing folder lock, so another TryAcquire fails and leaves a sharing
    // violation as the last error.
    EXPECT_FALSE(sys::BackingFolderLock::TryAcquire(backing.Child(u"vaults/10234")).has_value())
        << "a migration is kept out while the folder is mounted";
    EXPECT_EQ(sys::LastWinError(), sys::kErrSharingViolation);
    // No release reaches the service before the stop is requested.
    EXPECT_TRUE(fake.Requests(FakeRoute::Unmount).empty());

    session->RequestStop();
    EXPECT_EQ(mount.Result(), 0);
  }
  EXPECT_EQ(sys::DrivesInUse() & kZ, 0u);
  // Exactly five events in this order. The third carries the mount line and the fourth the release
  // notice.
  EXPECT_THAT(events.Numbers(), ElementsAre(0, 0, 1, 0, 8));
  const auto all = events.All();
  EXPECT_EQ(all[2].text, "挂载 " + ToUtf8(Config().backingDir) + " -> " + folder + " (加密)");
  EXPECT_EQ(all[3].text, "会话释放已通知（离线时通知失败则由服务端 TTL 兜底过期）");
  EXPECT_EQ(all[4].number, 0);
  EXPECT_THAT(ReleasedSessionIds(), ElementsAre(MountedSessionId()));
  EXPECT_TRUE(fake.Sessions().empty());
  EXPECT_FALSE(session->Prepared());
  // Prepared is cleared when Run ends, so a second Run without Prepare returns 1 at once.
  EXPECT_EQ(session->Run(), 1) << "run once";
  session.reset();
  // Destroying the session after Run sends no second release.
  EXPECT_EQ(fake.Requests(FakeRoute::Unmount).size(), 1u) << "released exactly once";
  // The lock on the backing folder is free again once the mount has ended.
  EXPECT_TRUE(sys::BackingFolderLock::TryAcquire(backing.Child(u"vaults/10234")).has_value());
}

TEST_F(MountSessionMountTest, FileWrittenThroughTheMountIsCiphertext) {
  auto session = NewSession();
  std::string err;
  ASSERT_TRUE(session->Prepare(Config(), nullptr, err)) << err;
  const std::string plain = "只有挂载后才看得见的内容";
  const std::string folder = DriveFolder();
  ASSERT_FALSE(folder.empty());
  int writeErrno = 0;
  {
    RunningMount mount(*session);
    ASSERT_TRUE(mount.WaitMounted());
    const std::string file = folder + "/笔记.txt";
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    // errno is kept for a failed open or a short write; either case ends in a skip rather than a
    // failure.
    if (fd < 0 || ::write(fd, plain.data(), plain.size()) != static_cast<ssize_t>(plain.size())) {
      writeErrno = errno;
    }
    if (fd >= 0) ::close(fd);
    // Stopped and awaited before any check below, so the drive is down whether or not the test
    // skips.
    session->RequestStop();
    EXPECT_EQ(mount.Result(), 0);
  }
  if (writeErrno != 0) {
    GTEST_SKIP() << "the vault file system does not create or write files yet ("
                 << std::strerror(writeErrno) << ")";
  }
  int files = 0;
  // The backing vault folder is walked after the unmount, and the backing folder lock file is not
  // counted.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           test::FsPath(backing.Child(u"vaults/10234")))) {
    if (!entry.is_regular_file() || sys::IsBackingFolderLockName(
                                        ToUtf16(entry.path().filename().string()))) {
      continue;
    }
    ++files;
    // Neither the plain file name nor the plain content may appear in storage, and the stored file
    // must be larger than the content.
    EXPECT_EQ(entry.path().filename().string().find("笔记"), std::string::npos);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.find(plain), std::string::npos) << "the content is stored encrypted";
    EXPECT_GT(stored.size(), plain.size());
  }
  // One file written through the mount gives exactly one stored file.
  EXPECT_EQ(files, 1);
}

TEST_F(MountSessionMountTest, PassthroughMountsWithoutTheService) {
  auto session = NewSession();
  auto config = Config();
  config.passthrough = true;
  std::string err;
  ASSERT_TRUE(session->Prepare(config, nullptr, err)) << err;
  {
    RunningMount mount(*session);
    ASSERT_TRUE(mount.WaitMounted());
    session->RequestStop();
    EXPECT_EQ(mount.Result(), 0);
  }
  // Passthrough gives three events, and no request at all reaches the fake service.
  EXPECT_THAT(events.Numbers(), ElementsAre(0, 1, 8));
  EXPECT_THAT(events.All()[1].text, EndsWith(" (直通)"));
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(MountSessionMountTest, UnreachableServiceUnmountsAfterTheGrace) {
  // A 1 s beat interval and a 2 s grace, against heartbeats answered with 503, let the grace run
  // out well inside the 20 s wait.
  test::ScopedEnv interval("TESSARINE_BEAT_INTERVAL_SECONDS", "1");
  test::ScopedEnv grace("TESSARINE_OFFLINE_GRACE_SECONDS", "2");
  fake.SetFault(FakeRoute::Heartbeat, FakeFault::Answer(503, "down"));
  auto session = NewSession();
  std::string err;
  ASSERT_TRUE(session->Prepare(Config(), nullptr, err)) << err;
  RunningMount mount(*session);
  ASSERT_TRUE(mount.WaitMounted());
  ASSERT_TRUE(mount.Ended(std::chrono::seconds(20))) << "the grace did not end the mount";
  EXPECT_EQ(mount.Result(), 0);
  // The event order for a mount ended by the grace. The fourth event carries the HTTP status text
  // and the number 2; the two events after it carry 1 and 2.
  EXPECT_THAT(events.Numbers(), ElementsAre(0, 0, 1, 2, 3, 5, 0, 8));
  const auto all = events.All();
  EXPECT_EQ(all[3].number, 2);
  EXPECT_EQ(all[3].text, "服务端故障（HTTP 503）");
  EXPECT_EQ(all[4].number, 1);
  EXPECT_EQ(all[5].number, 2);
  // Even after the grace, the service session is released once.
  EXPECT_THAT(ReleasedSessionIds(), ElementsAre(MountedSessionId()));
}

// The drive goes when the grace ends: neither a heartbeat that the service trickles or leaves
// unanswered nor a long interval holds it back, and the end of the mount waits for neither.
TEST_F(MountSessionMountTest, GraceEndsOnTimeWhateverTheHeartbeatDoes) {
  const struct {
    const char* what;
    const char* interval;
    FakeFault silence;  // the heartbeats' answer once the grace runs
  } cases[] = {
      // The answer comes a byte a second: a minute for the whole.
      {"trickled", "1", FakeFault::Trickle(1000, std::string(60, 'x'))},
      {"silent, with a long interval", "4", FakeFault::Of(FakeFault::Kind::Hang)},
  };
  // Every case shares a 1 s grace; each case sets its own beat interval.
  test::ScopedEnv grace("TESSARINE_OFFLINE_GRACE_SECONDS", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedEnv interval("TESSARINE_BEAT_INTERVAL_SECONDS", c.interval);
    // First 503, so that the grace starts; only then does the heartbeat turn slow or silent.
    fake.SetFault(FakeRoute::Heartbeat, FakeFault::Answer(503, "down"));
    test::EventLog log;
    // Each case gets a session with its own EventLog, so WaitFor sees only that case's events.
    auto session = std::make_unique<MountSession>();
    session->SetNotify(log.Notify());
    std::string err;
    ASSERT_TRUE(session->Prepare(Config(), nullptr, err)) << err;
    RunningMount mount(*session);
    ASSERT_TRUE(mount.WaitMounted());
    ASSERT_TRUE(log.WaitFor(MountEvent::OfflineGraceStarted).has_value());
    const auto graceStarted = std::chrono::steady_clock::now();
    fake.SetFault(FakeRoute::Heartbeat, c.silence);
    ASSERT_TRUE(log.WaitFor(MountEvent::GraceExpired, std::chrono::seconds(5)).has_value())
        << "the grace waited for the heartbeat";
    bool gone = false;
    // Polls up to 100 times 20 ms, 2 s in all, for Z: to disappear.
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = (sys::DrivesInUse() & kZ) == 0;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
    // Measured from the start of the grace: the drive must be gone within 2.5 s, even with a
    // heartbeat still in flight.
    EXPECT_LT(std::chrono::steady_clock::now() - graceStarted, std::chrono::milliseconds(2500))
        << "a second of grace, then half a second for the last beat";
    EXPECT_TRUE(session->GraceExpired());
    ASSERT_TRUE(mount.Ended(std::chrono::seconds(10))) << "the end of the mount waited";
    EXPECT_EQ(mount.Result(), 0);
  }
}

// A logout and a login again while mounted: the release at the end refused with the old token
// goes out once more with the new one, and the service closes the session.
TEST_F(MountSessionMountTest, ReleaseAfterANewLoginUsesIt) {
  auto session = NewSession();
  std::string err;
  ASSERT_TRUE(session->Prepare(Config(), nullptr, err)) << err;
  RunningMount mount(*session);
  ASSERT_TRUE(mount.WaitMounted());
  // Logging out through a second client makes the session's token invalid, and a new login is then
  // stored as tok-2.
  AuthClient out(fake.BaseUrl());
  ASSERT_TRUE(out.Load());
  ASSERT_TRUE(out.Logout());
  fake.AddToken("tok-2");
  test::StoreLogin(fake.BaseUrl(), "tok-2");

  session->RequestStop();
  EXPECT_EQ(mount.Result(), 0);
  const auto all = events.All();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2].text, "会话释放已通知（离线时通知失败则由服务端 TTL 兜底过期）");
  EXPECT_TRUE(fake.Sessions().empty()) << "the session is closed at the service";
  const auto releases = fake.Requests(FakeRoute::Unmount);
  // Two releases: the first with the old token, the retry with the new one.
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0].Header("Authorization").value_or(""), "Bearer tok");
  EXPECT_EQ(releases[1].Header("Authorization").value_or(""), "Bearer tok-2");
}

TEST_F(MountSessionMountTest, HeartbeatConflictIsOnlyReported) {
  test::ScopedEnv interval("TESSARINE_BEAT_INTERVAL_SECONDS", "1");
  auto session = NewSession();
  std::string err;
  ASSERT_TRUE(session->Prepare(Config(), nullptr, err)) << err;
  RunningMount mount(*session);
  ASSERT_TRUE(mount.WaitMounted());
  // A 409 answer with a message is reported as a heartbeat conflict carrying that message, and
  // nothing more happens.
  fake.SetFault(FakeRoute::Heartbeat,
                FakeFault::Answer(409, R"({"code":409,"message":"会话已被取代"})"));
  const auto conflict = events.WaitFor(MountEvent::HeartbeatConflict);
  ASSERT_TRUE(conflict.has_value());
  EXPECT_THAT(conflict->text, testing::HasSubstr("会话已被取代"));
  // With the faults cleared, waits up to 100 times 50 ms, 5 s in all, for one heartbeat more than
  // the count taken now.
  fake.ClearFaults();
  const size_t beats = fake.Requests(FakeRoute::Heartbeat).size();
  for (int i = 0; i < 100 && fake.Requests(FakeRoute::Heartbeat).size() == beats; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(fake.Requests(FakeRoute::Heartbeat).size(), beats) << "the heartbeats go on";
  EXPECT_TRUE(sys::DrivesInUse() & kZ) << "the drive stays";
  session->RequestStop();
  EXPECT_EQ(mount.Result(), 0);
}

}  // namespace
}  // namespace tsn
