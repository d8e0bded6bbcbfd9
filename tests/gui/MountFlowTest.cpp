// The mount flow's window-free rules: the requested drive, the default backing folder, what each
// mount event does to the snapshot and which balloon it shows, "open drive" per row, the
// security-password rule of zero-knowledge vaults, and a mount job whose preparation fails.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "gui/app/MountFlow.h"
#include "gui/app/MountRunner.h"
#include "gui/app/ThreadStart.h"
#include "gui/app/ZkPassword.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/TempAppData.h"

namespace tsn {
namespace {

using test::FakeRoute;
using test::FakeVaultService;
using test::ScopedEnv;

constexpr uint32_t Bit(char letter) { return uint32_t{1} << (letter - 'A'); }

TEST(MountFlow, RequestedDriveIsThePreferredLetterOnlyWhileItIsFree) {
  struct Case {
    char16_t preferred;
    uint32_t inUse;
    std::u16string request;
  };
  const Case cases[] = {
      {u'K', Bit('C'), u"K:"},
      {u'K', Bit('C') | Bit('K'), u""},  // taken right now: the session picks
      {0, 0, u""},                       // automatic
      {u'Z', Bit('Y'), u"Z:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RequestedMountPoint(c.preferred, c.inUse), c.request) << int(c.preferred);
  }
}

TEST(MountFlow, DefaultBackingFolderIsTheVaultsFolderAndTheIdentifier) {
  const std::u16string appData = u"/home/u/.config/Tessarine";
  EXPECT_EQ(DefaultBackingDir(appData, "10234"),
            sys::JoinPath(sys::JoinPath(appData, u"vaults"), u"10234"));
  EXPECT_EQ(DefaultBackingDir(u"", "10234"), u"") << "never a relative folder";
}

// A mounted logged-in snapshot whose events are applied one at a time.
UiStateSnapshot Mounted() {
  UiStateSnapshot s;
  s.loggedIn = true;
  s.mounted = true;
  s.mountPoint = u"X:";
  s.mountedVaultName = u"工作";
  s.mountedVaultId = "v1";
  s.statusText = u"上次的结果";
  return s;
}

TEST(MountFlow, EventTable) {
  struct Case {
    int event;
    std::string text;
    int64_t number;
    std::optional<std::u16string> title;  // none: no balloon
    std::u16string balloon;
  };
  const Case cases[] = {
      {0, "正在获取密钥", 0, u"岚匣加密磁盘", u"正在获取密钥"},
      {2, "超时", 3700, u"岚匣加密磁盘 离线宽限",
       u"服务器不可达（超时），宽限 1 小时 1 分 内联网自动恢复，到期将自动卸载"},
      {3, "超时", 42, std::nullopt, u""},
      {4, "", 0, u"岚匣加密磁盘", u"✅ 连接已恢复，离线宽限解除"},
      {5, "", 60, u"岚匣加密磁盘", u"⛔ 离线宽限已到期，正在自动卸载（请立即保存工作）…"},
      {6, "conflict: 会话不存在", 0, u"岚匣加密磁盘 心跳冲突",
       u"conflict: 会话不存在（会话已被接管/过期，请尽快保存工作）"},
      {7, "拒绝", 0, u"岚匣加密磁盘 心跳失败", u"拒绝"},
      {8, "", 0, u"岚匣加密磁盘", u"已卸载"},
      {8, "", 1, u"岚匣加密磁盘", u"已卸载（挂载异常结束）"},
      {8, "", 2, u"岚匣加密磁盘", u"已卸载（挂载异常结束）"},
      {8, "", 3, u"岚匣加密磁盘",
       u"⛔ 驱动器已丢失：WinFsp 结束了这个盘（其服务或驱动被停止），仍打开的文件已写回"},
      {8, "WinFsp 未安装（NTSTATUS=0xc0000135）", 1, u"岚匣加密磁盘",
       u"挂载失败：WinFsp 未安装（NTSTATUS=0xc0000135）"},
      {8, "文件系统未能启动（NTSTATUS=0xc0000010）", 2, u"岚匣加密磁盘",
       u"挂载失败：文件系统未能启动（NTSTATUS=0xc0000010）"},
      {9, "?", 0, std::nullopt, u""},
      {-1, "?", 0, std::nullopt, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "event " << c.event << " number " << c.number);
    UiStateSnapshot s = Mounted();
    const auto balloon = ApplyMountEvent(s, c.event, c.text, c.number, nullptr);
    ASSERT_EQ(balloon.has_value(), c.title.has_value());
    if (balloon) {
      EXPECT_EQ(balloon->title, *c.title);
      EXPECT_EQ(balloon->text, c.balloon);
    }
    // A drive that never appeared is a failed mount: the status line says why.
    // A drive lost (3) puts that on the status line.
    const bool failed = c.event == 8 && (!c.text.empty() || c.number == 3);
    EXPECT_EQ(s.statusText, failed ? c.balloon : u"上次的结果");
    EXPECT_EQ(s.statusFailed, failed);
    if (c.event == 8) {
      EXPECT_FALSE(s.mounted);
    }
  }
}

TEST(MountFlow, EventsChangeTheMountedFieldsAndTheGrace) {
  UiStateSnapshot s;
  s.mountedVaultName = u"工作";  // set by the promotion
  s.mountedVaultId = "v1";
  int asked = 0;
  const auto drive = [&] {
    ++asked;
    return std::u16string(u"K:");
  };
  const auto mounting = ApplyMountEvent(s, 1, "挂载 a -> K: (加密)", 0, drive);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(s.mounted);
  EXPECT_EQ(s.mountPoint, u"K:");
  ASSERT_TRUE(mounting);
  EXPECT_EQ(mounting->title, u"岚匣加密磁盘 已挂载");
  EXPECT_EQ(mounting->text, u"工作 → K:");

  ApplyMountEvent(s, 2, "超时", 600, drive);
  EXPECT_TRUE(s.offlineGrace);
  EXPECT_EQ(s.graceSecondsLeft, 600);
  ApplyMountEvent(s, 3, "超时", 540, drive);
  EXPECT_EQ(s.graceSecondsLeft, 540);
  ApplyMountEvent(s, 4, "", 0, drive);
  EXPECT_FALSE(s.offlineGrace);
  ApplyMountEvent(s, 2, "超时", 30, drive);
  ApplyMountEvent(s, 5, "", 30, drive);
  EXPECT_TRUE(s.mounted) << "the expiry only announces the unmount";

  ApplyMountEvent(s, 8, "", 0, drive);
  EXPECT_FALSE(s.mounted);
  EXPECT_FALSE(s.offlineGrace);
  EXPECT_TRUE(s.mountPoint.empty());
  EXPECT_TRUE(s.mountedVaultName.empty());
  EXPECT_TRUE(s.mountedVaultId.empty());
  EXPECT_EQ(s.graceSecondsLeft, 30) << "kept";
  EXPECT_EQ(asked, 1) << "the drive is asked for only when mounting";
}

TEST(MountFlow, OpenDrivePerRow) {
  UiStateSnapshot s = Mounted();
  s.vaults = {{"v0", u"甲", false}, {"v1", u"工作", false}};
  using Kind = OpenDriveStep::Kind;
  struct Case {
    bool mounted;
    int row;
    Kind kind;
    bool rowLine;
  };
  const Case cases[] = {
      {true, 1, Kind::Explore, true},      // the mounted vault's row
      {true, 0, Kind::AskToMount, true},   // another row
      {false, 1, Kind::AskToMount, true},  // nothing mounted
      {true, -1, Kind::Explore, false},    // no row: the mounted drive
      {false, -1, Kind::Nothing, false},
      {true, 2, Kind::Nothing, false},  // beyond the list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " mounted " << c.mounted);
    UiStateSnapshot t = s;
    t.mounted = c.mounted;
    const OpenDriveStep step = OpenDriveFor(t, c.row);
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.rowLine, c.rowLine);
    if (c.kind == Kind::Explore) {
      EXPECT_EQ(step.drive, u"X:");
    }
  }
  UiStateSnapshot noDrive = s;
  noDrive.mountPoint.clear();
  EXPECT_EQ(OpenDriveFor(noDrive, -1).kind, Kind::Nothing);
}

// Cheap derivation parameters: the rule is under test, not Argon2id.
KdfParams Cheap() {
  KdfParams p;
  p.m = 64;
  p.t = 1;
  std::memset(p.salt, 7, sizeof p.salt);
  return p;
}

std::array<unsigned char, 32> Derived(const std::string& password, const KdfParams& p) {
  uint8_t kek[32] = {};
  std::string err;
  EXPECT_TRUE(DeriveKek(reinterpret_cast<const uint8_t*>(password.data()), password.size(), p,
                        kek, err))
      << err;
  std::array<unsigned char, 32> out;
  std::memcpy(out.data(), kek, 32);
  return out;
}

// Calls the password rule with an environment value and a dialog that answers `typed` (or is
// cancelled when it is empty); counts the dialogs shown.
struct PromptRun {
  bool ok = false;
  std::string err = "stale";
  int asked = 0;
  std::array<unsigned char, 32> kek{};
};

PromptRun RunPrompt(std::optional<std::u16string> env, const std::string& typed,
                    const KdfParams& p = Cheap()) {
  std::optional<std::string> envUtf8;
  if (env) envUtf8 = ToUtf8(*env);
  ScopedEnv var(kZkPasswordVariable, envUtf8);
  PromptRun run;
  unsigned char kek[32] = {};
  run.ok = ZkPromptKek(
      [&](std::string& out) {
        ++run.asked;
        if (typed.empty()) return false;
        out = typed;
        return true;
      },
      p, kek, run.err);
  std::memcpy(run.kek.data(), kek, 32);
  return run;
}

TEST(ZkPassword, EnvironmentOfOneTo255UnitsAnswersWithoutTheDialog) {
  const std::u16string longest(255, u'密');
  const PromptRun fromEnv = RunPrompt(longest, "typed");
  EXPECT_TRUE(fromEnv.ok);
  EXPECT_EQ(fromEnv.asked, 0);
  EXPECT_EQ(fromEnv.kek, Derived(ToUtf8(longest), Cheap()));

  for (const std::optional<std::u16string>& ignored :
       {std::optional<std::u16string>(std::u16string(256, u'密')),
        std::optional<std::u16string>(u""), std::optional<std::u16string>()}) {
    const PromptRun asked = RunPrompt(ignored, "typed");
    EXPECT_TRUE(asked.ok);
    EXPECT_EQ(asked.asked, 1) << "the dialog is shown";
    EXPECT_EQ(asked.kek, Derived("typed", Cheap()));
  }
}

TEST(ZkPassword, CancelGivesNoTextAndAFailedDerivationItsOwn) {
  const PromptRun cancelled = RunPrompt(std::nullopt, "");
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.asked, 1);
  EXPECT_EQ(cancelled.err, "");

