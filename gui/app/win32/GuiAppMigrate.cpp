// The legacy-format migration from the tray program: the refusals, the setup dialog with its
// folder resolver, and the progress dialog whose start posts the migration job.
#include <memory>
#include <mutex>
#include <string>

#include "gui/app/MigrateFlow.h"
#include "gui/app/win32/DialogPoster.h"
#include "gui/app/win32/GuiApp.h"
#include "gui/app/win32/GuiPromptKek.h"
#include "gui/app/win32/WindowResultPoster.h"
#include "gui/dialogs/win32/MigrateDialogs.h"
#include "platform/Env.h"
#include "platform/Utf.h"

namespace tsn {

void GuiApp::OpenMigrate() {
  // MigrateGateFor gives four outcomes; a mounted vault or an empty vault list only raise a
  // balloon, and only kOpen goes on to the dialogs.
  switch (MigrateGateFor(state.snapshot, state.wizardOpen)) {
    case MigrateGate::kNothing: return;
    case MigrateGate::kMounted: Balloon(kMigrateTitle, kMigrateMountedText); return;
    case MigrateGate::kNoVaults: Balloon(kMigrateTitle, kMigrateNoVaultsText); return;
    case MigrateGate::kOpen: break;
  }
  // The resolver, handed to the setup dialog, builds a vault's backing folder from its remembered
  // folder, the application data folder and its identifier.
  const auto resolver = [this](const std::string& vaultId) {
    return MigrateBackingDir(vaultDirs.Get(vaultId), AppDataDir(), vaultId);
  };
  MigrateSetupResult setup;
  if (!ShowMigrateSetupDialog(mainWindow.Hwnd(), state.snapshot.vaults,
                              state.snapshot.mountedVaultId, resolver, setup) ||
      quitting) {
    return;
  }
  // The cancel flag is shared by the progress dialog and the job's input, so both see the same
  // value.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  MigrateJobInput in{apiBase, UiVaultRow{setup.vaultId, setup.name, setup.zeroKnowledge},
                     setup.backingDir, cancel};
  // The record registry is shared by the dialog and every poster made from it, so a record posted
  // after the dialog ends is freed with the registry.
  const auto records = std::make_shared<PostedRecords<MigrateProgMsg>>();
  const auto start = [this, in, records](HWND dialog) { StartMigrateJob(in, dialog, records); };
  ShowMigrateProgressDialog(mainWindow.Hwnd(), MigrateDialogTitle(setup.name), cancel, records,
                            start);
}

bool GuiApp::MountSessionLive() {
  // A running mount thread answers at once; otherwise the slots are read under their mutex.
  if (mountRunner.ThreadLive()) return true;
  const std::shared_ptr<MountSlots>& slots = mountRunner.Slots();
  std::lock_guard<std::mutex> lock(slots->mutex);
  return slots->active != nullptr || slots->pending != nullptr;
}

void GuiApp::StartMigrateJob(const MigrateJobInput& in, HWND dialog,
                             const std::shared_ptr<PostedRecords<MigrateProgMsg>>& records) {
  // Other commands ran while the setup dialog was open.
  const std::u16string refusal = MigrateStartRefusal(state.snapshot, MountSessionLive());
  if (!refusal.empty()) {
    // The refusal goes out as a finished record of phase 0 with the refusal as summary, so the
    // dialog ends through its usual final record and neither a job nor the busy state starts.
    auto final = std::make_unique<MigrateProgMsg>();
    final->phase = 0;
    final->finished = true;
    final->summary = refusal;
    PostToWindow(dialog, kMigrateProgressMessage, *records, std::move(final));
    return;
  }
  BeginBusy(kMigrateBusyText);
  PostJob(kMigrateTitle, [in, dialog, records](std::atomic<bool>&) {
    // The password prompt is owned by the progress dialog and names the vault with the row's name
    // converted to UTF-8.
    const PromptKekFn prompt = [dialog, name = ToUtf8(in.row.name)](
                                   const KdfParams& kdf, unsigned char(&kek)[32],
                                   std::string& err) {
      return GuiPromptKek(dialog, name, kdf, kek, err);
    };
    return RunMigrateJob(in, prompt, DialogPoster(dialog, kMigrateProgressMessage, records));
  });
}

}  // namespace tsn
