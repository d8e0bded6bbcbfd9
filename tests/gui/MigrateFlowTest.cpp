// The tray program's migration: when the command opens its dialogs, the backing folder a row
// proposes, and the job against the fake vault service with legacy fixtures.
#include "gui/app/MigrateFlow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "core/crypto/KekCrypto.h"
#include "platform/Path.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/StoredLogin.h"
#include "tests/support/TempAppData.h"
#include "tests/support/TempDir.h"
#include "tests/support/V1VaultWriter.h"

namespace tsn {
namespace {

using test::FakeRoute;
using test::FakeVault;

// The second argument set refuses without a message, as do being logged out and a busy text. A
// mount refuses with its own answer, and so does an empty vault list. Only a logged-in, idle
// snapshot with no mount and at least one vault opens.
TEST(MigrateGateFor, RefusesSilentlyOrWithAReason) {
  UiStateSnapshot ready;
  ready.loggedIn = true;
  ready.vaults = {UiVaultRow{"v1", u"工作", false}};
  UiStateSnapshot loggedOut = ready;
  loggedOut.loggedIn = false;
  UiStateSnapshot busy = ready;
  busy.busyText = u"刷新中…";
  UiStateSnapshot mounted = ready;
  mounted.mounted = true;
  UiStateSnapshot empty = ready;
  empty.vaults.clear();
  EXPECT_EQ(MigrateGateFor(ready, false), MigrateGate::kOpen);
  EXPECT_EQ(MigrateGateFor(ready, true), MigrateGate::kNothing) << "wizard open";
  EXPECT_EQ(MigrateGateFor(loggedOut, false), MigrateGate::kNothing);
  EXPECT_EQ(MigrateGateFor(busy, false), MigrateGate::kNothing);
  EXPECT_EQ(MigrateGateFor(mounted, false), MigrateGate::kMounted);
  EXPECT_EQ(MigrateGateFor(empty, false), MigrateGate::kNoVaults);
}

// An empty answer allows the start. The second argument set gives the unmount message even with
// nothing mounted. A mount outranks a busy text, so both together still ask for an unmount.
TEST(MigrateStartRefusal, ChecksMountAndBusyAgainAfterTheSetupDialog) {
  UiStateSnapshot s;
  s.loggedIn = true;
  EXPECT_EQ(MigrateStartRefusal(s, false), u"");
  EXPECT_EQ(MigrateStartRefusal(s, true), u"请先卸载保险库再执行迁移") << "a session in the works";
  s.busyText = u"挂载中…";
  EXPECT_EQ(MigrateStartRefusal(s, false), u"另一项操作正在进行，请稍后再迁移");
  s.mounted = true;
  EXPECT_EQ(MigrateStartRefusal(s, false), u"请先卸载保险库再执行迁移");
}

// A stored folder is returned as is. Otherwise the path is built as application data, then vaults,
// then the vault id. The answer is empty when there is no application-data folder or when the id
// cannot be used as a path part, such as "../x".
TEST(MigrateBackingDir, StoredFolderElseTheVaultsFolderOfTheApplicationData) {
  EXPECT_EQ(MigrateBackingDir(u"D:\\mine", u"A", "v1"), u"D:\\mine");
  EXPECT_EQ(MigrateBackingDir(u"", u"A", "v1"),
            sys::JoinPath(sys::JoinPath(u"A", u"vaults"), u"v1"));
  EXPECT_EQ(MigrateBackingDir(u"", u"", "v1"), u"") << "no application-data folder";
  EXPECT_EQ(MigrateBackingDir(u"", u"A", "../x"), u"") << "an identifier unfit for a path";
}

class MigrateJobTest : public ::testing::Test {
 protected:
  // The fake service must start before any test talks to it. The key is the bytes 1..32.
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i + 1);
  }

  void LogIn() { ASSERT_TRUE(test::StoreLogin(fake)); }

  // The vault's key goes to the fake service in Base64, so the job receives it when it opens a
  // session. A cacheHours value above zero allows offline caching.
  void PutCustodyVault(int cacheHours = 0) {
    FakeVault vault = FakeVault::Custody("v1", "工作", Base64Encode(key, sizeof key));
    vault.offlineCacheHours = cacheHours;
    fake.PutVault(vault);
  }

  // `legacy` version-1 files under the right key, `foreign` under another one, `plain` others.
  void Fill(int legacy, int foreign, int plain) {
    // A key that differs from `key`, so files written under it are version 1 but cannot be opened
    // with the vault's key.
    uint8_t other[32] = {};
    for (int i = 0; i < legacy; ++i) {
      ASSERT_TRUE(test::WriteV1VaultFile(Child("v1-" + std::to_string(i)), key, "legacy"));
    }
    for (int i = 0; i < foreign; ++i) {
      ASSERT_TRUE(test::WriteV1VaultFile(Child("foreign-" + std::to_string(i)), other, "x"));
    }
    for (int i = 0; i < plain; ++i) {
      ASSERT_TRUE(test::WriteFileBytes(Child("plain-" + std::to_string(i)), "not a vault file"));
    }
  }
  std::u16string Child(const std::string& name) { return backing.Child(ToUtf16(name)); }

