/*
 * Fills a ProgressDialogKind for the update download and runs it through RunProgressDialog. Its
 * take callback takes each posted DownloadProgMsg back from this run's registry and turns it into
 * what the dialog shows. On the finished record it copies the outcome into result.
 */
#include <memory>

#include "gui/dialogs/DownloadProgressView.h"
#include "gui/dialogs/ProgressCancel.h"
#include "gui/dialogs/win32/ProgressDialog.h"
#include "gui/dialogs/win32/UpdateDialogs.h"

namespace tsn {
namespace {

constexpr int kFileId = 180;
constexpr int kStatusId = 181;
constexpr int kButtonId = 182;
constexpr int kBarId = 183;

}  // namespace

void ShowUpdateDownloadDialog(HWND owner, const std::u16string& title,
                              std::shared_ptr<std::atomic<bool>> cancel,
                              std::shared_ptr<PostedRecords<DownloadProgMsg>> records,
                              const std::function<void(HWND)>& start,
                              UpdateDownloadResult& result) {
  ProgressDialogKind kind;
  kind.fileLineId = kFileId;
  kind.statusId = kStatusId;
  kind.buttonId = kButtonId;
  kind.barId = kBarId;
  kind.barUnits = RECT{10, 42, 310, 54};
  kind.barMax = kDownloadBarMax;
  kind.message = WM_APP + 105;
  // Ties the message the dialog listens for to kDownloadProgressMessage, so a change to either one
  // fails the build instead of losing records.
  static_assert(WM_APP + 105 == kDownloadProgressMessage);
  // result is captured by reference, which holds because the dialog runs modally inside this call;
  // the registry is moved into the lambda, which keeps it alive.
  kind.take = [&result, records = std::move(records)](LPARAM key, ProgressShow& show) {
    return TakeProgressRecord(*records, key, show,
                              [&result](const DownloadProgMsg& msg, ProgressShow& s) {
                                s = DownloadProgressShow(msg);
                                if (msg.finished) TakeDownloadOutcome(msg, result);
                                return msg.finished;
                              });
  };
  kind.cancelRequested = [&result] { result.cancelled = true; };

  DlgTemplate tpl(title.c_str(), 320, 84);
  tpl.Item(kStylePathStatic, 0, 10, 8, 300, 10, kFileId, kDlgStatic, u"");
  // The status line shows the connecting text until the first record replaces it.
  tpl.Item(kStyleTextStatic, 0, 10, 26, 300, 10, kStatusId, kDlgStatic, kDownloadConnecting);
  tpl.Item(kStyleButton, 0, 122, 62, 76, 14, kButtonId, kDlgButton, kProgressCancelLabel);
  RunProgressDialog(tpl, owner, kind, std::move(cancel), start);
}

}  // namespace tsn
