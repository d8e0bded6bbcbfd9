// The tray program's self-update decisions that need no window: when a check may start, what
// its answer changes and shows, what the user's answer to the prompt leads to, how a download
// is prepared, and the texts of the installation step.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/UpdateHandOver.h"
#include "gui/app/UpdateDownload.h"
#include "gui/dialogs/UpdateCheck.h"
#include "gui/dialogs/UpdatePrefs.h"

namespace tsn {

inline constexpr char16_t kUpdateCheckTitle[] = u"检查更新";
inline constexpr char16_t kUpdateInstallTitle[] = u"在线升级";

// Whether StartUpdateCheck starts a check: never while one runs or while the prompt, download
// or installation of an earlier answer is under way; an automatic one only without the wizard
// and when the preferences' schedule allows it at `now`.
bool UpdateCheckAllowed(bool manual, bool checkRunning, bool flowOpen, bool wizardOpen,
                        const UpdatePrefs& prefs, int64_t now);

struct UpdateCheckOutcome {
  bool prompt = false;     // offer the release to the user
  std::u16string balloon;  // titled kUpdateCheckTitle; empty: none
};

// Applies a check's answer to `prefs` (the failure or answer time, never anything else); the
// caller saves them whatever comes back.
UpdateCheckOutcome DecideUpdateCheck(const UpdateCheckMsg& msg, UpdatePrefs& prefs, int64_t now);

// What the answer of the prompt dialog (0 later, 1 skip, 2 upgrade now) leads to. Skipping
// stores the offered version in `prefs`, which the caller then saves.
enum class PromptFollowUp { kNothing, kSaveSkip, kDownload };
PromptFollowUp ApplyPromptAnswer(int answer, const UpdateInfo& info, UpdatePrefs& prefs);

// Steps before the download dialog opens: the package address trusted and split, the
// temporary folder, the fresh staging folder and the package path in it.
enum class DownloadPrep { kReady, kUntrusted, kNoTemp, kNoFolder };
DownloadPrep PrepareUpdateDownload(const UpdateInfo& info,
                                   const std::optional<std::u16string>& temp, int64_t now,
                                   UpdateDownloadJob& job);
// The balloon (titled kUpdateInstallTitle) of a preparation that failed; empty: silent.
std::u16string DownloadPrepText(DownloadPrep prep);

// The title of the download dialog.
std::u16string DownloadDialogTitle(const UpdateInfo& info);

// The installation question, which warns of the unmount when a vault is mounted.
const char16_t* InstallQuestionText(bool mounted);
inline constexpr char16_t kInstallQuestionCaption[] = u"在线升级 - 岚匣加密磁盘";

inline constexpr char16_t kNoInstallFolderText[] = u"无法定位安装目录";
// The text (status line and balloon titled kUpdateInstallTitle) of a hand-over that did not
// start, with the system's words for `winErr` (naming `program`, the staged program, where they
// speak of one); empty for kStarted and kStaged.
std::u16string HandOverFailureText(HandOverResult result, uint32_t winErr,
                                   const std::u16string& program = u"");

// The installation once the user has agreed. The hand-over is staged first; only when it is
// ready to run is the mount stopped (drive unmounted, session released, mount thread joined),
// and then the applier started. A hand-over that cannot be staged leaves the mount alone.
struct UpdateInstallSteps {
  std::function<HandOverResult(sys::ProcessStart& applier)> stage;
  std::function<void()> stopMount;
  std::function<HandOverResult(const sys::ProcessStart& applier, uint32_t& winErr)> start;
};
struct UpdateInstallOutcome {
  bool started = false;       // the applier runs: the tray program quits
  bool mountStopped = false;  // stopMount was called
  std::u16string failure;     // why it did not start; empty when it did
};
UpdateInstallOutcome RunUpdateInstall(const UpdateInstallSteps& steps);

}  // namespace tsn
