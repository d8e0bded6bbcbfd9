// How commands, menu identifiers and the private messages reach the controller, and how job
// results are applied.
#include "gui/app/MountFlow.h"
#include "gui/app/TrayMenuModel.h"
#include "gui/app/TrayTexts.h"
#include "gui/app/win32/GuiApp.h"
#include "gui/windows/AppMessages.h"
#include "service/VaultCache.h"

namespace tsn {
namespace {

constexpr char16_t kHideBalloon[] = u"已最小化到系统托盘；双击图标重新打开，右键图标显示菜单";

}  // namespace

LRESULT CALLBACK GuiApp::TrayWndProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* app = static_cast<GuiApp*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
    app->trayWindow = window;
    return DefWindowProcW(window, msg, wParam, lParam);
  }
  auto* app = reinterpret_cast<GuiApp*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (app == nullptr) return DefWindowProcW(window, msg, wParam, lParam);
  if (msg == app->taskbarCreatedMsg && msg != 0) {
    app->iconAdded = false;  // a new taskbar holds none of the earlier icons
    app->AddIcon();
    return 0;
  }
  switch (msg) {
    case WM_TIMER:
      if (wParam != kUpdateTimerId) break;
      KillTimer(window, kUpdateTimerId);
      app->StartUpdateCheck(false);
      return 0;
    case kMsgTrayIcon:
      app->OnTrayEvent(lParam);
      return 0;
    case WM_COMMAND:
      app->AppMessage(WM_COMMAND, wParam, lParam);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;  // a logoff or shutdown is never refused: the drive goes at its end
    case WM_ENDSESSION:
      // The process may end any time once this returns: the drive is stopped now (the files
      // still open on it written back), and a mount being prepared is ended and what it opened
      // at the service released, as a quit does, within the time Windows gives.
      if (wParam != FALSE) app->EndSession();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, msg, wParam, lParam);
}

void GuiApp::Command(int cmd, int arg) {
  switch (cmd) {
    case 1: StartLogin(); break;
    case 2: StartLogout(); break;
    case 3: StartRefresh(); break;
    case 4: StartMountRow(arg); break;
    case 5: StartUnmount(); break;
    case 6: OpenDrive(arg); break;
    case 7: OpenWizard(); break;
    case 9: OpenAppSettings(); break;
    case 10: OpenVaultSettings(arg); break;
    case 11: OpenMigrate(); break;
    case 12: StartUpdateCheck(true); break;
    case 13: mainWindow.Retheme(arg); break;
    case 14: mainWindow.ShowAndFocus(); break;
    case 15:
      mainWindow.HideToTray();
      if (!hideBalloonShown) {
        hideBalloonShown = true;
        Balloon(kTrayProductName, kHideBalloon);
      }
      break;
    case 16: Quit(); break;
    default: break;
  }
}

intptr_t GuiApp::AppMessage(unsigned msg, uintptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case WM_COMMAND:
      if (const auto call = CommandForMenuId(LOWORD(wParam))) Command(call->cmd, call->arg);
      break;
    case kMsgMountEnded:
      EndFailureHold(state);
      ApplyState();
      break;
    case kMsgMountEvent:
      if (const auto record = mail->mountEvents.Take(lParam)) {
        OnMountEventMsg(record->event, record->text, record->number);
      }
      break;
    case kMsgTaskResult:
      if (const auto record = mail->results.Take(lParam)) OnTaskDone(*record);
      break;
    case kMsgUpdateCheck:
      if (const auto record = mail->updateChecks.Take(lParam)) OnUpdateCheckMsg(*record);
      break;
    default:
      break;
  }
  return 0;
}

void GuiApp::OnTaskDone(const TaskQueue::TaskResult& result) {
  const TaskOutcome out = ApplyTaskResult(state, result, mountRunner.ThreadLive());
  switch (out.avatar) {
    case TaskOutcome::Avatar::Set:
      mainWindow.SetAvatar(result.avatarPixels.data(), result.avatarWidth, result.avatarHeight);
      break;
    case TaskOutcome::Avatar::Clear: mainWindow.ClearAvatar(); break;
    case TaskOutcome::Avatar::Keep: break;
  }
  if (out.mount == TaskOutcome::Mount::Promote) PromoteMount(result);
  if (out.mount == TaskOutcome::Mount::Refuse) mountRunner.DropPending();
  std::u16string why;  // the per-vault folders could not be saved
  if (out.storeVaultDir) {
    vaultDirs.Set(out.dirVaultId, out.dir);
    if (!vaultDirs.Save(&why) && why.empty()) why = u"原因未知";
  }
  const std::u16string notSaved = why.empty() ? std::u16string() : kPrefsNotSaved + why;
  if (!out.dropCacheOf.empty()) VaultCacheDelete(out.dropCacheOf);
  // A folder chosen in the wizard that was not remembered is told in its success view.
  if (out.tellWizard) TellWizardCreated(result, out.dir.empty() ? std::u16string() : why);
  if (!out.balloon.empty()) Balloon(kTrayProductName, out.balloon);
  if (!notSaved.empty()) Balloon(kTrayProductName, notSaved);  // the one left on screen
  ApplyState();
  switch (out.followUp) {
    case TaskOutcome::FollowUp::Refresh: Command(3, -1); break;
    case TaskOutcome::FollowUp::MountRow: StartMountRow(out.mountRow); break;
    case TaskOutcome::FollowUp::None: break;
  }
}

void GuiApp::PromoteMount(const TaskQueue::TaskResult& result) {
  if (!mountRunner.Promote()) return;
  state.snapshot.mountedVaultId = result.vaultId;
  state.snapshot.mountedVaultName = result.vaultName;
}

}  // namespace tsn