  KdfParams bad = Cheap();
  bad.t = 11;
  const PromptRun failed = RunPrompt(u"pw", "", bad);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.err, "KDF 参数越界");
}

TEST(ZkPassword, PromptNamesTheVaultAndAsksOnItsSecondLine) {
  EXPECT_EQ(ZkPromptText("工作"),
            u"保险库「工作」为零知识模式（服务端不持有密钥，忘记密码即丢数据）。\n请输入安全密码：");
  EXPECT_EQ(std::u16string(kZkPromptTitle), u"岚匣加密磁盘 安全密码");
}

TEST(ZkPassword, ALongNameIsShortenedSoThatTheQuestionShows) {
  const std::u16string rest =
      u"」为零知识模式（服务端不持有密钥，忘记密码即丢数据）。\n请输入安全密码：";
  // A box of 60 units in all: the fixed text takes 4 + 36, the name at most 20.
  const auto fits = [](const std::u16string& prompt) { return prompt.size() <= 60; };
  const struct {
    std::string name;
    std::u16string shown;
  } cases[] = {
      {"工作", u"工作"},
      {std::string(20, 'a'), std::u16string(20, u'a')},  // exactly fits
      {std::string(21, 'a'), std::u16string(19, u'a') + u"…"},
      {"Photos & Scans of the whole family", u"Photos & Scans of t…"},
      // A character outside the basic plane is never cut in half.
      {std::string(18, 'b') + "\xF0\x9F\x93\xB7" + "cd", std::u16string(18, u'b') + u"…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZkPromptTextFitted(c.name, fits), u"保险库「" + c.shown + rest) << c.name;
  }
  // Nothing fits: the name gives way entirely; no test at all: the whole prompt.
  EXPECT_EQ(ZkPromptTextFitted("工作", [](const std::u16string&) { return false; }),
            u"保险库「…" + rest);
  EXPECT_EQ(ZkPromptTextFitted(std::string(80, 'x'), nullptr), ZkPromptText(std::string(80, 'x')));
}

// A preparation that fails leaves no pending session and says why.
TEST(MountJob, FailedPreparationEmptiesThePendingSlot) {
  test::TempAppData appData;
  FakeVaultService fake;
  ASSERT_TRUE(fake.Start());
  ScopedEnv api("TESSARINE_API_BASE", fake.BaseUrl());
  MountSlots slots;
  slots.pending = std::make_unique<MountSession>();  // an older one: replaced and freed
  MountJobInput in;
  in.apiBase = fake.BaseUrl();
  in.vaultId = "../x";  // never a folder name
  in.vaultName = u"工作";
  int events = 0;
  const TaskQueue::TaskResult r = RunMountJob(
      in, slots, [&](MountEvent, const std::string&, long long) { ++events; }, nullptr);
  EXPECT_EQ(r.kind, TaskQueue::kKindMountPrepared);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.vaultId, "../x");
  EXPECT_EQ(r.vaultName, u"工作");
  EXPECT_EQ(r.message.rfind(u"挂载失败：", 0), 0u) << ToUtf8(r.message);
  EXPECT_GT(r.message.size(), std::u16string(u"挂载失败：").size());
  EXPECT_EQ(slots.pending, nullptr);
  EXPECT_EQ(slots.active, nullptr);
  EXPECT_TRUE(fake.Requests(FakeRoute::Mount).empty());
}

