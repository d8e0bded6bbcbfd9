// The update dialogs of the tray program: the prompt that offers a newer release, and the
// download dialog that shows the download thread's progress. Both run on the UI thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "gui/dialogs/UpdateCheck.h"
#include "gui/dialogs/UpdateRecords.h"
#include "gui/toolkit/PostedRecords.h"

namespace tsn {

// The user's answers to the prompt.
inline constexpr int kUpdateLater = 0;  // "以后再说", Esc or the close box
inline constexpr int kUpdateSkip = 1;   // "跳过此版本" (not offered for an important release)
inline constexpr int kUpdateNow = 2;    // "立即升级"

// Shows the prompt for `info` over `owner`; `currentVersion` is the running version (null
// counts as empty). Returns the user's answer.
int ShowUpdatePromptDialog(HWND owner, const UpdateInfo& info, const char* currentVersion);

// Shows the download dialog over `owner` with the caption `title`. `start` (may be empty) is
// called once from the dialog's initialisation with the dialog's window, the target of the
// download thread's kDownloadProgressMessage records, each posted through `records` (this
// run's own registry, shared with the thread; never null): the dialog shows only records it
// takes back from there. The user's cancel request sets `cancel` (shared with the thread; may
// be empty) and `result.cancelled`; the final record sets `result.ok` and, when not ok,
// `result.error`. Returns only when the user closes the dialog after the final record.
void ShowUpdateDownloadDialog(HWND owner, const std::u16string& title,
                              std::shared_ptr<std::atomic<bool>> cancel,
                              std::shared_ptr<PostedRecords<DownloadProgMsg>> records,
                              const std::function<void(HWND)>& start, UpdateDownloadResult& result);

}  // namespace tsn
