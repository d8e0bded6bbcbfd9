// Mounting from a row or the tray menu, the mount events, unmounting and opening the drive.
#include "gui/app/win32/GuiApp.h"

#include <shellapi.h>

#include "gui/app/ControllerDebugLog.h"
#include "gui/app/MountFlow.h"
#include "gui/app/TrayTexts.h"
#include "gui/app/win32/GuiPromptKek.h"
#include "gui/app/win32/WindowResultPoster.h"
#include "platform/MountPoint.h"
#include "platform/Utf.h"
#include "platform/win32/WideString.h"

namespace tsn {
namespace {

// The session's notify callback: each event goes to the main window as a posted record. It
// touches nothing of the controller and takes no lock of it, so any session thread may call it
// at any time; an event whose window is gone is dropped with its record.
MountNotifyFn EventPoster(HWND mainWindow, std::shared_ptr<PostedMail> mail) {
  return [mainWindow, mail](MountEvent event, const std::string& text, long long number) {
    auto record = std::make_unique<MountEventMsg>();
    record->event = static_cast<int>(event);
    record->text = text;
    record->number = number;
    PostToWindow(mainWindow, kMsgMountEvent, mail->mountEvents, std::move(record));
  };
}

void Explore(const std::u16string& drive) {
  ShellExecuteW(nullptr, L"explore", sys::WidePtr(drive), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace

void GuiApp::StartMountRow(int row) {
  if (!MountAllowed(state.snapshot, row, mountRunner.ThreadLive())) return;
  const UiVaultRow chosen = state.snapshot.vaults[static_cast<size_t>(row)];
  MountJobInput in;
  in.apiBase = apiBase;
  in.vaultId = chosen.id;
  in.vaultName = chosen.name;
  in.zeroKnowledge = chosen.zeroKnowledge;
  in.preferredDir = vaultDirs.Get(chosen.id);
  if (appPrefs.preferredDrive != 0) {
    in.mountPoint = RequestedMountPoint(appPrefs.preferredDrive, sys::DrivesInUse());
  }
  BeginBusy(u"挂载中…");
  const HWND owner = mainWindow.Hwnd();
  PostJob(u"挂载", [in, owner, slots = mountRunner.Slots(), mail = mail](std::atomic<bool>&) {
    const std::string name = ToUtf8(in.vaultName);
    PromptKekFn promptKek = [owner, name, slots](const KdfParams& kdf, unsigned char (&kek)[32],
                                                 std::string& err) {
      // The program is quitting: no password is asked for (as if the prompt was cancelled),
      // so that the preparation ends and releases the service's session.
      if (slots->Closed()) return false;
      return GuiPromptKek(owner, name, kdf, kek, err);
    };
    return RunMountJob(in, *slots, EventPoster(owner, mail), std::move(promptKek));
  });
}

void GuiApp::StartUnmount() { mountRunner.RequestStop(); }

void GuiApp::OpenDrive(int row) {
  const OpenDriveStep step = OpenDriveFor(state.snapshot, row);
  switch (step.kind) {
    case OpenDriveStep::Kind::Nothing:
      return;
    case OpenDriveStep::Kind::Explore:
      if (step.rowLine) {
        ControllerDebugLog("OpenDrive row=%d -> %s\n", row, ToUtf8(step.drive).c_str());
      }
      Explore(step.drive);
      return;
    case OpenDriveStep::Kind::AskToMount:
      ControllerDebugLog("OpenDrive row=%d not mounted -> balloon prompt\n", row);
      Balloon(kTrayProductName, kMountFirstText);
      return;
  }
}

void GuiApp::OnMountEventMsg(int event, const std::string& text, int64_t number) {
  const auto balloon = UnlessFailureHeld(
      state, ApplyMountEvent(state.snapshot, event, text, number,
                             [this] { return mountRunner.MountPointNow(); }));
  if (balloon) Balloon(balloon->title, balloon->text);
  ApplyState();
}

}  // namespace tsn
