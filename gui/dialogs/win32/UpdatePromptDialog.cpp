/*
 * Shows the update offer and reports which of three answers the user gave. ShowUpdatePromptDialog
 * builds the texts and the template; when info.force is set it adds the important line and leaves
 * out the skip button. PromptDlgProc records the answer through Choose. The answer comes back in
 * PromptCtx.choice, not in the dialog's return code.
 */
#include "gui/dialogs/UpdatePromptText.h"
#include "gui/dialogs/win32/DialogRun.h"
#include "gui/dialogs/win32/UpdateDialogs.h"

namespace tsn {
namespace {

constexpr int kHeadlineId = 170;
constexpr int kVersionId = 171;
constexpr int kNotesId = 172;
constexpr int kImportantId = 173;
constexpr int kUpgradeId = 174;
constexpr int kLaterId = 175;
constexpr int kSkipId = 176;

struct PromptCtx {
  const UpdateInfo* info;  // the offered release
  // Stays kUpdateLater for any end that does not go through Choose with another answer.
  int choice = kUpdateLater;
};

void Choose(HWND dialog, PromptCtx* ctx, int choice, int end) {
  // The choice is stored before EndDialog, since the caller reads it after RunDialog returns.
  ctx->choice = choice;
  EndDialog(dialog, end);
}

INT_PTR CALLBACK PromptDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      StoreDialogContext(dialog, lParam);
      CenterOnWorkArea(dialog);
      // The focus goes to the notes, with the caret at their start and nothing selected (the
      // dialog manager would select all of them).
      SetFocus(GetDlgItem(dialog, kNotesId));
      SendDlgItemMessageW(dialog, kNotesId, EM_SETSEL, 0, 0);
      // FALSE because the focus was placed by hand.
      return FALSE;
    case WM_CLOSE:
      Choose(dialog, DialogContext<PromptCtx>(dialog), kUpdateLater, IDCANCEL);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kUpgradeId:
          Choose(dialog, DialogContext<PromptCtx>(dialog), kUpdateNow, IDOK);
          return TRUE;
        case kSkipId:
          // Skipping also ends with IDCANCEL; only choice tells it apart from Later.
          Choose(dialog, DialogContext<PromptCtx>(dialog), kUpdateSkip, IDCANCEL);
          return TRUE;
        case kLaterId:
        // IDCANCEL is what Esc sends.
        case IDCANCEL:
          Choose(dialog, DialogContext<PromptCtx>(dialog), kUpdateLater, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

int ShowUpdatePromptDialog(HWND owner, const UpdateInfo& info, const char* currentVersion) {
  const std::u16string headline = UpdateHeadline(info);
  const std::u16string versionLine = UpdateVersionLine(info, currentVersion);
  const std::u16string notes = UpdateNotesText(info);

  DlgTemplate tpl(kUpdatePromptCaption, 320, 150);
  tpl.Item(kStyleTextStatic, 0, 10, 8, 300, 10, kHeadlineId, kDlgStatic, headline.c_str());
  tpl.Item(kStyleTextStatic, 0, 10, 22, 300, 10, kVersionId, kDlgStatic, versionLine.c_str());
  if (info.force) {
    tpl.Item(kStyleStatic, 0, 10, 34, 300, 10, kImportantId, kDlgStatic, kUpdateImportantLine);
  }
  tpl.Item(kStyleReadOnlyNotes, 0, 10, 48, 300, 62, kNotesId, kDlgEdit, notes.c_str());
  tpl.Item(kStyleDefButton, 0, 22, 128, 80, 14, kUpgradeId, kDlgButton, u"立即升级");
  tpl.Item(kStyleButton, 0, 120, 128, 80, 14, kLaterId, kDlgButton, u"以后再说");
  // A forced release offers no skip button, so kSkipId arrives only when the button exists.
  if (!info.force) {
    tpl.Item(kStyleButton, 0, 218, 128, 80, 14, kSkipId, kDlgButton, u"跳过此版本");
  }
  PromptCtx ctx{&info};
  RunDialog(tpl, owner, PromptDlgProc, &ctx);
  return ctx.choice;
}

}  // namespace tsn
