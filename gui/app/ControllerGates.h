// When the controller's commands may run: the busy rule, the gates of the commands, and the
// mark that tells whether the mount thread is still running a session. No windows.
#pragma once

#include <atomic>
#include <string>

#include "gui/windows/MainHost.h"

namespace tsn {

// The controller is busy exactly while the busy text is not empty.
inline bool IsBusy(const UiStateSnapshot& s) { return !s.busyText.empty(); }

// Refresh (command 3): not busy.
bool RefreshAllowed(const UiStateSnapshot& s);
// Application settings (command 9): no wizard open, not busy.
bool SettingsAllowed(const UiStateSnapshot& s, bool wizardOpen);
// Mount of a row (command 4): not busy, nothing mounted, logged in, the row listed, and no
// mount thread still running: a session that has not yet said it is mounting does not show in
// the snapshot, and a second mount would have to wait for it on the UI thread.
bool MountAllowed(const UiStateSnapshot& s, int row, bool mountThreadLive);

// The vault settings dialog (command 10): logged in, not busy, no wizard open, the row listed.
bool VaultSettingsAllowed(const UiStateSnapshot& s, bool wizardOpen, int row);

// What a choice made in the vault settings dialog leads to, judged again once the dialog has
// returned: its message loop let other commands through meanwhile (the tray menu can start a
// mount, a refresh or a logout while it is open).
enum class VaultSettingsStep {
  Nothing,      // closed without a choice, or the program is quitting
  StillBusy,    // another operation started meanwhile: say so, post nothing
  MountedNow,   // a delete chosen, but a vault was mounted meanwhile: say so, post nothing
  Rename,
  Delete,
};
VaultSettingsStep AfterVaultSettings(const UiStateSnapshot& s, bool quitting, int action);

// The status line of an operation refused because another one runs.
std::u16string BusyNotice(const std::u16string& busyText);
std::u16string BusyNotice(const UiStateSnapshot& s);
inline constexpr char16_t kDeleteWhileMounted[] = u"删除失败：挂载中，删除需先卸载";

// What the new-vault command does in the current state.
enum class WizardStep {
  Nothing,     // busy
  LoginFirst,  // logged out: say so, then start a login
  Raise,       // the wizard is open: bring it to the front
  Open,        // create the wizard
};
WizardStep WizardStepFor(const UiStateSnapshot& s, bool wizardOpen);

// Set by the controller when it starts the mount thread and cleared by the thread as soon as
// its session is gone, before it reports the end. Joining the thread is quick only while the
// mark is clear.
class MountThreadMark {
 public:
  void Started() { live_.store(true); }
  void Ended() { live_.store(false); }
  bool Live() const { return live_.load(); }

 private:
  std::atomic<bool> live_{false};
};

}  // namespace tsn
