// The common body of the two progress dialogs (migration and update download): a bar created at
// initialisation, the caller's start callback called once with the dialog's window, progress
// records of one private message shown as they arrive, and the cancel protocol of
// ProgressCancel.h. The dialog ends only after the final record. A record reaches the dialog
// through the registry of posted records of its run: the message's lParam is only a key, and
// any lParam that names no record of the registry is ignored (anyone can post the message).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "gui/dialogs/DlgTemplate.h"
#include "gui/dialogs/ProgressShow.h"
#include "gui/toolkit/PostedRecords.h"

namespace tsn {

enum class ProgressTake {
  kIgnored,  // the lParam names no record of the dialog's registry
  kShown,
  kFinal,    // shown, and it was the final record
};

// Takes back the record `key` names from `records`; `fill(record, show)` fills what the dialog
// shows and says whether it was the final record.
template <class T, class Fill>
ProgressTake TakeProgressRecord(PostedRecords<T>& records, LPARAM key, ProgressShow& show,
                                Fill&& fill) {
  const std::unique_ptr<T> record = records.Take(static_cast<intptr_t>(key));
  if (!record) return ProgressTake::kIgnored;
  return fill(*record, show) ? ProgressTake::kFinal : ProgressTake::kShown;
}

struct ProgressDialogKind {
  int fileLineId = 0;  // static above the status line
  int statusId = 0;    // the status line
  int buttonId = 0;    // "取消", later "关闭"
  int barId = 0;       // the bar, created at initialisation
  RECT barUnits{};     // where the bar goes, in dialog units
  int barMax = 1;      // its first range is 0..barMax
  UINT message = 0;    // the private message carrying the records
  // Takes back the record the message's lParam names and fills what the dialog shows.
  std::function<ProgressTake(LPARAM key, ProgressShow& show)> take;
  // Called when the user's request set the cancel flag; may be empty.
  std::function<void()> cancelRequested;
};

// Runs the dialog built in `tpl` over `owner` until the user closes it after the final record.
void RunProgressDialog(DlgTemplate& tpl, HWND owner, const ProgressDialogKind& kind,
                       std::shared_ptr<std::atomic<bool>> cancel,
                       const std::function<void(HWND)>& start);

}  // namespace tsn
