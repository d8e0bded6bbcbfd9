// The mount session up to the mount, and the parts of Run that need no mounted drive.
#include "service/MountSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/MountPoint.h"
#include "platform/Utf.h"
#include "service/AuthClient.h"
#include "service/DevKeyFile.h"
#include "service/VaultId.h"
#include "tests/service/MountSessionFixture.h"

namespace tsn {
namespace {

using test::FakeFault;
using test::FakeRoute;
using test::MountSessionTest;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

// The accepted list has "COM10" and "console" while "con", "Com1", "lpt9" and "NUL" are refused,
// so reserved device names are matched without regard to case and only as whole names; dots,
// separators, a drive colon, spaces, non-ASCII letters and the empty string are all refused.
TEST(VaultId, OnlyPlainIdentifiersMayNamePaths) {
  for (const char* good : {"10234", "v-7", "A_b", "COM10", "console"}) {
    EXPECT_TRUE(IsPathSafeVaultId(good)) << good;
  }
  for (const char* bad : {"", "..", "a/b", "a\\b", "a.b", "c:", "NUL", "con", "Com1", "lpt9",
                          "空", "a b"}) {
    EXPECT_FALSE(IsPathSafeVaultId(bad)) << bad;
  }
  // 64 characters is the longest identifier accepted; 65 is refused.
  EXPECT_TRUE(IsPathSafeVaultId(std::string(64, '1')));
  EXPECT_FALSE(IsPathSafeVaultId(std::string(65, '1')));
}

TEST_F(MountSessionTest, PreparedSessionHoldsKeyDriveAndServiceSession) {
  auto session = NewSession();
  EXPECT_FALSE(session->Prepared());
  EXPECT_EQ(session->ActualMountPoint(), u"");
  // The expected drive is worked out from the drives in use before Prepare runs, so the check only
  // holds if no drive is taken between this line and Prepare.
  const std::u16string freeDrive = sys::FirstFreeDrive(sys::DrivesInUse());  // Z: unless taken
  std::string err;
  // A null vault list is accepted because the configuration already names the vault.
  ASSERT_TRUE(session->Prepare(Config(), nullptr, err)) << err;
  EXPECT_TRUE(session->Prepared());
  EXPECT_EQ(session->ActualMountPoint(), freeDrive);
  EXPECT_FALSE(freeDrive.empty());
  EXPECT_EQ(session->VaultId(), kVaultId);
  EXPECT_TRUE(std::filesystem::is_directory(test::FsPath(backing.Child(u"vaults/10234"))));
  // Prepare opens exactly one service session, and the identifier the fake holds is the one sent
  // in the mount request body.
  ASSERT_EQ(fake.Sessions().size(), 1u);
  EXPECT_EQ(fake.Sessions()[0].sessionId, MountedSessionId());
  const auto all = events.All();
  // Only two status events come from preparation: first the key notice, which carries the vault
  // identifier and the one-hour grace set in SetUp, then the notice that a new vault will be made
  // in the missing backing folder.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].event, MountEvent::Status);
  EXPECT_EQ(all[0].text, "已从服务端取回密钥（保险库 10234，离线宽限 1 小时）");
  EXPECT_EQ(all[1].text, "后备目录不存在，将在此新建一个保险库: " + ToUtf8(Config().backingDir));

  // Never run: the destructor stops the heartbeat thread at once and releases the session.
  const auto start = std::chrono::steady_clock::now();
  // Destroying a session that was prepared but never run is the only release in this test; the
  // ten-second bound catches a destructor that waits out a heartbeat interval instead of stopping
  // the thread.
  session.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // a hang guard
  // The release carries the same session identifier as the mount request, and the fake holds no
  // session afterward.
  EXPECT_THAT(ReleasedSessionIds(), ElementsAre(MountedSessionId()));
  EXPECT_TRUE(fake.Sessions().empty());
  EXPECT_EQ(events.All().size(), 2u) << "no event after the preparation";
  EXPECT_FALSE(std::filesystem::exists(test::FsPath(backing.Child(u"vaults/10234"))))
      << "the new folder of a session never run goes with it";
}

TEST_F(MountSessionTest, ConfiguredMountPointIsTakenAsGiven) {
  auto session = NewSession();
  auto config = Config();
  // The configured mount point comes back unchanged even though it was not picked from the free
  // drives.
  config.mountPoint = u"K:";
  std::string err;
  ASSERT_TRUE(session->Prepare(config, nullptr, err)) << err;
  EXPECT_EQ(session->ActualMountPoint(), u"K:");
}

// An empty backing folder becomes a new vault, and the preparation says so as it does for a
// missing one; it is a folder the user made, so that it stays.
TEST_F(MountSessionTest, EmptyBackingFolderIsANewVault) {
  auto config = Config();
  // create_directories returns true only when it made the folder, so this also confirms the folder
  // did not exist before.
  ASSERT_TRUE(std::filesystem::create_directories(test::FsPath(config.backingDir)));
  {
    auto session = NewSession();
    std::string err;
    ASSERT_TRUE(session->Prepare(config, nullptr, err)) << err;
    const auto all = events.All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].text, "后备目录是空文件夹，将在此新建一个保险库: " + ToUtf8(config.backingDir));
  }
  // After the session is destroyed, the folder the test made is still there, unlike the folder
  // Prepare makes itself in the first test.
  EXPECT_TRUE(std::filesystem::is_directory(test::FsPath(config.backingDir)));
}

