// How the controller applies job results, its command gates and the records it accepts from
// window messages.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/app/ControllerGates.h"
#include "gui/app/TaskOutcome.h"
#include "gui/toolkit/PostedRecords.h"

namespace tsn {
namespace {

using Result = TaskQueue::TaskResult;
using Avatar = TaskOutcome::Avatar;
using FollowUp = TaskOutcome::FollowUp;

// A logged-in state with two rows, busy with some job and showing an older status line.
ControllerState Busy() {
  // Every field that a result may change starts with a distinct value. A test can then tell
  // whether ApplyTaskResult overwrote, cleared or kept it.
  ControllerState c;
  UiStateSnapshot& s = c.snapshot;
  s.loggedIn = true;
  s.displayName = u"旧名";
  s.userCode = u"U1";
  s.avatarUrl = "http://a/old.png";
  // The second row has its zeroKnowledge flag set, so the two rows can be told apart after a copy.
  s.vaults = {{"a", u"甲", false}, {"b", u"乙", true}};
  // A non-empty busyText marks the state as busy, and every applied result is expected to empty
  // it.
  s.busyText = u"忙…";
  s.statusText = u"旧状态";
  return c;
}

// The message defaults to empty, which lets tests reach the empty-message branch of the status
// line.
Result Make(int kind, bool ok, std::u16string message = {}) {
  Result r;
  r.kind = kind;
  r.ok = ok;
  r.message = std::move(message);
  return r;
}

// The user's name, code and avatar all differ from Busy's. A test can then see whether the account
// fields came from the result.
Result WithUser(Result r) {
  r.loggedIn = true;
  r.displayName = u"新名";
  r.userCode = u"U2";
  r.avatarUrl = "http://a/new.png";
  return r;
}

TEST(TaskOutcome, EveryResultClearsBusyAndSetsTheStatusLine) {
  // The kinds include 42 next to 0 to 9, so clearing busy and setting the status line are checked
  // not to depend on the kind.
  for (int kind : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 42}) {
    for (bool ok : {false, true}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " ok " << ok);
      ControllerState c = Busy();
      TaskOutcome out = ApplyTaskResult(c, Make(kind, ok, u"说点什么"), false);
      EXPECT_TRUE(c.snapshot.busyText.empty());
      EXPECT_EQ(c.snapshot.statusText, u"说点什么");
      EXPECT_EQ(out.balloon, u"说点什么");
      // While the message is non-empty, statusFailed follows !ok.
      EXPECT_EQ(c.snapshot.statusFailed, !ok) << "a failure stays ahead of the mount line";
      // The state is reset because the call above has already cleared busyText.
      c = Busy();
      out = ApplyTaskResult(c, Make(kind, ok), false);
      // With no message, even a failure leaves statusFailed false. For example, kind 2 with ok
      // false gives an empty line that is not marked failed.
      EXPECT_TRUE(c.snapshot.statusText.empty()) << "an empty message empties the line";
      EXPECT_FALSE(c.snapshot.statusFailed);
      EXPECT_TRUE(out.balloon.empty());
    }
  }
}

