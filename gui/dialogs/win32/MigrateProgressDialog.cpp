/*
 * Sets up the shared progress dialog for a migration: control ids, bar, message number and the
 * function that turns a posted key into what is shown. It then builds the template and hands
 * everything to RunProgressDialog, which runs until the user closes it.
 */
#include <memory>

#include "gui/dialogs/MigrateProgressView.h"
#include "gui/dialogs/ProgressCancel.h"
#include "gui/dialogs/win32/MigrateDialogs.h"
#include "gui/dialogs/win32/ProgressDialog.h"

namespace tsn {
namespace {

constexpr int kFileId = 160;
constexpr int kStatusId = 161;
constexpr int kButtonId = 162;
constexpr int kBarId = 163;

}  // namespace

void ShowMigrateProgressDialog(HWND owner, const std::u16string& title,
                               std::shared_ptr<std::atomic<bool>> cancel,
                               std::shared_ptr<PostedRecords<MigrateProgMsg>> records,
                               const std::function<void(HWND)>& start) {
  ProgressDialogKind kind;
  kind.fileLineId = kFileId;
  kind.statusId = kStatusId;
  kind.buttonId = kButtonId;
  kind.barId = kBarId;
  // The bar's place in dialog units, between the status line at y 40 and the button at y 74.
  kind.barUnits = RECT{10, 55, 310, 67};
  kind.barMax = 1;
  kind.message = WM_APP + 104;
  // The lambda takes the registry as its own, so the registry lives as long as the dialog's take
  // function. Each posted key is redeemed through TakeProgressRecord and shown via
  // MigrateProgressShow. Returning `finished` tells the dialog that the final record has arrived.
  kind.take = [records = std::move(records)](LPARAM key, ProgressShow& show) {
    return TakeProgressRecord(*records, key, show, [](const MigrateProgMsg& msg, ProgressShow& s) {
      s = MigrateProgressShow(msg);
      return msg.finished;
    });
  };
  // Ties the message number to kMigrateProgressMessage, so the job's posts reach this dialog's
  // take function.
  static_assert(WM_APP + 104 == kMigrateProgressMessage);

  DlgTemplate tpl(title.c_str(), 320, 96);
  tpl.Item(kStyleStatic, 0, 10, 8, 300, 10, kDlgNoId, kDlgStatic, kMigrateProgressHeading);
  tpl.Item(kStylePathStatic, 0, 10, 24, 300, 10, kFileId, kDlgStatic, u"");
  tpl.Item(kStyleTextStatic, 0, 10, 40, 300, 10, kStatusId, kDlgStatic, kMigrateProgressPreparing);
  tpl.Item(kStyleButton, 0, 122, 74, 76, 14, kButtonId, kDlgButton, kProgressCancelLabel);
  RunProgressDialog(tpl, owner, kind, std::move(cancel), start);
}

}  // namespace tsn
