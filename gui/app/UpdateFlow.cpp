/*
 * Makes the window-free decisions of self-update: whether a check may start, how its answer
 * changes UpdatePrefs, what a prompt answer leads to, and how a download job and its staging
 * folder are prepared. It also sequences the installation through caller-supplied steps.
 * Preferences are changed here, and the caller saves them.
 */
#include "gui/app/UpdateFlow.h"

#include "gui/app/UpdateStaging.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "service/HttpClient.h"

namespace tsn {

bool UpdateCheckAllowed(bool manual, bool checkRunning, bool flowOpen, bool wizardOpen,
                        const UpdatePrefs& prefs, int64_t now) {
  // A running check or an open flow blocks even a manual check.
  if (checkRunning || flowOpen) return false;
  if (manual) return true;
  return !wizardOpen && prefs.ShouldAutoCheck(now);
}

UpdateCheckOutcome DecideUpdateCheck(const UpdateCheckMsg& msg, UpdatePrefs& prefs, int64_t now) {
  UpdateCheckOutcome out;
  // A failure stamps lastFail only, leaving lastCheck as it was. Only a manual check reports it;
  // automatic failures stay silent.
  if (msg.kind == UpdateCheckMsg::kFailed) {
    prefs.lastFail = now;
    if (msg.manual) out.balloon = u"检查失败：" + ToUtf16(msg.error);
    return out;
  }
  prefs.lastCheck = now;
  if (msg.kind == UpdateCheckMsg::kNewer) {
    const bool skipped = msg.info.version == prefs.skipVersion;
    // A skipped version is offered again only on a manual check or when forced. Example:
    // skipVersion equals the version, the check is automatic and not forced, so there is no
    // prompt, yet lastCheck is still updated.
    out.prompt = msg.manual || msg.info.force || !skipped;
    return out;
  }
  // An up-to-date answer shows a balloon only for a manual check.
  if (msg.manual) out.balloon = u"已是最新版本（v" + ToUtf16(kProgramVersion) + u"）";
  return out;
}

PromptFollowUp ApplyPromptAnswer(int answer, const UpdateInfo& info, UpdatePrefs& prefs) {
  switch (answer) {
    case 1:
      prefs.skipVersion = info.version;
      return PromptFollowUp::kSaveSkip;
    case 2:
      return PromptFollowUp::kDownload;
    default:
      return PromptFollowUp::kNothing;
  }
}

DownloadPrep PrepareUpdateDownload(const UpdateInfo& info,
                                   const std::optional<std::u16string>& temp, int64_t now,
                                   UpdateDownloadJob& job) {
  // The address must be trusted and split before anything touches the disk, so an untrusted one
  // leaves no staging folder behind.
  if (!IsTrustedDownloadUrl(info.url) ||
      !HttpClient::SplitFullUrl(info.url, job.host, job.port, job.https, job.path)) {
    return DownloadPrep::kUntrusted;
  }
  if (!temp) return DownloadPrep::kNoTemp;
  const std::optional<std::u16string> staging = CreateStagingFolder(*temp, now);
  if (!staging) return DownloadPrep::kNoFolder;
  job.packagePath = UpdatePackagePath(*staging, info.version);
  job.sha256 = info.sha256;
  // A non-positive announced size becomes 0.
  job.announcedSize = info.fileSize > 0 ? static_cast<uint64_t>(info.fileSize) : 0;
  // Each job gets a fresh cancel flag, which the dialog shares.
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  return DownloadPrep::kReady;
}

std::u16string DownloadPrepText(DownloadPrep prep) {
  switch (prep) {
    case DownloadPrep::kUntrusted: return u"升级包地址不受信任，已取消";
    case DownloadPrep::kNoFolder: return u"无法创建下载目录";
    // A missing temporary folder gives an empty text, which means no balloon.
    case DownloadPrep::kNoTemp:
    case DownloadPrep::kReady: break;
  }
  return {};
}

std::u16string DownloadDialogTitle(const UpdateInfo& info) {
  return u"下载升级包 v" + ToUtf16(info.version);
}

const char16_t* InstallQuestionText(bool mounted) {
  return mounted ? u"升级前将自动卸载保险库并关闭程序（请确认文件已保存），是否继续？"
                 : u"安装升级包将关闭并重启岚匣加密磁盘，是否继续？";
}

std::u16string HandOverFailureText(HandOverResult result, uint32_t winErr,
                                   const std::u16string& program) {
  switch (result) {
    case HandOverResult::kNoFolder: return kNoInstallFolderText;
    case HandOverResult::kStagingFailed: return u"暂存升级器失败（tessarine-cli.exe 缺失？）";
    case HandOverResult::kStartFailed: return u"启动升级器失败：" + ToUtf16(sys::WinErrorText(winErr, program));
    case HandOverResult::kStarted:
    case HandOverResult::kStaged: break;
  }
  return {};
}

UpdateInstallOutcome RunUpdateInstall(const UpdateInstallSteps& steps) {
  UpdateInstallOutcome out;
  sys::ProcessStart applier;
  // stopMount runs only when staging reports kStaged. Any other result goes straight to the
  // failure text with winErr 0: kNoFolder leaves mountStopped false and gives
  // kNoInstallFolderText.
  HandOverResult result = steps.stage(applier);
  uint32_t winErr = 0;
  if (result == HandOverResult::kStaged) {
    steps.stopMount();
    out.mountStopped = true;
    result = steps.start(applier, winErr);
  }
  out.started = result == HandOverResult::kStarted;
  // applier.program, filled in by stage, names the staged program in the system's error text.
  if (!out.started) out.failure = HandOverFailureText(result, winErr, applier.program);
  return out;
}

}  // namespace tsn
