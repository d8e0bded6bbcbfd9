// The notification-area icon, its tooltip and balloons, and the tray menu.
#include "gui/app/win32/GuiApp.h"

#include <shellapi.h>

#include <cwchar>
#include <string_view>

#include "gui/app/TrayMenuModel.h"
#include "gui/app/TrayTexts.h"
#include "gui/windows/AppMessages.h"
#include "platform/win32/WideString.h"

namespace tsn {
namespace {

// Every call here names the icon by the tray window and uID 1, so add, modify and delete all reach
// the same icon; each caller then sets uFlags and only the fields it changes.
NOTIFYICONDATAW IconRecord(HWND window) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window;
  nid.uID = 1;
  return nid;
}

// Copies the text after CutToField has shortened it for a field of N units, then writes the
// terminating null after the last copied unit.
template <size_t N>
void CopyField(wchar_t (&field)[N], std::u16string_view text) {
  const std::u16string cut = CutToField(text, N);
  std::wmemcpy(field, sys::WidePtr(cut), cut.size());
  field[cut.size()] = L'\0';
}

// Status lines are greyed and carry id 0, so with TPM_RETURNCMD picking one returns 0, the same as
// dismissing the menu. Command lines carry their menu id and are greyed when the model says so.
// Returns null when no menu could be created; the caller destroys the menu it gets.
HMENU BuildMenu(const TrayMenu& model) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  for (const TrayMenuItem& item : model.items) {
    switch (item.type) {
      case TrayMenuItem::Type::Separator:
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        break;
      case TrayMenuItem::Type::Status:
        AppendMenuW(menu, MF_STRING | MF_DISABLED | MF_GRAYED, 0, sys::WidePtr(item.text));
        break;
      case TrayMenuItem::Type::Command:
        AppendMenuW(menu, MF_STRING | (item.grey ? MF_GRAYED : 0), item.id,
                    sys::WidePtr(item.text));
        break;
    }
  }
  return menu;
}

}  // namespace

// NIM_ADD is used while iconAdded is false, and iconAdded becomes true only when it succeeds. The
// taskbar-restart handler clears the flag first so the icon is added again. Without a loaded
// trayIcon the system shield icon is shown. The tip starts as the product name until RefreshTip
// puts the snapshot's text in.
void GuiApp::AddIcon() {
  NOTIFYICONDATAW nid = IconRecord(trayWindow);
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  nid.uCallbackMessage = kMsgTrayIcon;
  nid.hIcon = trayIcon != nullptr ? trayIcon : LoadIconW(nullptr, IDI_SHIELD);
  CopyField(nid.szTip, kTrayProductName);
  if (iconAdded) {
    Shell_NotifyIconW(NIM_MODIFY, &nid);
  } else {
    iconAdded = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
  }
  RefreshTip();
}

// Deletes the icon only when it was added, and clears the flag so later balloons and tips do
// nothing.
void GuiApp::RemoveIcon() {
  if (!iconAdded) return;
  NOTIFYICONDATAW nid = IconRecord(trayWindow);
  Shell_NotifyIconW(NIM_DELETE, &nid);
  iconAdded = false;
}

// Only NIF_INFO is set, so the icon and tooltip stay as they are. The balloon asks for 5000 ms on
// screen, and nothing is shown while no icon exists.
void GuiApp::Balloon(const std::u16string& title, const std::u16string& text) {
  if (!iconAdded) return;
  NOTIFYICONDATAW nid = IconRecord(trayWindow);
  nid.uFlags = NIF_INFO;
  nid.dwInfoFlags = NIIF_INFO;
  nid.uTimeout = 5000;
  CopyField(nid.szInfoTitle, title);
  CopyField(nid.szInfo, text);
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

// Rebuilds the tooltip from the current snapshot; it is skipped while no icon is on the taskbar.
void GuiApp::RefreshTip() {
  if (!iconAdded) return;
  NOTIFYICONDATAW nid = IconRecord(trayWindow);
  nid.uFlags = NIF_TIP | NIF_SHOWTIP;
  CopyField(nid.szTip, TrayTooltipText(state.snapshot));
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

// The menu model is kept after the menu is built so the choice can be checked against the snapshot
// once the menu closes. The window is brought to the foreground first so the menu closes on a
// click elsewhere. TPM_RETURNCMD returns the id instead of posting it, and the id is then routed
// through AppMessage like a menu WM_COMMAND.
void GuiApp::PopupMenu() {
  const TrayMenu model = BuildTrayMenu(state.snapshot, updateBusy);
  HMENU menu = BuildMenu(model);
  if (menu == nullptr) return;
  POINT at{};
  GetCursorPos(&at);
  SetForegroundWindow(trayWindow);
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, trayWindow, nullptr));
  // An empty message to the tray window after the menu closes, paired with the SetForegroundWindow
  // call above.
  PostMessageW(trayWindow, WM_NULL, 0, 0);
  DestroyMenu(menu);
  // The menu's loop let messages through: results may have changed the rows or the mount, and
  // the program may be on its way out.
  if (chosen == 0 || quitting || !MenuChoiceStillMeant(model, chosen, state.snapshot)) return;
  AppMessage(WM_COMMAND, chosen, 0);
}

// The low word of lParam holds the mouse message. A left click or double click shows the main
// window (command 14), and a right-button release opens the menu.
void GuiApp::OnTrayEvent(intptr_t lParam) {
  switch (LOWORD(lParam)) {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK: Command(14, -1); break;
    case WM_RBUTTONUP: PopupMenu(); break;
    default: break;
  }
}

}  // namespace tsn
