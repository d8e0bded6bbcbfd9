// Creating a vault for the wizard, and renaming or deleting one through its settings dialog.
#include "gui/app/ControllerGates.h"
#include "gui/app/VaultJobs.h"
#include "gui/app/win32/GuiApp.h"
#include "gui/dialogs/win32/VaultSettingsDialog.h"

namespace tsn {

// When busy, the wizard gets a failure at once because it waits for an answer to each request.
// Otherwise the controller is marked busy and createAwaited is set before the create job is
// posted. The job captures copies of the base address and the input, since it runs later on the
// worker.
void GuiApp::WizardCreateRequested(const WizardInput& input) {
  if (IsBusy(state.snapshot)) {
    // The wizard waits for an answer to every request: a dropped one gets its refusal at once.
    wizard.OnCreateResult(false, u"创建失败：" + BusyNotice(state.snapshot), "");
    return;
  }
  BeginBusy(kCreateBusy);
  state.createAwaited = true;
  PostJob(kCreateLabel, [base = apiBase, input](std::atomic<bool>&) {
    return RunCreateJob(base, input);
  });
}

// The row is copied before the modal dialog runs, because its message loop may change the
// snapshot. The name is widened unit by unit into a wstring, and the dialog's new name is narrowed
// back the same way. The action starts as none.
void GuiApp::OpenVaultSettings(int row) {
  if (!VaultSettingsAllowed(state.snapshot, state.wizardOpen, row)) return;
  const UiVaultRow chosen = state.snapshot.vaults[static_cast<size_t>(row)];
  VaultSettingsResult result;
  result.action = kVaultActionNone;
  const std::wstring name(chosen.name.begin(), chosen.name.end());
  const int action =
      ShowVaultSettingsDialog(mainWindow.Hwnd(), name, state.snapshot.mounted, result);
  const std::u16string newName(result.newName.begin(), result.newName.end());
  AfterVaultSettingsDialog(chosen, action, newName);
}

// The step is chosen from the snapshot and quit flag as they are after the dialog closed. A busy
// state or a mount that began meanwhile is refused in the status line. A rename or delete marks
// the controller busy and posts a job carrying the copied row.
void GuiApp::AfterVaultSettingsDialog(const UiVaultRow& row, int action,
                                      const std::u16string& newName) {
  switch (AfterVaultSettings(state.snapshot, quitting, action)) {
    case VaultSettingsStep::Nothing:
      return;
    case VaultSettingsStep::StillBusy:
      ShowRefusal(BusyNotice(state.snapshot));
      return;
    case VaultSettingsStep::MountedNow:
      ShowRefusal(kDeleteWhileMounted);
      return;
    case VaultSettingsStep::Rename:
      BeginBusy(kRenameBusy);
      PostJob(kRenameLabel, [base = apiBase, row, newName](std::atomic<bool>&) {
        return RunRenameJob(base, row, newName);
      });
      return;
    case VaultSettingsStep::Delete:
      BeginBusy(kDeleteBusy);
      PostJob(kDeleteLabel, [base = apiBase, row](std::atomic<bool>&) {
        return RunDeleteJob(base, row);
      });
      return;
  }
}

// An empty text clears the status line and its failure mark; any other text shows as a failure.
void GuiApp::ShowRefusal(const std::u16string& text) {
  state.snapshot.statusText = text;
  state.snapshot.statusFailed = !text.empty();
  ApplyState();
}

}  // namespace tsn