// A logout while mounted makes the renewals fail; a login again ends that without a new mount.
TEST_F(MountSessionTest, LoginAgainWhileMountedCarriesTheRenewalsOn) {
  // A one-second interval keeps the wait for the failure and for the renewals within a few
  // seconds; the ScopedEnv puts back the fixture's cleared value at the end of the test.
  test::ScopedEnv interval("TESSARINE_BEAT_INTERVAL_SECONDS", std::string("1"));
  auto session = NewSession();
  std::string err;
  ASSERT_TRUE(session->Prepare(Config(), nullptr, err)) << err;
  AuthClient out(fake.BaseUrl());
  ASSERT_TRUE(out.Load());
  // Logging out makes "tok" invalid on the fake, so the next heartbeat sent with it is refused and
  // reported as HeartbeatFailed.
  ASSERT_TRUE(out.Logout());
  ASSERT_TRUE(events.WaitFor(MountEvent::HeartbeatFailed)) << "the old login is refused";

  fake.AddToken("tok-2");
  // The session is not prepared again; the heartbeat count that follows shows it renews with the
  // newly stored login.
  test::StoreLogin(fake.BaseUrl(), "tok-2");
  const auto beats = [this] { return fake.Sessions().at(0).heartbeats; };
  const int before = beats();
  // Polls for up to about five seconds (100 × 50 ms) for two more heartbeats on the single fake
  // session.
  for (int i = 0; i < 100 && beats() < before + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(beats(), before + 2) << "renewed with the new login";
  const auto failures = [this] {
    int n = 0;
    for (const auto& e : events.All()) n += e.event == MountEvent::HeartbeatFailed ? 1 : 0;
    return n;
  };
  const int failed = failures();
  // 2.5 seconds covers at least two more one-second beats, so an unchanged failure count shows
  // those beats succeeded.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(failures(), failed) << "no more failures once logged in again";
}

TEST_F(MountSessionTest, ServiceChoosesTheOnlyVault) {
  auto session = NewSession();
  auto config = Config();
  // With no configured identifier, the service picks the vault; the list passed in stays empty
  // because SetUp stores only one vault.
  config.vaultId.clear();
  std::vector<VaultInfo> vaults;
  std::string err;
  ASSERT_TRUE(session->Prepare(config, &vaults, err)) << err;
  EXPECT_EQ(session->VaultId(), kVaultId);
  EXPECT_THAT(vaults, IsEmpty());
}

TEST_F(MountSessionTest, PrepareFailures) {
  test::TempDir other;
  // A regular file is written so that a path beneath it can never be created as a folder.
  std::ofstream(test::FsPath(other.Child(u"file"))) << "x";
  const std::u16string blocked = other.Child(u"file") + u"/sub";
  const struct {
    const char* what;
    std::string vaultId;
    std::u16string backingDir;
    std::optional<int> mountStatus;  // a refusal of the mount request
    std::string err;
    bool sessionOpened;
  } cases[] = {
      {"identifier that could leave a folder", "../10234", {}, std::nullopt, "保险库标识非法",
       false},
      {"backing folder that cannot be made", kVaultId, blocked, std::nullopt,
       "创建后备目录失败: " + ToUtf8(blocked), true},
      {"mount refused", kVaultId, {}, 403, "服务端取钥失败: ", false},
  };
  // Each case clears the fake's requests and faults, so the release checks below see only this
  // case's traffic.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.ClearRequests();
    fake.ClearFaults();
    if (c.mountStatus) {
      fake.SetFault(FakeRoute::Mount,
                    FakeFault::Answer(*c.mountStatus, R"({"code":403,"message":"禁止"})"));
    }
    auto session = NewSession();
    auto config = Config();
    config.vaultId = c.vaultId;
    if (!c.backingDir.empty()) config.backingDir = c.backingDir;
    std::string err;
    EXPECT_FALSE(session->Prepare(config, nullptr, err));
    EXPECT_THAT(err, StartsWith(c.err));
    EXPECT_FALSE(session->Prepared());
    // Run on a session whose preparation failed returns 1 and does not start.
    EXPECT_EQ(session->Run(), 1);
    // The blocked backing folder fails after the service session was opened, so that session is
    // released inside Prepare; the bad identifier and the refused mount leave no session open.
    if (c.sessionOpened) {
      EXPECT_THAT(ReleasedSessionIds(), ElementsAre(MountedSessionId()));
    } else {
      EXPECT_THAT(ReleasedSessionIds(), IsEmpty());
    }
    EXPECT_TRUE(fake.Sessions().empty());
    session.reset();
    // Destroying the session after a failed Prepare sends no second release.
    EXPECT_EQ(fake.Requests(FakeRoute::Unmount).size(), c.sessionOpened ? 1u : 0u)
        << "released exactly once";
  }
}