  // Runs the job with a clock that moves `step` ms at every reading.
  TaskQueue::TaskResult Run(uint64_t step = 60, const PromptKekFn& prompt = nullptr) {
    // The job runs against the fake service's URL, the fixture's backing folder and a shared
    // cancel flag, for a custody row with id v1.
    MigrateJobInput in;
    in.apiBase = fake.BaseUrl();
    in.row = UiVaultRow{"v1", u"工作", false};
    in.backingDir = backing.Path();
    in.cancel = cancel;
    uint64_t now = 1000;
    // The poster stores a copy of each record. When cancelAtFirstRecord is on, it sets the cancel
    // flag on every call, starting with the first. When throwAtFirstRecord is on, it throws on any
    // non-final record before storing it, so only the final record can be kept. The clock starts
    // at 1000 and each reading returns the previous value plus step.
    return RunMigrateJob(
        in, prompt,
        [&](std::unique_ptr<MigrateProgMsg> record) {
          if (cancelAtFirstRecord) cancel->store(true);
          if (throwAtFirstRecord && !record->finished) throw std::runtime_error("poster");
          records.push_back(*record);
          return true;
        },
        [&] { return now += step; });
  }

  // The one final record, last.
  const MigrateProgMsg& Final() {
    // Exactly one record may be final, and it must come last.
    EXPECT_FALSE(records.empty());
    for (size_t i = 0; i + 1 < records.size(); ++i) EXPECT_FALSE(records[i].finished) << i;
    EXPECT_TRUE(records.back().finished);
    return records.back();
  }

  test::TempAppData appData;
  test::TempDir backing;
  test::FakeVaultService fake;
  uint8_t key[32];
  // Shared with the job through MigrateJobInput, so the poster can cancel a run while it is in
  // progress.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool cancelAtFirstRecord = false;
  bool throwAtFirstRecord = false;
  std::vector<MigrateProgMsg> records;
};

// With three legacy files and two plain ones, the scan counts five files and three candidates. The
// session the job opened is released once, and none is left open.
TEST_F(MigrateJobTest, MigratesTheLegacyFilesAndReleasesTheSession) {
  LogIn();
  PutCustodyVault();
  Fill(3, 0, 2);
  const TaskQueue::TaskResult r = Run();
  EXPECT_EQ(r.kind, TaskQueue::kKindMigrated);
  EXPECT_EQ(r.vaultId, "v1");
  EXPECT_TRUE(r.ok);
  const std::u16string summary = u"迁移完成：3 个文件已升级为 v2（共扫描 5 个文件）";
  EXPECT_EQ(r.message, u"保险库「工作」" + summary);
  const MigrateProgMsg& last = Final();
  EXPECT_EQ(last.summary, summary);
  EXPECT_EQ(last.phase, 2);
  EXPECT_EQ(last.scanned, 5);
  EXPECT_EQ(last.total, 3);
  EXPECT_EQ(last.done, 3);
  EXPECT_EQ(last.migrated, 3);
  EXPECT_FALSE(last.cancelled);
  EXPECT_TRUE(last.currentFile.empty());
  EXPECT_EQ(fake.Requests(FakeRoute::Unmount).size(), 1u);
  EXPECT_TRUE(fake.Sessions().empty());

  // The second run finds the three files already upgraded, so it migrates none while still
  // scanning five.
  records.clear();
  const TaskQueue::TaskResult again = Run();
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(Final().summary, u"迁移完成：0 个文件已升级为 v2（共扫描 5 个文件）");
}

TEST_F(MigrateJobTest, ProgressRecordsAreAtLeast50msApartTheFirstAlwaysPosted) {
  LogIn();
  PutCustodyVault();
  Fill(4, 0, 0);
  // The clock moves 30 ms per call: the first call posts, the second does not, the third does.
  Run(30);
  // The final record is left out of the count.
  const size_t progress = records.size() - 1;
  // 4 scan calls, 8 migration calls: 12 readings, every other one posted.
  EXPECT_EQ(progress, 6u);
  // The first record comes from the scan after one file.
  EXPECT_EQ(records.front().phase, 1);
  EXPECT_EQ(records.front().scanned, 1);
  EXPECT_FALSE(records.front().finished);
}