TEST(TaskOutcome, AccountResults) {
  // Each case holds the fields expected after applying its result to a fresh Busy state.
  struct Case {
    const char* name;
    Result result;
    bool loggedIn;
    std::u16string displayName;
    std::string avatarUrl;
    size_t rows;
    Avatar avatar;
    FollowUp followUp;
  };
  // This result carries a new user and refreshAfter, yet the case expects the old name and no
  // follow-up, so a failed login ignores both.
  Result loginFailed = WithUser(Make(1, false, u"登录失败：x"));
  loginFailed.refreshAfter = true;
  // A successful login with refreshAfter asks for a refresh and clears the avatar, because it
  // carries no pixels.
  Result login = WithUser(Make(1, true));
  login.refreshAfter = true;
  Result loginWithAvatar = WithUser(Make(1, true));
  loginWithAvatar.avatarWidth = 2;
  loginWithAvatar.avatarHeight = 2;
  // 16 bytes, four per pixel of the 2 × 2 image, give Avatar::Set. With no refreshAfter there is
  // no follow-up.
  loginWithAvatar.avatarPixels.assign(16, 0xFF);
  Result refresh = WithUser(Make(3, true));
  refresh.vaults = {{"c", u"丙", false}, {"d", u"丁", true}, {"e", u"戊", false}};
  // This result is not ok and carries loggedIn false, and its single row is still taken.
  Result refreshOut = Make(3, false);
  refreshOut.vaults = {{"c", u"丙", false}};  // rows are taken as they come
  const std::vector<Case> cases = {
      {"login failed changes nothing", loginFailed, true, u"旧名", "http://a/old.png", 2,
       Avatar::Keep, FollowUp::None},
      {"login", login, true, u"新名", "http://a/new.png", 2, Avatar::Clear, FollowUp::Refresh},
      {"login with avatar, no refresh asked", loginWithAvatar, true, u"新名",
       "http://a/new.png", 2, Avatar::Set, FollowUp::None},
      {"logout failed still logs out", Make(2, false), false, u"", "", 0, Avatar::Clear,
       FollowUp::None},
      {"logout", Make(2, true), false, u"", "", 0, Avatar::Clear, FollowUp::None},
      {"refresh", refresh, true, u"新名", "http://a/new.png", 3, Avatar::Clear, FollowUp::None},
      {"refresh logged out, even not ok", refreshOut, false, u"", "", 1, Avatar::Clear,
       FollowUp::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Busy state per case keeps one case's changes out of the next.
    ControllerState state = Busy();
    const TaskOutcome out = ApplyTaskResult(state, c.result, false);
    EXPECT_EQ(state.snapshot.loggedIn, c.loggedIn);
    EXPECT_EQ(state.snapshot.displayName, c.displayName);
    // Only the emptiness of userCode is compared: it is set or cleared together with displayName.
    EXPECT_EQ(state.snapshot.userCode.empty(), c.displayName.empty());
    EXPECT_EQ(state.snapshot.avatarUrl, c.avatarUrl);
    EXPECT_EQ(state.snapshot.vaults.size(), c.rows);
    EXPECT_EQ(out.avatar, c.avatar);
    EXPECT_EQ(out.followUp, c.followUp);
    // No account result asks for a mount.
    EXPECT_EQ(out.mount, TaskOutcome::Mount::None);
  }
}

TEST(TaskOutcome, RefreshCopiesRowsInOrder) {
  ControllerState state = Busy();
  Result r = WithUser(Make(3, true));
  // The ids are in reverse order, so a sorted copy would fail these checks.
  r.vaults = {{"z", u"最后", true}, {"a", u"最先", false}};
  ApplyTaskResult(state, r, false);
  ASSERT_EQ(state.snapshot.vaults.size(), 2u);
  EXPECT_EQ(state.snapshot.vaults[0].id, "z");
  EXPECT_EQ(state.snapshot.vaults[0].name, u"最后");
  EXPECT_TRUE(state.snapshot.vaults[0].zeroKnowledge);
  EXPECT_EQ(state.snapshot.vaults[1].id, "a");
  EXPECT_FALSE(state.snapshot.vaults[1].zeroKnowledge);
}

// A list that could not be read keeps the rows the user was shown and says why; the next good
// list replaces them, and a logged-out answer still clears them.
TEST(TaskOutcome, AFailedListKeepsTheLastRowsAndTellsTheFailure) {
  ControllerState c = Busy();
  Result failed = WithUser(Make(3, false, u"查询保险库失败：HTTP 500"));
  // The pending mount names an existing row, to show that a list which failed does not use the
  // request up.
  c.pendingWizardMountId = "b";
  TaskOutcome out = ApplyTaskResult(c, failed, false);
  ASSERT_EQ(c.snapshot.vaults.size(), 2u);
  EXPECT_EQ(c.snapshot.vaults[1].id, "b");
  EXPECT_TRUE(c.snapshot.vaultListFailed);
  EXPECT_EQ(c.snapshot.statusText, u"查询保险库失败：HTTP 500");
  EXPECT_EQ(out.balloon, u"查询保险库失败：HTTP 500");
  EXPECT_EQ(out.followUp, FollowUp::None);
  EXPECT_EQ(c.pendingWizardMountId, "b") << "waits for a list that was read";

  Result good = WithUser(Make(3, true));
  good.vaults = {{"c", u"丙", false}};
  ApplyTaskResult(c, good, false);
  ASSERT_EQ(c.snapshot.vaults.size(), 1u);
  EXPECT_FALSE(c.snapshot.vaultListFailed);

  // A default state starts logged out. A failed list then leaves no rows but still sets
  // vaultListFailed.
  ControllerState fresh;  // logged out until now: there are no rows of this user to keep
  ApplyTaskResult(fresh, failed, false);
  EXPECT_TRUE(fresh.snapshot.vaults.empty());
  EXPECT_TRUE(fresh.snapshot.vaultListFailed);

  c = Busy();
  // Without WithUser, loggedIn is false: the rows are cleared and vaultListFailed is reset.
  ApplyTaskResult(c, Make(3, true), false);  // logged out
  EXPECT_TRUE(c.snapshot.vaults.empty());
  EXPECT_FALSE(c.snapshot.vaultListFailed);
}

TEST(TaskOutcome, WizardMountWaitsForTheNextSuccessfulRefresh) {
  Result refresh = WithUser(Make(3, true));
  // The id "new" appears at rows 1 and 2, so the choice of the first match can be seen.
  refresh.vaults = {{"a", u"甲", false}, {"new", u"新", false}, {"new", u"重名", false}};

  ControllerState c = Busy();
  c.pendingWizardMountId = "new";
  TaskOutcome out = ApplyTaskResult(c, refresh, false);
  EXPECT_EQ(out.followUp, FollowUp::MountRow);
  EXPECT_EQ(out.mountRow, 1) << "the first matching row";
  EXPECT_TRUE(c.pendingWizardMountId.empty());

  c = Busy();
  // An id missing from the list clears the request and produces no follow-up.
  c.pendingWizardMountId = "gone";
  out = ApplyTaskResult(c, refresh, false);
  EXPECT_EQ(out.followUp, FollowUp::None);
  EXPECT_TRUE(c.pendingWizardMountId.empty()) << "dropped without a message";
  EXPECT_TRUE(c.snapshot.statusText.empty());

  c = Busy();
  c.pendingWizardMountId = "NEW";  // byte-for-byte
  EXPECT_EQ(ApplyTaskResult(c, refresh, false).followUp, FollowUp::None);

  // Kinds 1, 2, 4 and 5 must not touch the pending request.
  for (int kind : {1, 2, 4, 5}) {  // other results leave the request waiting
    c = Busy();
    c.pendingWizardMountId = "new";
    ApplyTaskResult(c, Make(kind, true), false);
    EXPECT_EQ(c.pendingWizardMountId, "new") << kind;
  }
}

TEST(TaskOutcome, VaultManagementResults) {
  Result created = Make(5, true, u"已创建");
  created.newVaultId = "n1";
  created.localDir = u"D:\\库";
  ControllerState c = Busy();
  c.wizardOpen = true;
  TaskOutcome out = ApplyTaskResult(c, created, false);
  // On success the caller is told to store the local folder under the new vault's id, and to
  // refresh.
  EXPECT_TRUE(out.storeVaultDir);
  EXPECT_EQ(out.dirVaultId, "n1");
  EXPECT_EQ(out.dir, u"D:\\库");
  EXPECT_TRUE(out.tellWizard);
  EXPECT_EQ(out.followUp, FollowUp::Refresh);

  // The same result with ok false stores no folder and asks for no refresh, but still reaches an
  // open wizard.
  Result failed = created;
  failed.ok = false;
  c = Busy();
  c.wizardOpen = true;
  out = ApplyTaskResult(c, failed, false);
  EXPECT_FALSE(out.storeVaultDir);
  EXPECT_TRUE(out.tellWizard) << "the wizard hears of failures too";
  EXPECT_EQ(out.followUp, FollowUp::None);
  c = Busy();
  // Busy leaves wizardOpen false, so nobody is told.
  EXPECT_FALSE(ApplyTaskResult(c, created, false).tellWizard) << "no wizard open";

  // A successful kind 7 stores an empty folder for its vault, drops that vault's cache and
  // refreshes. If it fails, it does neither.
  Result deleted = Make(7, true);
  deleted.vaultId = "a";
  c = Busy();
  out = ApplyTaskResult(c, deleted, false);
  EXPECT_TRUE(out.storeVaultDir);
  EXPECT_EQ(out.dirVaultId, "a");
  EXPECT_TRUE(out.dir.empty()) << "an empty folder removes the entry";
  EXPECT_EQ(out.dropCacheOf, "a");
  EXPECT_EQ(out.followUp, FollowUp::Refresh);
  deleted.ok = false;
  c = Busy();
  out = ApplyTaskResult(c, deleted, false);
  EXPECT_FALSE(out.storeVaultDir);
  EXPECT_TRUE(out.dropCacheOf.empty());

  // A successful kind 6 asks for a refresh and a failed one does not. A successful kind 9 does not
  // either.
  c = Busy();
  EXPECT_EQ(ApplyTaskResult(c, Make(6, true), false).followUp, FollowUp::Refresh);
  c = Busy();
  EXPECT_EQ(ApplyTaskResult(c, Make(6, false), false).followUp, FollowUp::None);
  c = Busy();
  EXPECT_EQ(ApplyTaskResult(c, Make(9, true), false).followUp, FollowUp::None);
}

TEST(TaskOutcome, PreparedMountIsPromotedOnlyOnceTheLastMountThreadIsDone) {
  Result prepared = Make(4, true);
  prepared.vaultId = "a";
  prepared.vaultName = u"甲";
  ControllerState c = Busy();
  // The last argument is false, so the mount is promoted. The snapshot is not yet marked mounted
  // and the status line is left empty.
  TaskOutcome out = ApplyTaskResult(c, prepared, false);
  EXPECT_EQ(out.mount, TaskOutcome::Mount::Promote);
  EXPECT_FALSE(c.snapshot.mounted) << "the session's first event says so";
  EXPECT_TRUE(c.snapshot.statusText.empty());

  c = Busy();
  // With the last argument true, the result is refused with kMountStillRunning, marked failed and
  // shown as a balloon.
  out = ApplyTaskResult(c, prepared, true);
  EXPECT_EQ(out.mount, TaskOutcome::Mount::Refuse);
  EXPECT_EQ(c.snapshot.statusText, kMountStillRunning);
  EXPECT_TRUE(c.snapshot.statusFailed) << "a refusal";
  EXPECT_EQ(out.balloon, kMountStillRunning);

  c = Busy();
  // A failed result is neither promoted nor refused, even while the flag is set. Its own message
  // is shown.
  EXPECT_EQ(ApplyTaskResult(c, Make(4, false, u"挂载失败：x"), true).mount,
            TaskOutcome::Mount::None);
  EXPECT_EQ(c.snapshot.statusText, u"挂载失败：x");
}

TEST(ControllerGates, Table) {
  UiStateSnapshot in;
  in.loggedIn = true;
  in.vaults = {{"a", u"甲", false}, {"b", u"乙", false}};
  UiStateSnapshot busy = in;
  busy.busyText = u"忙";
  UiStateSnapshot mounted = in;
  mounted.mounted = true;
  // A default snapshot, logged out with no rows, is the out state.
  const UiStateSnapshot out;

  EXPECT_TRUE(RefreshAllowed(in));
  // Refresh is blocked only while busy; being logged out does not block it.
  EXPECT_TRUE(RefreshAllowed(out));
  EXPECT_FALSE(RefreshAllowed(busy));

  EXPECT_TRUE(SettingsAllowed(out, false));
  // SettingsAllowed is false with its flag set, or while busy.
  EXPECT_FALSE(SettingsAllowed(in, true));
  EXPECT_FALSE(SettingsAllowed(busy, false));

  struct MountCase {
    const UiStateSnapshot* s;
    int row;
    bool live;
    bool want;
  };
  const MountCase mounts[] = {
      {&in, 0, false, true}, {&in, 1, false, true},  {&in, 2, false, false},
      {&in, -1, false, false}, {&busy, 0, false, false}, {&mounted, 0, false, false},
      {&out, 0, false, false}, {&in, 0, true, false},
  };
  for (const MountCase& m : mounts) {
    EXPECT_EQ(MountAllowed(*m.s, m.row, m.live), m.want) << m.row << " " << m.live;
  }

  // While busy, every combination gives Nothing. Idle and logged out gives LoginFirst. Logged in,
  // the flag picks Raise (true) or Open (false).
  EXPECT_EQ(WizardStepFor(busy, false), WizardStep::Nothing);
  EXPECT_EQ(WizardStepFor(busy, true), WizardStep::Nothing);
  UiStateSnapshot busyOut = out;
  busyOut.busyText = u"忙";
  EXPECT_EQ(WizardStepFor(busyOut, false), WizardStep::Nothing);
  EXPECT_EQ(WizardStepFor(out, false), WizardStep::LoginFirst);
  EXPECT_EQ(WizardStepFor(in, true), WizardStep::Raise);
  EXPECT_EQ(WizardStepFor(in, false), WizardStep::Open);
}

TEST(ControllerGates, VaultSettingsBeforeAndAfterTheDialog) {
  UiStateSnapshot in;
  in.loggedIn = true;
  in.vaults = {{"a", u"甲", false}, {"b", u"乙", false}};
  UiStateSnapshot busy = in;
  busy.busyText = u"挂载中…";
  UiStateSnapshot mounted = in;
  mounted.mounted = true;
  const UiStateSnapshot out;

  EXPECT_TRUE(VaultSettingsAllowed(in, false, 1));
  // A mounted vault's settings stay reachable. A row out of range, being logged out, being busy or
  // the flag set refuse them.
  EXPECT_TRUE(VaultSettingsAllowed(mounted, false, 0)) << "renaming stays possible";
  EXPECT_FALSE(VaultSettingsAllowed(in, false, -1));
  EXPECT_FALSE(VaultSettingsAllowed(in, false, 2));
  EXPECT_FALSE(VaultSettingsAllowed(out, false, 0));
  EXPECT_FALSE(VaultSettingsAllowed(busy, false, 0));
  EXPECT_FALSE(VaultSettingsAllowed(in, true, 0));

  // The dialog's loop lets the tray menu start other work: the choice is judged again.
  using Step = VaultSettingsStep;
  struct Case {
    const UiStateSnapshot* s;
    bool quitting;
    int action;
    Step want;
  };
  // Action 1 maps to Rename and 4 to Delete; others give Nothing. Quitting gives Nothing. Busy
  // turns 1 and 4 into StillBusy. Mounted turns only 4 into MountedNow.
  const Case cases[] = {
      {&in, false, 0, Step::Nothing},          {&in, false, 1, Step::Rename},
      {&in, false, 4, Step::Delete},           {&in, false, 2, Step::Nothing},
      {&in, true, 4, Step::Nothing},           {&busy, false, 1, Step::StillBusy},
      {&busy, false, 4, Step::StillBusy},      {&busy, false, 0, Step::Nothing},
      {&mounted, false, 4, Step::MountedNow},  {&mounted, false, 1, Step::Rename},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AfterVaultSettings(*c.s, c.quitting, c.action), c.want)
        << c.action << " quitting " << c.quitting;
  }
  // BusyNotice puts the current busyText inside its fixed wording.
  EXPECT_EQ(BusyNotice(busy), u"操作进行中（挂载中…），请稍候…");
}

