// Running a built dialog template modally, and the steps every dialog procedure shares.
#pragma once

#include <windows.h>

#include <string>

#include "gui/dialogs/DlgTemplate.h"

namespace tsn {

// Finishes `tpl` and runs it with the system's modal loop in the calling thread, with the
// program's own module, `owner` (may be null) and `context` as the init parameter. Returns
// what DialogBoxIndirectParamW returns.
INT_PTR RunDialog(DlgTemplate& tpl, HWND owner, DLGPROC proc, void* context);

// Stores the init parameter of WM_INITDIALOG in the dialog's user data.
void StoreDialogContext(HWND dialog, LPARAM initParam);

// The context stored by StoreDialogContext; null before WM_INITDIALOG.
template <typename Context>
Context* DialogContext(HWND dialog) {
  return reinterpret_cast<Context*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
}

// WM_CLOSE (the close box) and IDCANCEL (Esc, a button with id 2) end the dialog with
// IDCANCEL. True when `message` was one of them and the dialog was ended.
bool EndOnCancel(HWND dialog, UINT message, WPARAM wParam);

// Centres the dialog on the primary monitor's work area and makes it topmost.
void CenterOnWorkArea(HWND dialog);

// The common end of WM_INITDIALOG of the settings, vault-settings and password dialogs: the
// program icon as small icon, centring, and the dialog brought to the foreground.
void PlaceDialog(HWND dialog);

// The text of a control (empty when it cannot be read).
std::u16string ControlText(HWND dialog, int id);
// Sets the text of a control from UTF-16 text.
void SetControlText(HWND dialog, int id, const char16_t* text);

}  // namespace tsn
