/*
 * Runs dialog templates built in memory, using the system's modal loop. It also holds the steps
 * every dialog procedure shares. RunDialog passes the caller's context as the init parameter; the
 * procedure saves it with StoreDialogContext at WM_INITDIALOG and reads it back with
 * DialogContext. EndOnCancel gives all cancel paths one ending. PlaceDialog finishes
 * initialisation, and ControlText and SetControlText convert between UTF-16 and the wide API.
 */
#include "gui/dialogs/win32/DialogRun.h"

#include "gui/dialogs/DialogPlacement.h"

namespace tsn {
namespace {

constexpr int kProgramIcon = 100;

}  // namespace

INT_PTR RunDialog(DlgTemplate& tpl, HWND owner, DLGPROC proc, void* context) {
  // The template must be finished before its buffer is handed to the system.
  tpl.Finish();
  return DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                                 reinterpret_cast<LPCDLGTEMPLATEW>(tpl.buf.data()), owner, proc,
                                 reinterpret_cast<LPARAM>(context));
}

void StoreDialogContext(HWND dialog, LPARAM initParam) {
  // DialogContext reads this slot back. It holds 0 until WM_INITDIALOG has stored the value.
  SetWindowLongPtrW(dialog, GWLP_USERDATA, initParam);
}

bool EndOnCancel(HWND dialog, UINT message, WPARAM wParam) {
  if (message != WM_CLOSE && !(message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)) {
    return false;
  }
  EndDialog(dialog, IDCANCEL);
  return true;
}

void CenterOnWorkArea(HWND dialog) {
  RECT window{};
  GetWindowRect(dialog, &window);
  RECT work{};
  // SPI_GETWORKAREA gives the primary monitor's area without the taskbar.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const DlgPoint at = CenteredOrigin(work.left, work.top, work.right, work.bottom,
                                     window.right - window.left, window.bottom - window.top);
  // SWP_NOSIZE keeps the template's size; only the origin from CenteredOrigin and the topmost
  // order change.
  SetWindowPos(dialog, HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOSIZE);
}

void PlaceDialog(HWND dialog) {
  const HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIcon),
                                 IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR);
  // If the icon resource cannot be loaded, the dialog keeps its default icon.
  if (icon) SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  CenterOnWorkArea(dialog);
  SetForegroundWindow(dialog);
}

std::u16string ControlText(HWND dialog, int id) {
  const HWND control = GetDlgItem(dialog, id);
  const int n = GetWindowTextLengthW(control);
  // One extra unit gives GetWindowTextW room for its terminating null.
  std::u16string text(static_cast<size_t>(n) + 1, u'\0');
  const int got = GetWindowTextW(control, reinterpret_cast<wchar_t*>(text.data()), n + 1);
  // The buffer is trimmed to the count actually copied, which may be shorter than the reported
  // length. A result of 0 or less gives empty text.
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

void SetControlText(HWND dialog, int id, const char16_t* text) {
  SetDlgItemTextW(dialog, id, reinterpret_cast<const wchar_t*>(text));
}

}  // namespace tsn