// The wizard waits for one answer per request: a create job that throws still gives it one.
TEST(TaskOutcome, ACreateJobThatThrewStillAnswersTheWizard) {
  ControllerState c = Busy();
  c.wizardOpen = true;
  c.createAwaited = true;
  // This is a kind 0 result carrying TaskQueue::kJobThrewMessage. createAwaited is set, so it
  // counts as the create's answer and clears the flag.
  const Result threw = Make(0, false, TaskQueue::kJobThrewMessage);
  EXPECT_TRUE(ApplyTaskResult(c, threw, false).tellWizard);
  EXPECT_FALSE(c.createAwaited);

  c = Busy();
  c.wizardOpen = true;
  // Without createAwaited, a job that threw is taken to be some other job, and the wizard is not
  // told.
  EXPECT_FALSE(ApplyTaskResult(c, threw, false).tellWizard) << "another job threw";

  c = Busy();
  c.wizardOpen = true;
  c.createAwaited = true;
  Result created = Make(5, true);
  created.newVaultId = "n1";
  EXPECT_TRUE(ApplyTaskResult(c, created, false).tellWizard);
  // A normal create answer clears createAwaited too, so later throws are not passed on.
  EXPECT_FALSE(c.createAwaited);
}

// Each instance raises the shared counter while it lives, so tests can see exactly when a record
// is destroyed.
struct Counted {
  explicit Counted(std::atomic<int>& n) : alive(n) { ++alive; }
  ~Counted() { --alive; }
  std::atomic<int>& alive;
};