TEST_F(MountSessionTest, WrongPasswordReleasesTheServiceSessionOnce) {
  // The key is wrapped under one password and the prompt types another, so the unwrap fails after
  // the mount has already opened a session.
  const test::ZkMaterial zk = test::WrapUnderPassword(test::MakeKey(5), "正确的密码");
  fake.PutVault(test::FakeVault::ZeroKnowledge("20001", "零知识", zk.blob, zk.kdfParams));
  auto session = NewSession();
  auto config = Config();
  config.vaultId = "20001";
  config.promptKek = test::TypePassword("错误的密码", nullptr);
  std::string err;
  EXPECT_FALSE(session->Prepare(config, nullptr, err));
  EXPECT_EQ(err, "安全密码错误或密钥数据损坏");
  // After destruction there is exactly one release, and it carries the mount's session identifier.
  session.reset();
  EXPECT_THAT(ReleasedSessionIds(), ElementsAre(MountedSessionId()));
}

TEST_F(MountSessionTest, StopBeforeRunEndsAtOnceAndTheDestructorReleases) {
  auto session = NewSession();
  std::string err;
  ASSERT_TRUE(session->Prepare(Config(), nullptr, err)) << err;
  // A stop requested before Run makes Run return 0 at once, with no events and no release; the
  // release is left to the destructor.
  session->RequestStop();
  const size_t before = events.All().size();
  EXPECT_EQ(session->Run(), 0);
  EXPECT_EQ(events.All().size(), before) << "no events";
  EXPECT_TRUE(fake.Requests(FakeRoute::Unmount).empty());
  session.reset();
  EXPECT_THAT(ReleasedSessionIds(), ElementsAre(MountedSessionId()));
}

