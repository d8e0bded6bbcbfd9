// The common body of the two progress dialogs (migration and update download): a bar created at
// initialisation, the caller's start callback called once with the dialog's window, progress
// records of one private message shown as they arrive, and the cancel protocol of
// ProgressCancel.h. The dialog ends only after the final record.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>

#include "gui/dialogs/DlgTemplate.h"
#include "gui/dialogs/ProgressShow.h"

namespace tsn {

struct ProgressDialogKind {
  int fileLineId = 0;  // static above the status line
  int statusId = 0;    // the status line
  int buttonId = 0;    // "取消", later "关闭"
  int barId = 0;       // the bar, created at initialisation
  RECT barUnits{};     // where the bar goes, in dialog units
  int barMax = 1;      // its first range is 0..barMax
  UINT message = 0;    // the private message carrying the records
  // Takes over one record (lParam, never null) and deletes it; fills what the dialog shows.
  // True for the final record.
  std::function<bool(LPARAM record, ProgressShow& show)> take;
  // Called when the user's request set the cancel flag; may be empty.
  std::function<void()> cancelRequested;
};

// Runs the dialog built in `tpl` over `owner` until the user closes it after the final record.
void RunProgressDialog(DlgTemplate& tpl, HWND owner, const ProgressDialogKind& kind,
                       std::shared_ptr<std::atomic<bool>> cancel,
                       const std::function<void(HWND)>& start);

}  // namespace tsn
