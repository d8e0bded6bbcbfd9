/*
 * Runs the per-vault settings dialog. Init fills the name field, makes a bold font for the two red
 * owner-drawn buttons and disables the deletion controls. Each edit change goes to RefreshGates,
 * which asks RenameAllowed and DeleteAllowed whether Rename and Delete may be pressed. Deletion
 * takes two steps: Arm sets deleteArmed and opens the confirmation field, and only after that can
 * typing the name enable Delete. Rename and Delete write the decision into the caller's
 * VaultSettingsResult and end the dialog; WM_DESTROY frees the bold font.
 */
#include "gui/dialogs/win32/VaultSettingsDialog.h"

#include <string>

#include "gui/dialogs/VaultSettingsGates.h"
#include "gui/dialogs/win32/DialogRun.h"
#include "platform/win32/WideString.h"

namespace tsn {
namespace {

constexpr int kNameEditId = 130;
constexpr int kRenameId = 131;
constexpr int kWarningId = 139;
constexpr int kArmId = 140;
constexpr int kConfirmEditId = 141;
constexpr int kDeleteId = 142;
// The longest new name the rename field takes, in UTF-16 units.
constexpr int kNameLimit = 64;

struct DlgCtx {
  std::u16string currentName;
  bool mounted = false;
  // Only Arm sets this; until then the Delete button is never enabled.
  bool deleteArmed = false;
  HFONT boldFont = nullptr;
  VaultSettingsResult* result = nullptr;
};

void RefreshGates(HWND dialog, DlgCtx* ctx) {
  EnableWindow(GetDlgItem(dialog, kRenameId),
               RenameAllowed(ControlText(dialog, kNameEditId), ctx->currentName));
  // Unless the vault is unmounted and deletion is armed, Delete keeps the disabled state that Init
  // gave it.
  if (!ctx->mounted && ctx->deleteArmed) {
    EnableWindow(GetDlgItem(dialog, kDeleteId),
                 DeleteAllowed(ctx->mounted, ctx->deleteArmed,
                               ControlText(dialog, kConfirmEditId), ctx->currentName));
  }
}

void MakeBoldFont(HWND dialog, DlgCtx* ctx) {
  // Takes the Close button's font, which is the dialog's font, and changes only its weight.
  const auto font =
      reinterpret_cast<HFONT>(SendDlgItemMessageW(dialog, IDCANCEL, WM_GETFONT, 0, 0));
  LOGFONTW description{};
  // On failure boldFont stays null and the buttons are drawn in the DC's current font.
  if (!font || GetObjectW(font, sizeof description, &description) == 0) return;
  description.lfWeight = FW_BOLD;
  ctx->boldFont = CreateFontIndirectW(&description);
}

void Init(HWND dialog, DlgCtx* ctx) {
  SetWindowTextW(dialog, sys::WidePtr(VaultSettingsCaption(ctx->currentName)));
  SetControlText(dialog, kNameEditId, ctx->currentName.c_str());
  SendDlgItemMessageW(dialog, kNameEditId, EM_LIMITTEXT, kNameLimit, 0);
  MakeBoldFont(dialog, ctx);
  // While the vault is mounted the Arm button stays disabled, so deleteArmed cannot become true.
  if (ctx->mounted) {
    EnableWindow(GetDlgItem(dialog, kArmId), FALSE);
    SetControlText(dialog, kWarningId, u"挂载中：删除需先卸载（重命名不受影响）");
  }
  EnableWindow(GetDlgItem(dialog, kConfirmEditId), FALSE);
  EnableWindow(GetDlgItem(dialog, kDeleteId), FALSE);
  // A name from before the length rule must still be typeable in full.
  SendDlgItemMessageW(dialog, kConfirmEditId, EM_LIMITTEXT, DeleteConfirmLimit(ctx->currentName),
                      0);
  PlaceDialog(dialog);
  // The closing gate refresh sets Rename for the unchanged name.
  RefreshGates(dialog, ctx);
}

void Arm(HWND dialog, DlgCtx* ctx) {
  // Delete stays disabled here; the first EN_CHANGE of the confirmation field runs RefreshGates.
  ctx->deleteArmed = true;
  EnableWindow(GetDlgItem(dialog, kArmId), FALSE);
  EnableWindow(GetDlgItem(dialog, kConfirmEditId), TRUE);
  SetControlText(dialog, kWarningId, u"请输入保险库完整名称以确认永久删除（不可撤销）");
  SetFocus(GetDlgItem(dialog, kConfirmEditId));
}

COLORREF FillOf(UINT state) {
  // Disabled is checked first, so a disabled button gets the pale fill even when marked selected.
  if (state & ODS_DISABLED) return RGB(243, 205, 203);
  if (state & ODS_SELECTED) return RGB(175, 38, 30);
  return RGB(217, 48, 37);
}

void DrawRedButton(const DRAWITEMSTRUCT& item, const DlgCtx* ctx) {
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const HBRUSH brush = CreateSolidBrush(FillOf(item.itemState));
  FillRect(item.hDC, &item.rcItem, brush);
  DeleteObject(brush);

  wchar_t text[64] = {};
  // A label longer than 63 units would be cut off.
  GetWindowTextW(item.hwndItem, text, 64);
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, disabled ? RGB(161, 106, 103) : RGB(255, 255, 255));
  RECT textRect = item.rcItem;
  // The text of a pressed button shifts one pixel right and down.
  if (pressed) OffsetRect(&textRect, 1, 1);
  // The bold font is selected only when MakeBoldFont made one, and the previous font is put back
  // after drawing.
  const HGDIOBJ previous =
      ctx && ctx->boldFont ? SelectObject(item.hDC, ctx->boldFont) : nullptr;
  DrawTextW(item.hDC, text, -1, &textRect, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  if (previous) SelectObject(item.hDC, previous);

  // A disabled button gets no focus rectangle.
  if (!disabled && (item.itemState & ODS_FOCUS)) {
    RECT focus = item.rcItem;
    InflateRect(&focus, -4, -4);
    DrawFocusRect(item.hDC, &focus);
  }
}

INT_PTR Command(HWND dialog, DlgCtx* ctx, int id, int code) {
  switch (id) {
    case kNameEditId:
    case kConfirmEditId:
      if (code != EN_CHANGE) return FALSE;
      RefreshGates(dialog, ctx);
      return TRUE;
    case kRenameId: {
      const std::u16string name = ControlText(dialog, kNameEditId);
      // Element-wise copy into the wstring; each UTF-16 unit becomes one wchar_t.
      ctx->result->newName.assign(name.begin(), name.end());
      ctx->result->action = kVaultActionRename;
      EndDialog(dialog, IDOK);
      return TRUE;
    }
    case kArmId:
      Arm(dialog, ctx);
      return TRUE;
    case kDeleteId:
      // Delete carries no name; the caller knows which vault the dialog was opened for.
      ctx->result->action = kVaultActionDelete;
      EndDialog(dialog, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (EndOnCancel(dialog, message, wParam)) return TRUE;
  switch (message) {
    case WM_INITDIALOG:
      StoreDialogContext(dialog, lParam);
      Init(dialog, DialogContext<DlgCtx>(dialog));
      return TRUE;
    case WM_COMMAND:
      return Command(dialog, DialogContext<DlgCtx>(dialog), LOWORD(wParam), HIWORD(wParam));
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // Only the two owner-drawn buttons are painted here.
      if (item->CtlID != kArmId && item->CtlID != kDeleteId) return FALSE;
      // The button's parent is this dialog, so this is the same context DialogContext(dialog)
      // gives.
      DrawRedButton(*item, DialogContext<DlgCtx>(GetParent(item->hwndItem)));
      return TRUE;
    }
    case WM_DESTROY:
      // Frees the font made in Init; the check covers a dialog that has no context or no font.
      if (auto* ctx = DialogContext<DlgCtx>(dialog); ctx && ctx->boldFont) {
        DeleteObject(ctx->boldFont);
        ctx->boldFont = nullptr;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

int ShowVaultSettingsDialog(HWND owner, const std::wstring& vaultName, bool mounted,
                            VaultSettingsResult& r) {
  DlgTemplate tpl(u"保险库设置", 300, 134);
  tpl.Item(kStyleGroupBox, 0, 8, 6, 284, 34, kDlgNoId, kDlgButton, u"重命名");
  tpl.Item(kStyleStatic, 0, 14, 18, 26, 10, kDlgNoId, kDlgStatic, u"名称");
  tpl.Item(kStyleEdit, 0, 42, 16, 170, 13, kNameEditId, kDlgEdit, u"");
  tpl.Item(kStyleButton, 0, 218, 15, 66, 14, kRenameId, kDlgButton, u"重命名");
  tpl.Item(kStyleGroupBox, 0, 8, 44, 284, 58, kDlgNoId, kDlgButton, u"危险区");
  tpl.Item(kStyleStatic, 0, 14, 55, 272, 10, kWarningId, kDlgStatic,
           u"删除后密钥即销毁，全部数据永久不可解密");
  tpl.Item(kStyleOwnerDrawButton, 0, 14, 70, 92, 14, kArmId, kDlgButton, u"删除此保险库…");
  tpl.Item(kStyleEdit, 0, 110, 71, 110, 13, kConfirmEditId, kDlgEdit, u"");
  tpl.Item(kStyleOwnerDrawButton, 0, 224, 70, 60, 14, kDeleteId, kDlgButton, u"永久删除");
  tpl.Item(kStyleButton, 0, 230, 110, 62, 16, IDCANCEL, kDlgButton, u"关闭");
  DlgCtx ctx;
  ctx.currentName.assign(vaultName.begin(), vaultName.end());
  ctx.mounted = mounted;
  ctx.result = &r;
  RunDialog(tpl, owner, DlgProc, &ctx);
  // On closing, r.action keeps whatever value the caller set.
  return r.action;
}

}  // namespace tsn
