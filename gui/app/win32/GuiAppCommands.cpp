// The busy state, the snapshot push, and the settings and new-vault commands.
#include "gui/app/ControllerDebugLog.h"
#include "gui/app/ControllerGates.h"
#include "gui/app/TrayTexts.h"
#include "gui/app/win32/GuiApp.h"
#include "gui/dialogs/Autorun.h"
#include "gui/dialogs/win32/AppSettingsDialog.h"

namespace tsn {

void GuiApp::BeginBusy(const char16_t* text) {
  // Clearing statusFailed along with the text drops the previous failure marking, so the status
  // line starts blank for the new operation.
  state.snapshot.busyText = text;
  state.snapshot.statusText.clear();
  state.snapshot.statusFailed = false;
  ApplyState();
}

void GuiApp::ApplyState() {
  mainWindow.SetSnapshot(state.snapshot);
  RefreshTip();
}

void GuiApp::PostJob(const char16_t* label, TaskQueue::Job job) {
  // tasks stays null until Create builds the queue; a job posted before then is dropped without
  // running.
  if (tasks) tasks->Post(label, std::move(job));
}

void GuiApp::OpenAppSettings() {
  if (!SettingsAllowed(state.snapshot, state.wizardOpen)) return;
  AppSettingsData data;
  std::u16string ignored;
  // Autorun's own error text goes unused here; the dialog only starts from whether the entry is
  // set.
  data.autoStart = AutorunGet(ignored);
  data.preferredDrive = appPrefs.preferredDrive;
  const bool ok = ShowAppSettingsDialog(mainWindow.Hwnd(), data);
  // The dialog's loop let messages through; a quit meanwhile took its owner away.
  if (!ok || quitting) return;
  // A registry failure does not stop the preferences from being saved; it only changes the closing
  // balloon's text.
  const bool registryOk = data.autoStart ? AutorunSet(AutorunCommandLine()) : AutorunClear();
  appPrefs.SetPreferredDrive(data.preferredDrive);
  std::u16string why;
  // When the preference file is not saved, the balloon gives the reason and says nothing of the
  // registry outcome.
  if (!appPrefs.Save(&why)) {
    Balloon(kTrayProductName, kPrefsNotSaved + why);
    return;
  }
  Balloon(kTrayProductName,
          registryOk ? u"设置已保存" : u"设置已保存（自启项写入注册表失败）");
}

void GuiApp::OpenWizard() {
  ControllerDebugLog("OpenWizard loggedIn=%d busy=%d wizardOpen=%d vaults=%d\n",
                     state.snapshot.loggedIn ? 1 : 0, IsBusy(state.snapshot) ? 1 : 0,
                     state.wizardOpen ? 1 : 0, static_cast<int>(state.snapshot.vaults.size()));
  switch (WizardStepFor(state.snapshot, state.wizardOpen)) {
    case WizardStep::Nothing:
      return;
    case WizardStep::LoginFirst:
      MessageBoxW(mainWindow.Hwnd(), L"必须登录后才能创建加密磁盘。", L"岚匣加密磁盘",
                  MB_ICONINFORMATION);
      // The box's loop let messages through; StartLogin checks its own conditions again.
      if (!quitting) StartLogin();
      return;
    case WizardStep::Raise:
      RaiseWizard();
      return;
    case WizardStep::Open:
      break;
  }
  // The flag is raised before creation and lowered again below when creation fails, so a failed
  // wizard leaves it false.
  state.wizardOpen = true;
  ControllerDebugLog("OpenWizard gate -> create wizard\n");
  if (CreateWizard()) {
    // The main window stays disabled while the wizard is up; WizardClosed enables it again and
    // brings it forward.
    EnableWindow(mainWindow.Hwnd(), FALSE);
    return;
  }
  state.wizardOpen = false;
  ControllerDebugLog("OpenWizard wizard create FAILED\n");
  Balloon(kTrayProductName, u"创建向导打开失败");
}

bool GuiApp::CreateWizard() { return wizard.Create(hinstance, mainWindow.Hwnd(), this); }

void GuiApp::RaiseWizard() {
  if (wizard.Hwnd() != nullptr) SetForegroundWindow(wizard.Hwnd());
}

void GuiApp::TellWizardCreated(const TaskQueue::TaskResult& result,
                               const std::u16string& dirNotKept) {
  wizard.OnCreateResult(result.ok, result.message, result.newVaultId, dirNotKept);
}

void GuiApp::WizardClosed() {
  state.wizardOpen = false;
  EnableWindow(mainWindow.Hwnd(), TRUE);
  SetForegroundWindow(mainWindow.Hwnd());
}

void GuiApp::WizardMountRequested(const std::string& vaultId) {
  // The identifier is stored even when busy; Command(3, -1) is issued at once only when the
  // snapshot is not busy.
  state.pendingWizardMountId = vaultId;
  if (!IsBusy(state.snapshot)) Command(3, -1);
}

}  // namespace tsn