// Thread starts that fail leave mounting usable.
TEST(MountRunner, AMountThreadThatCannotStartDropsItsSessionAndTheNextMountStarts) {
  int ended = 0;
  MountRunner runner([&] { ++ended; });
  runner.Slots()->pending = std::make_unique<MountSession>();  // not prepared: ends at once
  {
    test::ScopedFileFaults faults;  // resets every fault set of the process
    ThreadStartFaultHooks().start.Arm(1);
    EXPECT_FALSE(runner.Promote());
  }
  EXPECT_FALSE(runner.ThreadLive());
  EXPECT_EQ(runner.Slots()->pending, nullptr);
  EXPECT_EQ(runner.Slots()->active, nullptr);
  runner.Slots()->pending = std::make_unique<MountSession>();
  EXPECT_TRUE(runner.Promote());
  runner.StopAndJoin();
  EXPECT_EQ(ended, 1);
}

// A failure told after its mount was stopped outlives that mount's last events: their
// balloons are not shown and the status line keeps it, until the mount thread's end.
TEST(MountFlowHeldFailure, TheStoppedMountsLastEventsDoNotHideIt) {
  ControllerState c;
  c.snapshot.mounted = true;
  c.snapshot.mountPoint = u"X:";
  ShowFailure(c, u"启动升级器失败：拒绝访问。（5）", true);
  for (const auto& [event, text] : {std::pair{0, "已释放服务端会话"}, std::pair{8, ""}}) {
    auto balloon = ApplyMountEvent(c.snapshot, event, text, 0, nullptr);
    ASSERT_TRUE(balloon.has_value()) << event;
    EXPECT_FALSE(UnlessFailureHeld(c, std::move(balloon)).has_value()) << event;
    EXPECT_EQ(c.snapshot.statusText, u"启动升级器失败：拒绝访问。（5）") << event;
  }
  EXPECT_FALSE(c.snapshot.mounted);
  EndFailureHold(c);
  EXPECT_EQ(c.snapshot.statusText, u"启动升级器失败：拒绝访问。（5）") << "still shown";
  EXPECT_TRUE(c.snapshot.statusFailed) << "ahead of any mount line";
  // The next mount's balloons are shown again.
  auto later = ApplyMountEvent(c.snapshot, 0, "正在挂载", 0, nullptr);
  EXPECT_TRUE(UnlessFailureHeld(c, std::move(later)).has_value());

  // Without a mount to end, nothing is held.
  ControllerState idle;
  ShowFailure(idle, u"暂存升级器失败", false);
  EXPECT_EQ(idle.snapshot.statusText, u"暂存升级器失败");
  auto shown = ApplyMountEvent(idle.snapshot, 0, "正在挂载", 0, nullptr);
  EXPECT_TRUE(UnlessFailureHeld(idle, std::move(shown)).has_value());
}

}  // namespace
}  // namespace tsn
