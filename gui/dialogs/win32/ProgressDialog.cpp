/*
 * Drives the shared progress dialog. RunProgressDialog puts the kind, a ProgressCancel and the
 * start callback in a ProgCtx for ProgDlgProc. At init the bar is created, the dialog centred and
 * start called. Each private message goes to Show, which takes the posted record and updates the
 * texts, the bar and, on the final record, the button. Button clicks and the close box ask
 * ProgressCancel for an action, which Act carries out.
 */
#include "gui/dialogs/win32/ProgressDialog.h"

#include <commctrl.h>

#include "gui/dialogs/ProgressCancel.h"
#include "gui/dialogs/win32/DialogRun.h"

namespace tsn {
namespace {

constexpr DWORD kBarStyle = WS_CHILD | WS_VISIBLE | PBS_SMOOTH;

struct ProgCtx {
  const ProgressDialogKind* kind;
  ProgressCancel cancel;
  std::function<void(HWND)> start;
};

void CreateBar(HWND dialog, const ProgressDialogKind& kind) {
  // The progress bar class must be registered before CreateWindowExW can create one.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  RECT r = kind.barUnits;
  // barUnits is in dialog units; MapDialogRect turns it into pixels for this dialog's font.
  MapDialogRect(dialog, &r);
  // The control id goes in the HMENU slot, so Show later finds the bar with GetDlgItem(barId).
  const HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", kBarStyle, r.left, r.top,
                                   r.right - r.left, r.bottom - r.top, dialog,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(kind.barId)),
                                   GetModuleHandleW(nullptr), nullptr);
  SendMessageW(bar, PBM_SETRANGE32, 0, kind.barMax);
  SendMessageW(bar, PBM_SETPOS, 0, 0);
}

void Init(HWND dialog, ProgCtx* ctx) {
  CreateBar(dialog, *ctx->kind);
  CenterOnWorkArea(dialog);
  // The bar exists before start runs, so any record the started work posts finds it.
  if (ctx->start) ctx->start(dialog);
}

void Show(HWND dialog, ProgCtx* ctx, LPARAM key) {
  const ProgressDialogKind& kind = *ctx->kind;
  ProgressShow show;
  const ProgressTake taken = kind.take(key, show);
  if (taken == ProgressTake::kIgnored) return;
  const bool final = taken == ProgressTake::kFinal;
  // Finish is called before anything is shown, so later clicks of the button and the close box get
  // the answers for a finished run.
  if (final) ctx->cancel.Finish();
  SetControlText(dialog, kind.fileLineId, show.fileLine.c_str());
  SetControlText(dialog, kind.statusId, show.status.c_str());
  if (show.heading) {
    // The heading is the first control; its id (-1) is not one GetDlgItem finds everywhere.
    SetWindowTextW(GetWindow(dialog, GW_CHILD),
                   reinterpret_cast<const wchar_t*>(show.heading->c_str()));
  }
  if (final) {
    // A cancel request may have disabled the button; the final record relabels it and re-enables
    // it so the user can close.
    SetControlText(dialog, kind.buttonId, kProgressCloseLabel);
    EnableWindow(GetDlgItem(dialog, kind.buttonId), TRUE);
  }
  const HWND bar = GetDlgItem(dialog, kind.barId);
  // Range and position are optional in a record; when one is absent the bar keeps its current
  // value.
  if (show.barMax) SendMessageW(bar, PBM_SETRANGE32, 0, *show.barMax);
  if (show.barPos) SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(*show.barPos), 0);
}

void Act(HWND dialog, ProgCtx* ctx, ProgressAction action) {
  switch (action) {
    case ProgressAction::kCancelRequested:
      if (ctx->kind->cancelRequested) ctx->kind->cancelRequested();
      SetControlText(dialog, ctx->kind->buttonId, kProgressCancellingLabel);
      // The button stays disabled until the final record re-enables it.
      EnableWindow(GetDlgItem(dialog, ctx->kind->buttonId), FALSE);
      break;
    case ProgressAction::kEndOk:
      EndDialog(dialog, IDOK);
      break;
    case ProgressAction::kEndCancel:
      EndDialog(dialog, IDCANCEL);
      break;
    case ProgressAction::kNothing:
      break;
  }
}

INT_PTR CALLBACK ProgDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    StoreDialogContext(dialog, lParam);
    Init(dialog, DialogContext<ProgCtx>(dialog));
    return TRUE;
  }
  ProgCtx* ctx = DialogContext<ProgCtx>(dialog);
  // Messages sent before WM_INITDIALOG arrive with no context yet.
  if (!ctx) return FALSE;
  // Checked before the switch because each kind chooses its message number at run time.
  if (message == ctx->kind->message) {
    Show(dialog, ctx, lParam);
    return TRUE;
  }
  switch (message) {
    case WM_COMMAND:
      // Esc (IDCANCEL) and Enter (IDOK) do nothing here.
      if (LOWORD(wParam) != ctx->kind->buttonId) return FALSE;
      Act(dialog, ctx, ctx->cancel.Button());
      return TRUE;
    case WM_CLOSE:
      // The close box ends the dialog only when ProgressCancel answers with an end action.
      Act(dialog, ctx, ctx->cancel.CloseBox());
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void RunProgressDialog(DlgTemplate& tpl, HWND owner, const ProgressDialogKind& kind,
                       std::shared_ptr<std::atomic<bool>> cancel,
                       const std::function<void(HWND)>& start) {
  // ctx lives on this stack frame for the whole modal run; kind must outlive the call as well.
  ProgCtx ctx{&kind, ProgressCancel(std::move(cancel)), start};
  RunDialog(tpl, owner, ProgDlgProc, &ctx);
}

}  // namespace tsn
