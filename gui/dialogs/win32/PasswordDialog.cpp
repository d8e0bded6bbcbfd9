/*
 * Shows the masked password prompt and hands the typed password back in UTF-8. PromptPassword
 * builds the template and a PasswordCtx. At init, DlgProc sets the prompt text, the length limit
 * and a disabled OK button; it then enables OK while the field has text and hands OK to Confirm.
 * Confirm copies the field into the caller's string, wipes its own buffer and the field, and ends
 * the dialog. ctx.ok, not the dialog's return code, tells the caller whether a password was taken.
 * When a fit function is given, ShowPrompt asks it for the prompt and offers FitsInStatic as the
 * measure.
 */
#include "gui/dialogs/win32/PasswordDialog.h"

#include <string_view>

#include "gui/dialogs/win32/DialogRun.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

constexpr int kEditId = 100;

struct PasswordCtx {
  const wchar_t* prompt = nullptr;
  std::string* out = nullptr;
  bool ok = false;
  const PromptFitFn* fit = nullptr;  // may be null
};

// Whether `text` shows whole in the prompt static: its lines, broken as the static breaks
// them, no wider and no taller than the static.
bool FitsInStatic(HWND control, const std::u16string& text) {
  RECT box{};
  GetClientRect(control, &box);
  const HDC dc = GetDC(control);
  // Without a DC nothing can be measured, so the text counts as fitting.
  if (dc == nullptr) return true;
  const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0));
  const HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
  // The width is fixed at the static's width and the height starts at zero. DT_CALCRECT then
  // breaks the text into lines at that width and grows bottom to the height they need. right
  // exceeds the width only when a single word does not fit.
  RECT need{0, 0, box.right, 0};
  DrawTextW(dc, reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<int>(text.size()),
            &need, DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  if (previous != nullptr) SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return need.right <= box.right && need.bottom <= box.bottom;
}

void ShowPrompt(HWND dialog, const PasswordCtx& ctx) {
  // The prompt is the first control; its id (-1) is not one GetDlgItem finds everywhere.
  const HWND control = GetWindow(dialog, GW_CHILD);
  // An empty std::function counts as no fit function, so the plain prompt is shown.
  if (ctx.fit == nullptr || !*ctx.fit) {
    SetWindowTextW(control, ctx.prompt);
    return;
  }
  const std::u16string text =
      (*ctx.fit)([control](const std::u16string& t) { return FitsInStatic(control, t); });
  SetWindowTextW(control, reinterpret_cast<const wchar_t*>(text.c_str()));
}

// Zeroes every unit the string owns, its spare capacity included.
template <typename Text>
void WipeToCapacity(Text& text) {
  // Growing the size to the capacity brings the spare units into the zeroed range.
  // SecureZeroMemory is not removed by the optimiser as a dead store.
  text.resize(text.capacity());
  if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(text[0]));
  text.clear();
}

void Confirm(HWND dialog, PasswordCtx* ctx) {
  const HWND edit = GetDlgItem(dialog, kEditId);
  const int n = GetWindowTextLengthW(edit);
  // An empty field or one longer than the limit ends as Cancel, leaving the caller's string and ok
  // untouched.
  if (n <= 0 || n > kPasswordMaxUnits) {
    EndDialog(dialog, IDCANCEL);
    return;
  }
  // One extra unit for the terminator that GetWindowTextW writes.
  std::u16string wide(static_cast<size_t>(n) + 1, u'\0');
  const int copied = GetWindowTextW(edit, reinterpret_cast<wchar_t*>(wide.data()), n + 1);
  const size_t length = copied > 0 ? static_cast<size_t>(copied) : 0;
  if (length > 0) {  // a failed read leaves the caller's string as it was
    WipeToCapacity(*ctx->out);
    *ctx->out = ToUtf8(std::u16string_view(wide.data(), length));
    ctx->ok = true;
  }
  // The local copy and the field's text are cleared whether or not the read succeeded. The dialog
  // then ends with IDOK, but ok stays false after a failed read.
  WipeToCapacity(wide);
  SetWindowTextW(edit, L"");
  EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (EndOnCancel(dialog, message, wParam)) return TRUE;
  switch (message) {
    case WM_INITDIALOG: {
      StoreDialogContext(dialog, lParam);
      auto* ctx = DialogContext<PasswordCtx>(dialog);
      ShowPrompt(dialog, *ctx);
      SendDlgItemMessageW(dialog, kEditId, EM_LIMITTEXT, kPasswordMaxUnits, 0);
      EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
      PlaceDialog(dialog);
      SetFocus(GetDlgItem(dialog, kEditId));
      // FALSE because the focus was set on the field by hand; TRUE would let the dialog manager
      // move it.
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kEditId:
          if (HIWORD(wParam) != EN_CHANGE) return FALSE;
          EnableWindow(GetDlgItem(dialog, IDOK),
                       GetWindowTextLengthW(GetDlgItem(dialog, kEditId)) > 0);
          return TRUE;
        case IDOK:
          Confirm(dialog, DialogContext<PasswordCtx>(dialog));
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

bool PromptPassword(HWND owner, const wchar_t* title, const wchar_t* prompt,
                    std::string& outUtf8, const PromptFitFn& fit) {
  DlgTemplate tpl(reinterpret_cast<const char16_t*>(title), 250, 90);
  tpl.Item(kStyleTextStatic, 0, 8, 8, 234, 26, kDlgNoId, kDlgStatic, u"");
  tpl.Item(kStylePasswordEdit, 0, 8, 36, 234, 14, kEditId, kDlgEdit, u"");
  tpl.Item(kStyleDefButton, 0, 126, 64, 56, 16, IDOK, kDlgButton, u"确定");
  tpl.Item(kStyleButton, 0, 186, 64, 56, 16, IDCANCEL, kDlgButton, u"取消");
  PasswordCtx ctx{prompt, &outUtf8, false, &fit};
  RunDialog(tpl, owner, DlgProc, &ctx);
  // RunDialog's return code is not used; only the ok that Confirm sets counts.
  return ctx.ok;
}

}  // namespace tsn
