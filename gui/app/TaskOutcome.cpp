/*
 * Turns one job result into snapshot changes and a TaskOutcome. The busy text and the create wait
 * are cleared first, then the kind's case edits the snapshot and sets the side effects. The
 * message then becomes both the status line and the balloon, and last a follow-up refresh or
 * wizard mount row is chosen.
 */
#include "gui/app/TaskOutcome.h"

#include <utility>

namespace tsn {
namespace {

using Result = TaskQueue::TaskResult;

TaskOutcome::Avatar AvatarOf(const Result& r) {
  // Zero or less clears the avatar, so a result without a picture removes the old one.
  return r.avatarWidth > 0 ? TaskOutcome::Avatar::Set : TaskOutcome::Avatar::Clear;
}

void TakeUser(UiStateSnapshot& s, const Result& r) {
  s.displayName = r.displayName;
  s.userCode = r.userCode;
  s.avatarUrl = r.avatarUrl;
}

void ForgetUser(UiStateSnapshot& s) {
  s.loggedIn = false;
  s.displayName.clear();
  s.userCode.clear();
  s.avatarUrl.clear();
}

void TakeRows(UiStateSnapshot& s, const Result& r) {
  s.vaults.clear();
  s.vaults.reserve(r.vaults.size());
  for (const Result::VaultRow& row : r.vaults) {
    s.vaults.push_back(UiVaultRow{row.id, row.name, row.zeroKnowledge});
  }
}

bool StartsRefresh(const Result& r) {
  switch (r.kind) {
    // A login refreshes only when it succeeded and asked to. Create, rename and delete refresh on
    // success only, so a failed one leaves the list as shown.
    case TaskQueue::kKindLogin: return r.ok && r.refreshAfter;
    case TaskQueue::kKindCreated:
    case TaskQueue::kKindRenamed:
    case TaskQueue::kKindDeleted: return r.ok;
    default: return false;
  }
}

}  // namespace

TaskOutcome ApplyTaskResult(ControllerState& state, const Result& r, bool mountThreadLive) {
  UiStateSnapshot& s = state.snapshot;
  TaskOutcome out;
  std::u16string message = r.message;
  s.busyText.clear();
  // Only one job runs at a time: whatever comes back ends the wait for a create answer.
  const bool createAwaited = std::exchange(state.createAwaited, false);
  switch (r.kind) {
    case TaskQueue::kKindJobThrew:
      out.tellWizard = createAwaited && state.wizardOpen;
      break;
    case TaskQueue::kKindLogin:
      if (!r.ok) break;
      s.loggedIn = r.loggedIn;
      TakeUser(s, r);
      out.avatar = AvatarOf(r);
      break;
    case TaskQueue::kKindLogout:
      ForgetUser(s);
      s.vaults.clear();
      s.vaultListFailed = false;
      out.avatar = TaskOutcome::Avatar::Clear;
      break;
    case TaskQueue::kKindRefresh: {
      // A list that could not be read says nothing about the vaults: the rows the same user
      // was shown stay, and the failure is told.
      const bool keepRows = r.loggedIn && !r.ok && s.loggedIn;
      s.loggedIn = r.loggedIn;
      if (r.loggedIn) {
        TakeUser(s, r);
        out.avatar = AvatarOf(r);
      } else {
        ForgetUser(s);
        out.avatar = TaskOutcome::Avatar::Clear;
      }
      if (!keepRows) TakeRows(s, r);
      s.vaultListFailed = r.loggedIn && !r.ok;
      break;
    }
    case TaskQueue::kKindMountPrepared:
      if (!r.ok) break;
      // When the previous thread still runs, the prepared session is refused and the status
      // explains why.
      if (mountThreadLive) {
        out.mount = TaskOutcome::Mount::Refuse;
        message = kMountStillRunning;
      } else {
        out.mount = TaskOutcome::Mount::Promote;
      }
      break;
    case TaskQueue::kKindCreated:
      if (r.ok) {
        out.storeVaultDir = true;
        out.dirVaultId = r.newVaultId;
        out.dir = r.localDir;
      }
      out.tellWizard = state.wizardOpen;
      break;
    case TaskQueue::kKindDeleted:
      if (!r.ok) break;
      out.storeVaultDir = true;
      out.dirVaultId = r.vaultId;
      out.dropCacheOf = r.vaultId;
      break;
    default:
      break;
  }
  s.statusText = message;
  // Worked example: a refused mount with r.ok true still gets statusFailed, because out.mount is
  // Refuse. An ok login with a message does not.
  s.statusFailed = !message.empty() && (!r.ok || out.mount == TaskOutcome::Mount::Refuse);
  out.balloon = message;

  if (StartsRefresh(r)) {
    out.followUp = TaskOutcome::FollowUp::Refresh;
  } else if (r.kind == TaskQueue::kKindRefresh && r.ok && !state.pendingWizardMountId.empty()) {
    // The wanted id leaves the state even when no row matches. The pending wizard mount is then
    // dropped, not retried, and followUp stays None.
    const std::string wanted = std::move(state.pendingWizardMountId);
    state.pendingWizardMountId.clear();
    for (size_t row = 0; row < s.vaults.size(); ++row) {
      if (s.vaults[row].id == wanted) {
        out.followUp = TaskOutcome::FollowUp::MountRow;
        out.mountRow = static_cast<int>(row);
        break;
      }
    }
  }
  return out;
}

}  // namespace tsn