TEST_F(MountSessionTest, PassthroughAsksNothingOfTheService) {
  auto session = NewSession();
  auto config = Config();
  config.passthrough = true;
  std::string err;
  ASSERT_TRUE(session->Prepare(config, nullptr, err)) << err;
  // Passthrough sends no request of any kind to the fake, yet VaultId still reports the configured
  // identifier.
  EXPECT_TRUE(fake.Requests().empty());
  EXPECT_EQ(session->VaultId(), kVaultId);
  // No key is used, so the development key is neither named nor made.
  ASSERT_EQ(events.All().size(), 1u);
  EXPECT_EQ(events.All()[0].text,
            "后备目录不存在，将在此新建一个保险库: " + ToUtf8(config.backingDir));
  EXPECT_FALSE(std::filesystem::exists(test::FsPath(DevKeyPath())));
  // Never run: the folder made for it goes with the session.
  session.reset();
  // The parent "vaults" folder is gone as well, so every level that Prepare made is removed with
  // the session.
  EXPECT_FALSE(std::filesystem::exists(test::FsPath(backing.Child(u"vaults"))));
}

TEST_F(MountSessionTest, SimulatedOfflineGraceFromTheEnvironment) {
  // The leading digits are parsed, so "90abc" gives 90 seconds (1 minute 30 seconds) and "abc"
  // gives 0; a negative value is kept as it is, 7200 reads as 2 hours 0 minutes, and a 32-digit
  // value is ignored.
  const struct {
    std::optional<std::string> grace;
    std::string notice;  // the end of the simulation notice
  } cases[] = {
      {std::nullopt, "宽限 0 秒"},            // development key: no grace granted
      {"90abc", "宽限 1 分 30 秒"},           // the leading number
      {"-5", "宽限 -5 秒"},
      {"abc", "宽限 0 秒"},
      {"7200", "宽限 2 小时 0 分"},
      {std::string(32, '9'), "宽限 0 秒"},  // too long: ignored
  };
  // The simulation variable is set for every case; with devOffline, preparation sends no request
  // to the fake, as the check after the loop shows.
  test::ScopedEnv simulate("TESSARINE_SIMULATE_OFFLINE", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grace.value_or("(unset)"));
    test::ScopedEnv grace("TESSARINE_OFFLINE_GRACE_SECONDS", c.grace);
    test::EventLog log;
    // A separate session and log for each case keep its three events apart; the third one is the
    // simulation notice checked below.
    MountSession session;
    session.SetNotify(log.Notify());
    auto config = Config();
    config.devOffline = true;
    std::string err;
    ASSERT_TRUE(session.Prepare(config, nullptr, err)) << err;
    const auto all = log.All();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].text, "⚠️ 开发自检：模拟断线心跳（TESSARINE_SIMULATE_OFFLINE），" + c.notice);
  }
  EXPECT_TRUE(fake.Requests().empty());
}

// With no grace, the first simulated heartbeat (one second later: intervals below 1 become 1)
// takes the drive down; a Run after that ends at once.
TEST_F(MountSessionTest, SimulatedHeartbeatExpiresAZeroGrace) {
  test::ScopedEnv simulate("TESSARINE_SIMULATE_OFFLINE", "1");
  // The negative interval is raised to one second, so the first simulated beat comes about a
  // second after Prepare; the 500 ms lower bound below checks that.
  test::ScopedEnv interval("TESSARINE_BEAT_INTERVAL_SECONDS", "-3");
  auto session = NewSession();
  auto config = Config();
  config.devOffline = true;
  std::string err;
  ASSERT_TRUE(session->Prepare(config, nullptr, err)) << err;
  const auto start = std::chrono::steady_clock::now();
  const auto expired = events.WaitFor(MountEvent::GraceExpired);
  ASSERT_TRUE(expired.has_value());
  // The expiry event carries 0, matching the zero grace that comes from the unset variable.
  EXPECT_EQ(expired->number, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // Run after the expiry returns 0 at once, without mounting.
  EXPECT_EQ(session->Run(), 0);
  // The whole event sequence, as raw enum values, fixes both the order and that nothing else was
  // emitted.
  EXPECT_THAT(events.Numbers(), ElementsAre(0, 0, 0, 5, 1, 8));
  EXPECT_EQ(events.All().back().number, 0);
  EXPECT_TRUE(fake.Requests().empty());
}

}  // namespace
}  // namespace tsn
