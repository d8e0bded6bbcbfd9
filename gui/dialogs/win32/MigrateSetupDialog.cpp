/*
 * Runs a modal setup dialog in which the user picks a vault and a backing directory before
 * migrating files from format v1 to v2. ShowMigrateSetupDialog builds the template and passes the
 * dialog procedure a SetupCtx that points at the caller's data. The procedure routes init and
 * command messages to Init, Command and Start. Every change to the selection or to the directory
 * text goes through RefreshSetupGate, where MigrateSetupGate decides the hint and whether Start is
 * enabled. The folder picker sits behind an atomic function pointer that tests can replace.
 */
#include <shlobj.h>

#include <atomic>

#include "gui/dialogs/MigrateSetupRules.h"
#include "gui/dialogs/win32/DialogRun.h"
#include "gui/dialogs/win32/MigrateDialogs.h"
#include "platform/win32/WideString.h"

namespace tsn {
namespace {

constexpr int kVaultListId = 150;
constexpr int kDirEditId = 151;
constexpr int kBrowseId = 152;
constexpr int kHintId = 153;
constexpr int kStartId = 154;

// Pointers into the arguments of ShowMigrateSetupDialog; they stay valid because the dialog runs
// modally inside that call.
struct SetupCtx {
  const std::vector<UiVaultRow>* rows;
  const std::string* mountedVaultId;
  const std::function<std::u16string(const std::string&)>* backingDirFor;
  MigrateSetupResult* out;
};

bool BrowseForFolder(HWND owner, std::u16string& path) {
  OleInitialize(nullptr);  // stays initialised for the UI thread's later pickers
  return BrowseForFolderPath(owner, L"选择后备目录（密文文件所在目录）", path);
}

// The picker that Browse calls; SetPickFolderForTest swaps it, and the atomic load lets the swap
// come from another thread.
std::atomic<PickFolderFn> pickFolder{&BrowseForFolder};

// The selected list entry as an index into the rows; -1 when none is.
int SelectedRow(HWND dialog, const SetupCtx* ctx) {
  // CB_GETCURSEL yields CB_ERR (-1) when nothing is selected; the size check also turns an index
  // past the rows into -1.
  const LRESULT sel = SendDlgItemMessageW(dialog, kVaultListId, CB_GETCURSEL, 0, 0);
  if (sel < 0 || static_cast<size_t>(sel) >= ctx->rows->size()) return -1;
  return static_cast<int>(sel);
}

void RefreshSetupGate(HWND dialog, SetupCtx* ctx) {
  const int row = SelectedRow(dialog, ctx);
  // With nothing selected, the gate gets a null vault id and judges the dialog as having no vault
  // chosen.
  const MigrateStartGate gate =
      MigrateSetupGate(row < 0 ? nullptr : &(*ctx->rows)[static_cast<size_t>(row)].id,
                       ControlText(dialog, kDirEditId), *ctx->mountedVaultId);
  SetControlText(dialog, kHintId, gate.hint);
  EnableWindow(GetDlgItem(dialog, kStartId), gate.startEnabled);
}

void FillDirectory(HWND dialog, SetupCtx* ctx, size_t row) {
  // Replaces whatever the user typed with the directory proposed for the chosen vault.
  SetControlText(dialog, kDirEditId, (*ctx->backingDirFor)((*ctx->rows)[row].id).c_str());
}

void Init(HWND dialog, SetupCtx* ctx) {
  for (const UiVaultRow& row : *ctx->rows) {
    const std::u16string label = MigrateVaultLabel(row.name, row.zeroKnowledge);
    SendDlgItemMessageW(dialog, kVaultListId, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(sys::WidePtr(label)));
  }
  // With no rows the list stays unselected and the directory empty; the gate call below still
  // runs, so the hint and Start reflect that state.
  if (!ctx->rows->empty()) {
    SendDlgItemMessageW(dialog, kVaultListId, CB_SETCURSEL, 0, 0);
    FillDirectory(dialog, ctx, 0);
  }
  RefreshSetupGate(dialog, ctx);
  CenterOnWorkArea(dialog);
}

void Start(HWND dialog, SetupCtx* ctx) {
  const int row = SelectedRow(dialog, ctx);
  // The gate normally disables Start when nothing is selected; this guard still keeps the index
  // valid.
  if (row < 0) return;
  const UiVaultRow& chosen = (*ctx->rows)[static_cast<size_t>(row)];
  ctx->out->vaultId = chosen.id;
  ctx->out->name = chosen.name;
  ctx->out->zeroKnowledge = chosen.zeroKnowledge;
  ctx->out->backingDir = ControlText(dialog, kDirEditId);
  // ok is the flag ShowMigrateSetupDialog checks alongside IDOK; Cancel and Esc never reach this
  // line.
  ctx->out->ok = true;
  EndDialog(dialog, IDOK);
}

INT_PTR Command(HWND dialog, SetupCtx* ctx, int id, int code) {
  switch (id) {
    case kVaultListId:
      if (code == CBN_SELCHANGE) {
        const int row = SelectedRow(dialog, ctx);
        if (row >= 0) FillDirectory(dialog, ctx, static_cast<size_t>(row));
        // Runs even when the selection became empty, so that Start is disabled then.
        RefreshSetupGate(dialog, ctx);
      }
      return TRUE;
    case kDirEditId:
      if (code == EN_CHANGE) RefreshSetupGate(dialog, ctx);
      return TRUE;
    case kBrowseId: {
      std::u16string path;
      // The new text's EN_CHANGE refreshes the gate.
      if (pickFolder.load()(dialog, path)) SetControlText(dialog, kDirEditId, path.c_str());
      return TRUE;
    }
    case kStartId:
      Start(dialog, ctx);
      return TRUE;
    default:  // IDOK (the Enter key) included: there is no default button
      return FALSE;
  }
}

INT_PTR CALLBACK SetupDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (EndOnCancel(dialog, message, wParam)) return TRUE;
  switch (message) {
    case WM_INITDIALOG:
      StoreDialogContext(dialog, lParam);
      Init(dialog, DialogContext<SetupCtx>(dialog));
      return TRUE;
    case WM_COMMAND:
      return Command(dialog, DialogContext<SetupCtx>(dialog), LOWORD(wParam), HIWORD(wParam));
    default:
      return FALSE;
  }
}

}  // namespace