TEST(PostedRecords, AcceptsOnlyWhatItPostedAndOnlyOnce) {
  std::atomic<int> alive{0};
  {
    PostedRecords<Counted> records;
    // The callback receives the key that would go into the window message. Its true return means
    // the message was posted.
    intptr_t sent = 0;
    ASSERT_TRUE(records.Post(std::make_unique<Counted>(alive), [&](intptr_t key) {
      sent = key;
      return true;
    }));
    EXPECT_EQ(records.Outstanding(), 1u);
    // Neither a key that was never handed out nor 0 finds a record.
    EXPECT_EQ(records.Take(sent + 8), nullptr) << "a forged address";
    EXPECT_EQ(records.Take(0), nullptr);
    auto got = records.Take(sent);
    ASSERT_NE(got, nullptr);
    // A key works once: a second Take of the same key gets nothing.
    EXPECT_EQ(records.Take(sent), nullptr) << "a replayed message";
    got.reset();
    EXPECT_EQ(alive, 0);

    // When the callback reports failure, Post returns false and the record is freed at once
    // instead of being kept.
    EXPECT_FALSE(records.Post(std::make_unique<Counted>(alive), [](intptr_t) { return false; }));
    EXPECT_EQ(alive, 0) << "a record whose message was not posted is freed at once";
    EXPECT_EQ(records.Outstanding(), 0u);

    // This record is left outstanding, so it must still be alive here and freed only by the
    // registry's destructor.
    records.Post(std::make_unique<Counted>(alive), [](intptr_t) { return true; });
    EXPECT_EQ(alive, 1);  // posted, never received: its window went away
  }
  EXPECT_EQ(alive, 0) << "freed with the registry";
}

TEST(PostedRecords, PostersOnOtherThreads) {
  PostedRecords<int> records;
  // Each thread appends only to its own vector, so the vectors need no lock. The registry is the
  // only shared state.
  std::vector<intptr_t> keys[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&records, &keys, t] {
      for (int i = 0; i < 200; ++i) {
        // The value t * 1000 + i is unique because i stays below 1000. For example, thread 2's
        // item 5 holds 2005.
        records.Post(std::make_unique<int>(t * 1000 + i), [&](intptr_t key) {
          keys[t].push_back(key);
          return true;
        });
      }
    });
  }
  // Joining first makes every key vector complete before the main thread reads it.
  for (std::thread& t : threads) t.join();
  // 4 threads of 200 posts each leave 800 records.
  EXPECT_EQ(records.Outstanding(), 800u);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 200; ++i) {
      // Each key must give back exactly the value posted under it, whichever thread posted it.
      auto got = records.Take(keys[t][i]);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, t * 1000 + i);
    }
  }
  EXPECT_EQ(records.Outstanding(), 0u);
}

}  // namespace
}  // namespace tsn
