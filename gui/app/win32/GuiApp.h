// The tray program's controller: owns the tray window and icon, the main window, the task queue,
// the preferences, the mount sessions and the mount thread; receives the user's commands and
// the results of background work, and keeps the snapshot the main window and the tray show.
// Everything runs on the UI thread except where a member says otherwise.
#pragma once

#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include "gui/app/ControllerGates.h"
#include "gui/app/MigrateFlow.h"
#include "gui/app/MountEventMsg.h"
#include "gui/app/MountRunner.h"
#include "gui/app/TaskOutcome.h"
#include "gui/app/TaskQueue.h"
#include "gui/dialogs/AppPrefs.h"
#include "gui/dialogs/UpdateCheck.h"
#include "gui/dialogs/UpdatePrefs.h"
#include "gui/toolkit/PostedRecords.h"
#include "gui/windows/AppMessages.h"
#include "gui/windows/MainHost.h"
#include "gui/windows/WizardHost.h"
#include "gui/windows/win32/MainWindow.h"
#include "gui/windows/win32/WizardWindow.h"
#include "service/MountSession.h"

namespace tsn {

// The heap records of the private messages, from their posting until the UI thread takes them.
// Shared with every thread that posts, so that a poster that outlives the controller (a job
// still running at quit) never touches freed memory.
struct PostedMail {
  PostedRecords<TaskQueue::TaskResult> results;
  PostedRecords<MountEventMsg> mountEvents;
  PostedRecords<UpdateCheckMsg> updateChecks;
};

class GuiApp : public IMainHost, public IWizardHost {
 public:
  GuiApp();
  ~GuiApp() override;
  GuiApp(const GuiApp&) = delete;
  GuiApp& operator=(const GuiApp&) = delete;

  // Tray window, main window, task queue, preferences, icon, first refresh, update timer.
  bool Create(HINSTANCE instance, bool startMinimized);
  // The message loop; 0 once the quit message arrives.
  int Run();
  // Stops and joins the mount, shuts the queue down, removes the icon, ends a mount
  // preparation (closing its password prompt, releasing what it opened; a wait bounded by the
  // mount request's own limit), destroys the windows and posts the quit message. Only the
  // first call of this or EndSession counts.
  void Quit();
  // The user's session ends (logoff, shutdown): the mount is stopped and a mount being
  // prepared ended as Quit does, within the time Windows allows; the windows stay.
  void EndSession();

  static LRESULT CALLBACK TrayWndProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

  void Command(int cmd, int arg) override;
  intptr_t AppMessage(unsigned msg, uintptr_t wParam, intptr_t lParam) override;

  // The new-vault wizard's calls.
  void WizardCreateRequested(const WizardInput& input) override;
  void WizardMountRequested(const std::string& vaultId) override;
  void WizardClosed() override;

  // The tray icon, its tooltip and balloons, and the tray menu.
  void AddIcon();
  void RemoveIcon();
  void Balloon(const std::u16string& title, const std::u16string& text);
  void RefreshTip();
  void PopupMenu();
  void OnTrayEvent(intptr_t lParam);

  // Enters the busy state: busy text set, status line emptied, snapshot pushed.
  void BeginBusy(const char16_t* text);
  // Pushes the snapshot to the main window and the tooltip.
  void ApplyState();
  void OpenAppSettings();
  void OpenWizard();

  // Reached through Command and the follow-ups.
  void StartLogin();
  void StartLogout();
  void StartRefresh();
  void StartMountRow(int row);
  void StartUnmount();
  void OpenDrive(int row);
  void OpenVaultSettings(int row);
  void OpenMigrate();
  void StartUpdateCheck(bool manual);
  void CleanupStaleUpdateDirs();
  void OnMountEventMsg(int event, const std::string& text, int64_t number);
  void OnUpdateCheckMsg(const UpdateCheckMsg& msg);
  // After the user chose to upgrade: the download dialog, then the installation.
  void StartUpdateDownload(const UpdateInfo& info);
  // Asks, stops the mount and hands the installation over to the staged console program. True
  // when the hand-over started (the program then quits).
  bool StartUpdateInstall(const UpdateInfo& info, const std::u16string& packagePath);

 private:
  friend struct GuiAppTestAccess;

  // The one-shot timer of the tray window that starts the automatic update check.
  static constexpr UINT_PTR kUpdateTimerId = 7;
  static constexpr UINT kUpdateTimerMs = 3000;

  void OnTaskDone(const TaskQueue::TaskResult& result);
  void PromoteMount(const TaskQueue::TaskResult& result);
  // The wizard window: create it over the main window, bring it to the front, hand it the
  // result of the create job.
  bool CreateWizard();
  void RaiseWizard();
  // `dirNotKept`: why the new vault's backing directory could not be remembered (empty: it was).
  void TellWizardCreated(const TaskQueue::TaskResult& result, const std::u16string& dirNotKept);
  // The vault settings dialog's choice, judged again after the dialog returned.
  void AfterVaultSettingsDialog(const UiVaultRow& row, int action, const std::u16string& newName);
  // Shows a refusal on the status line.
  void ShowRefusal(const std::u16string& text);
  void PostJob(const char16_t* label, TaskQueue::Job job);
  // The migration progress dialog's start: the checks once more, then the busy state and the
  // job, or the dialog's final record saying why not.
  void StartMigrateJob(const MigrateJobInput& in, HWND dialog,
                       const std::shared_ptr<PostedRecords<MigrateProgMsg>>& records);
  // Saves updatePrefs; a balloon says why when the file was left as it was.
  void SaveUpdatePrefs();
  // A mount session is prepared or active, or the mount thread still runs.
  bool MountSessionLive();
  // Quit's and EndSession's part: stops and joins the mount, shuts the queue down, removes the
  // icon, hides the windows and ends a mount preparation, waiting until `deadline` at most.
  void EndMounts(std::chrono::steady_clock::time_point deadline);
  // At quit: closes the slots, and closes the password prompt of a mount being prepared and
  // waits, until `deadline` at most, until the preparation has released what it opened.
  void EndMountPreparation(std::chrono::steady_clock::time_point deadline);

  HINSTANCE hinstance = nullptr;
  MainWindow mainWindow;
  bool trayClassRegistered = false;
  HWND trayWindow = nullptr;
  HICON trayIcon = nullptr;
  bool iconAdded = false;
  bool hideBalloonShown = false;
  UINT taskbarCreatedMsg = 0;
  std::string apiBase;
  ControllerState state;  // the snapshot, the wizard's flag and its pending mount
  std::unique_ptr<TaskQueue> tasks;
  WizardWindow wizard;
  VaultDirPrefs vaultDirs;
  AppPrefs appPrefs;
  UpdatePrefs updatePrefs;
  bool updateBusy = false;
  bool updateFlowOpen = false;  // an answer's prompt, download or installation is under way
  bool quitting = false;
  std::shared_ptr<PostedMail> mail = std::make_shared<PostedMail>();
  // The mount thread and the session slots; the thread reports the end of each mount to the
  // main window.
  MountRunner mountRunner{[this] { PostMessageW(mainWindow.Hwnd(), kMsgMountEnded, 0, 0); }};
};

}  // namespace tsn