bool ShowMigrateSetupDialog(HWND owner, const std::vector<UiVaultRow>& rows,
                            const std::string& mountedVaultId,
                            const std::function<std::u16string(const std::string&)>& backingDirFor,
                            MigrateSetupResult& out) {
  DlgTemplate tpl(u"迁移旧格式文件（v1→v2）", 312, 108);
  tpl.Item(kStyleStatic, 0, 10, 10, 46, 10, kDlgNoId, kDlgStatic, u"保险库");
  tpl.Item(kStyleDropDownStrings, 0, 58, 8, 244, 90, kVaultListId, kDlgComboBox, u"");
  tpl.Item(kStyleStatic, 0, 10, 28, 46, 10, kDlgNoId, kDlgStatic, u"后备目录");
  tpl.Item(kStyleEdit, 0, 58, 26, 196, 13, kDirEditId, kDlgEdit, u"");
  tpl.Item(kStyleButton, 0, 260, 25, 42, 14, kBrowseId, kDlgButton, u"浏览…");
  tpl.Item(kStyleStatic, 0, 10, 46, 292, 20, kHintId, kDlgStatic, u"");
  tpl.Item(kStyleButton, 0, 74, 84, 76, 14, kStartId, kDlgButton, u"开始迁移");
  tpl.Item(kStyleButton, 0, 162, 84, 76, 14, IDCANCEL, kDlgButton, u"取消");
  SetupCtx ctx{&rows, &mountedVaultId, &backingDirFor, &out};
  // True only when the dialog ended through Start; Cancel ends with IDCANCEL.
  return RunDialog(tpl, owner, SetupDlgProc, &ctx) == IDOK && out.ok;
}

// A null picker restores the default folder browser.
void SetPickFolderForTest(PickFolderFn pick) { pickFolder = pick ? pick : &BrowseForFolder; }

}  // namespace tsn
