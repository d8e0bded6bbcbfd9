// The self-update: the check on a detached thread, its answer, the prompt, the download on a
// second detached thread with its dialog, and the hand-over to a staged console program.
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "cli/UpdateHandOver.h"
#include "gui/app/MountFlow.h"
#include "gui/app/UpdateDownload.h"
#include "gui/app/UpdateFlow.h"
#include "gui/app/TrayTexts.h"
#include "gui/app/UpdateStaging.h"
#include "gui/app/win32/DialogPoster.h"
#include "gui/app/win32/GuiApp.h"
#include "gui/app/win32/WindowResultPoster.h"
#include "gui/dialogs/win32/UpdateDialogs.h"
#include "gui/windows/AppMessages.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/win32/WideString.h"

namespace tsn {
namespace {

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The check thread: one request, one record to the main window. Whatever fails, a record is
// posted, so that the controller's check flag is always cleared.
void CheckThreadMain(const std::string& apiBase, HWND mainWindow, bool manual,
                     const std::shared_ptr<PostedRecords<UpdateCheckMsg>>& records) {
  std::unique_ptr<UpdateCheckMsg> msg;
  try {
    msg = std::make_unique<UpdateCheckMsg>(RunUpdateCheck(apiBase, manual));
  } catch (...) {
    msg = std::make_unique<UpdateCheckMsg>();
    msg->kind = UpdateCheckMsg::kFailed;
    msg->error = "检查线程内部错误";
    msg->manual = manual;
  }
  PostToWindow(mainWindow, kMsgUpdateCheck, *records, std::move(msg));
}

// The final record of a download whose thread could not be started.
void PostNotStarted(HWND dialog, PostedRecords<DownloadProgMsg>& records) {
  auto final = std::make_unique<DownloadProgMsg>();
  final->finished = true;
  final->text = std::u16string(kDownloadFailedPrefix) + u"无法启动下载线程";
  PostToWindow(dialog, kDownloadProgressMessage, records, std::move(final));
}

// Marks the prompt, download and installation of one answer as under way.
class FlowMark {
 public:
  explicit FlowMark(bool& open) : open_(open) { open_ = true; }
  ~FlowMark() { open_ = false; }
  FlowMark(const FlowMark&) = delete;
  FlowMark& operator=(const FlowMark&) = delete;

 private:
  bool& open_;
};

}  // namespace

void GuiApp::StartUpdateCheck(bool manual) {
  if (!UpdateCheckAllowed(manual, updateBusy, updateFlowOpen, state.wizardOpen, updatePrefs,
                          NowSeconds())) {
    return;
  }
  updateBusy = true;
  const std::shared_ptr<PostedRecords<UpdateCheckMsg>> records(mail, &mail->updateChecks);
  try {
    std::thread(CheckThreadMain, apiBase, mainWindow.Hwnd(), manual, records).detach();
  } catch (const std::exception&) {
    updateBusy = false;  // no thread, no answer to wait for
  }
}

void GuiApp::OnUpdateCheckMsg(const UpdateCheckMsg& msg) {
  updateBusy = false;
  const UpdateCheckOutcome out = DecideUpdateCheck(msg, updatePrefs, NowSeconds());
  if (!out.balloon.empty()) Balloon(kUpdateCheckTitle, out.balloon);
  SaveUpdatePrefs();
  if (!out.prompt || updateFlowOpen) return;
  const FlowMark mark(updateFlowOpen);
  const UpdateInfo info = msg.info;
  const int answer = ShowUpdatePromptDialog(mainWindow.Hwnd(), info, kProgramVersion);
  // The dialog's loop let messages through; a quit meanwhile took its owner away.
  if (quitting) return;
  switch (ApplyPromptAnswer(answer, info, updatePrefs)) {
    case PromptFollowUp::kSaveSkip: SaveUpdatePrefs(); break;
    case PromptFollowUp::kDownload: StartUpdateDownload(info); break;
    case PromptFollowUp::kNothing: break;
  }
}

void GuiApp::SaveUpdatePrefs() {
  std::u16string why;
  if (!updatePrefs.Save(&why)) Balloon(kTrayProductName, kPrefsNotSaved + why);
}

void GuiApp::StartUpdateDownload(const UpdateInfo& info) {
  UpdateDownloadJob job;
  const DownloadPrep prep = PrepareUpdateDownload(info, UpdateTempFolder(), NowSeconds(), job);
  if (prep != DownloadPrep::kReady) {
    const std::u16string text = DownloadPrepText(prep);
    if (!text.empty()) Balloon(kUpdateInstallTitle, text);
    return;
  }
  const auto records = std::make_shared<PostedRecords<DownloadProgMsg>>();
  const auto start = [job, records](HWND dialog) {
    try {
      std::thread([job, dialog, records] {
        RunUpdateDownload(job, DialogPoster(dialog, kDownloadProgressMessage, records));
      }).detach();
    } catch (const std::exception&) {
      PostNotStarted(dialog, *records);
    }
  };
  UpdateDownloadResult result;
  ShowUpdateDownloadDialog(mainWindow.Hwnd(), DownloadDialogTitle(info), job.cancel, records,
                           start, result);
  // The dialog's loop let messages through; a quit meanwhile took its owner away (and the
  // download may still run).
  if (quitting) return;
  // A package that is not going to be installed (declined, failed, or not handed over) is
  // not kept: its staging folder goes now rather than a day later.
  if (!result.ok || !StartUpdateInstall(info, job.packagePath)) {
    RemoveStagingFolder(sys::ParentPath(job.packagePath));
  }
}

bool GuiApp::StartUpdateInstall(const UpdateInfo& info, const std::u16string& packagePath) {
  const std::u16string question = InstallQuestionText(state.snapshot.mounted);
  const std::u16string caption = kInstallQuestionCaption;
  const int answer = MessageBoxW(mainWindow.Hwnd(), sys::WidePtr(question), sys::WidePtr(caption),
                                 MB_YESNO | MB_ICONQUESTION | MB_TOPMOST);
  if (answer != IDYES || quitting) return false;
  const std::u16string self = sys::OwnExecutablePath();
  const bool mountRuns = mountRunner.ThreadLive();
  UpdateInstallSteps steps;
  steps.stage = [&](sys::ProcessStart& applier) {
    return StageUpdateHandOver(self, packagePath, sys::OwnProcessId(), info.sha256, applier);
  };
  // The drive is unmounted and its session gone before the installation is handed over.
  steps.stopMount = [this] { mountRunner.StopAndJoin(); };
  steps.start = StartStagedHandOver;
  const UpdateInstallOutcome out = RunUpdateInstall(steps);
  if (out.started) {
    Quit();
    return true;
  }
  // The stopped mount's last events are still to come: they must not hide the failure.
  ShowFailure(state, out.failure, out.mountStopped && mountRuns);
  Balloon(kUpdateInstallTitle, out.failure);
  ApplyState();
  return false;
}

void GuiApp::CleanupStaleUpdateDirs() {
  if (const std::optional<std::u16string> temp = UpdateTempFolder()) {
    RemoveStaleStagingFolders(*temp, NowSeconds());
  }
}

}  // namespace tsn
