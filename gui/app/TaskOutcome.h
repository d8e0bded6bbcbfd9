// How one job result changes the controller: what the snapshot becomes and which side effects
// and follow-ups the UI thread then carries out, in order. No windows.
#pragma once

#include <string>

#include "gui/app/TaskQueue.h"
#include "gui/windows/MainHost.h"

namespace tsn {

// The controller state a job result may change.
struct ControllerState {
  UiStateSnapshot snapshot;
  bool wizardOpen = false;
  std::string pendingWizardMountId;  // consumed by the next successful refresh
  // A create job is in flight and the wizard waits for its answer, which it gets even when the
  // job throws (then the result is of kind 0).
  bool createAwaited = false;
  // A failure told after the mount was stopped on its account, kept until the end of that
  // mount has been handled (see HoldFailure); empty: none.
  std::u16string heldFailure;
};

struct TaskOutcome {
  enum class Avatar { Keep, Set, Clear };
  Avatar avatar = Avatar::Keep;  // Set: the result's avatar pixels

  enum class Mount { None, Promote, Refuse };
  // Promote: make the prepared session the active one and start the mount thread. Refuse: the
  // mount thread still runs the previous session; the prepared one is dropped.
  Mount mount = Mount::None;

  bool storeVaultDir = false;  // set `dirVaultId` to `dir` in the per-vault folders (empty
  std::string dirVaultId;      // removes the entry) and save them
  std::u16string dir;
  std::string dropCacheOf;  // the vault whose offline cache entry goes; empty: none

  bool tellWizard = false;  // hand the create result (or the failure of its job) to the wizard

  std::u16string balloon;  // empty: no balloon

  enum class FollowUp { None, Refresh, MountRow };
  FollowUp followUp = FollowUp::None;
  int mountRow = -1;
};

// The text shown when a prepared mount is dropped because the previous one still runs.
inline constexpr char16_t kMountStillRunning[] = u"挂载失败：上一个磁盘仍在卸载，请稍后重试";

// Applies `result` to `state` (busy text cleared first, then the kind's changes, then the status
// text) and says what else is to be done.
TaskOutcome ApplyTaskResult(ControllerState& state, const TaskQueue::TaskResult& result,
                            bool mountThreadLive);

}  // namespace tsn
