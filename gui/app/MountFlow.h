// The controller's rules for mounting a vault that need no window: the drive a mount asks for,
// the mount job the worker runs, what each mount event does to the snapshot and which balloon
// it shows, and what "open drive" does for a row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/app/MountSlots.h"
#include "gui/app/TaskOutcome.h"
#include "gui/app/TaskQueue.h"
#include "gui/windows/MainHost.h"
#include "service/MountSession.h"

namespace tsn {

// The drive a mount asks for: the preferred letter with a colon when one is set and its bit is
// clear in `drivesInUse` (bit n: letter 'A' + n); otherwise empty, and the session picks.
std::u16string RequestedMountPoint(char16_t preferredDrive, uint32_t drivesInUse);

// The backing folder of a vault without a folder preference: "vaults" and the identifier in the
// per-user folder. Empty when there is no per-user folder.
std::u16string DefaultBackingDir(const std::u16string& appDataDir, const std::string& vaultId);

// What a mount job carries from the UI thread.
struct MountJobInput {
  std::string apiBase;
  std::string vaultId;
  std::u16string vaultName;
  bool zeroKnowledge = false;  // carried, not used
  std::u16string preferredDir;  // the vault's folder preference; empty: the default folder
  std::u16string mountPoint;    // "X:" or empty
};

// The mount job: an older pending session freed, then a new session with `notify` prepared
// with `promptKek` as the password callback and put into the pending slot (a session prepared
// after the slots were closed is freed instead). Sessions are freed by the job, outside the
// lock. A result of kind 4: ok with an empty message and the session left pending; or not ok
// with "挂载失败：" and the reason, the session freed and the slot empty.
TaskQueue::TaskResult RunMountJob(const MountJobInput& in, MountSlots& slots,
                                  MountNotifyFn notify, PromptKekFn promptKek);

// A tray balloon.
struct BalloonText {
  std::u16string title;
  std::u16string text;
};

// Applies one mount event to the snapshot and returns its balloon (none for the grace tick and
// unknown events). `mountPointNow` is asked only for the mounting event. An unmounted event
// with a reason (the drive never appeared) puts "挂载失败：" and the reason on the status line
// and in the balloon; one with kUnmountedDriveLost says there that the drive was lost.
std::optional<BalloonText> ApplyMountEvent(UiStateSnapshot& s, int event,
                                           const std::string& text, int64_t number,
                                           const std::function<std::u16string()>& mountPointNow);

// A failure told on the status line. When `mountEnding` (the mount was stopped on its account
// and the end of its thread is still to be handled), it is held until then: the last events of
// that mount (unmounted, session released) neither replace its balloon nor the status line.
void ShowFailure(ControllerState& c, const std::u16string& text, bool mountEnding);
// A mount event's balloon as it is to be shown: none while a failure is held, whose text the
// status line then keeps.
std::optional<BalloonText> UnlessFailureHeld(ControllerState& c,
                                             std::optional<BalloonText> balloon);
// The end of the mount thread was handled: a held failure is held no longer (it stays shown).
void EndFailureHold(ControllerState& c);

// What "open drive" does for a row (−1: no row).
struct OpenDriveStep {
  enum class Kind { Nothing, Explore, AskToMount };
  Kind kind = Kind::Nothing;
  std::u16string drive;  // Explore: the mounted drive
  bool rowLine = false;  // write the debug line that names the row
};
OpenDriveStep OpenDriveFor(const UiStateSnapshot& s, int row);

inline constexpr char16_t kMountFirstText[] = u"请先挂载磁盘";

}  // namespace tsn