// The file written under the other key is counted as a candidate, but it fails to migrate. That
// makes the run fail with 2 migrated and 1 failed out of 3 files scanned.
TEST_F(MigrateJobTest, OneFailedFileMakesTheRunFail) {
  LogIn();
  PutCustodyVault();
  Fill(2, 1, 0);
  const TaskQueue::TaskResult r = Run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, u"保险库「工作」迁移完成：成功 2，失败 1（共扫描 3 个文件）");
  EXPECT_EQ(Final().failed, 1);
}

// Cancelling at the first record stops the scan after one file at most, so no more than one
// candidate is found and none is migrated. The session is still released.
TEST_F(MigrateJobTest, CancelDuringTheScanKeepsTheRestInTheLegacyFormat) {
  LogIn();
  PutCustodyVault();
  Fill(3, 0, 0);
  cancelAtFirstRecord = true;
  const TaskQueue::TaskResult r = Run();
  EXPECT_FALSE(r.ok);
  const MigrateProgMsg& last = Final();
  EXPECT_TRUE(last.cancelled);
  EXPECT_EQ(last.summary, u"已取消：迁移 0 / 候选 " + ToUtf16(std::to_string(last.total)) +
                              u"（剩余文件保持 v1，可再次迁移）");
  EXPECT_LE(last.total, 1);
  EXPECT_EQ(fake.Requests(FakeRoute::Unmount).size(), 1u) << "the session is released";
}

// Without a login the key cannot be fetched, so the job posts only its final record, in phase 0
// with nothing scanned. The rfind checks at position 0 test that the message begins with the given
// text.
TEST_F(MigrateJobTest, AKeyNotObtainedMigratesNothing) {
  // Not logged in, nothing cached.
  Fill(1, 0, 0);
  TaskQueue::TaskResult r = Run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message.rfind(u"迁移失败（取钥）：未登录", 0), 0u) << ToUtf8(r.message);
  const MigrateProgMsg& last = Final();
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(last.phase, 0);
  EXPECT_EQ(last.scanned, 0);
  EXPECT_EQ(last.summary.rfind(u"取钥失败：未登录", 0), 0u);

  // A zero-knowledge vault whose password prompt is cancelled.
  records.clear();
  LogIn();
  fake.PutVault(FakeVault::ZeroKnowledge("v1", "工作", "blob", KdfParamsToJson(NewKdfParams())));
  int asked = 0;
  // The prompt receives the KDF parameters and a 32-byte output. Returning false with an empty
  // error is treated as a cancelled password entry, and the prompt is asked once.
  r = Run(60, [&](const KdfParams&, unsigned char(&)[32], std::string& err) {
    ++asked;
    err.clear();
    return false;
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(r.message, u"迁移失败（取钥）：安全密码输入取消");
  EXPECT_EQ(Final().summary, u"取钥失败：安全密码输入取消");
}

// The first run is online and fills the offline cache. After the mount route starts answering 503,
// the second run still succeeds with the cached key. It tries the mount once but sends no unmount,
// since no session was opened.
TEST_F(MigrateJobTest, AKeyFromTheOfflineCacheOpensAndReleasesNoSession) {
  LogIn();
  PutCustodyVault(/*cacheHours=*/24);
  Fill(1, 0, 0);
  ASSERT_TRUE(Run().ok) << "online, which fills the cache";
  fake.ClearRequests();
  fake.SetFault(FakeRoute::Mount, test::FakeFault::Answer(503, "down"));
  records.clear();
  EXPECT_TRUE(Run().ok);
  EXPECT_EQ(fake.Requests(FakeRoute::Mount).size(), 1u);
  EXPECT_TRUE(fake.Requests(FakeRoute::Unmount).empty());
}

// The backing folder is checked before the key is fetched, so a missing folder fails with no mount
// request.
TEST_F(MigrateJobTest, AMissingFolderIsNotAFinishedMigration) {
  LogIn();
  PutCustodyVault();
  std::filesystem::remove_all(test::FsPath(backing.Path()));
  const TaskQueue::TaskResult r = Run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, u"保险库「工作」迁移失败：后备目录不存在");
  EXPECT_EQ(Final().summary, u"迁移失败：后备目录不存在");
  EXPECT_TRUE(fake.Requests(FakeRoute::Mount).empty()) << "no key is asked for";
}

// The poster's exception reaches the caller, yet the final record, which the poster does not throw
// on, is still posted with the internal-error summary, and the session is still released.
TEST_F(MigrateJobTest, AJobThatThrowsStillSendsItsFinalRecord) {
  LogIn();
  PutCustodyVault();
  Fill(1, 0, 0);
  throwAtFirstRecord = true;
  EXPECT_THROW(Run(), std::runtime_error);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].finished);
  EXPECT_EQ(records[0].summary, u"迁移失败：任务内部异常");
  EXPECT_EQ(fake.Requests(FakeRoute::Unmount).size(), 1u) << "the session is released";
}

}  // namespace
}  // namespace tsn
