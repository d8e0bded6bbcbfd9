// What the main window shows and whom it tells: the state snapshot the controller pushes (its
// vault rows are UiVaultRow) and the host interface that receives the user's commands and the
// private messages the window hands on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/windows/UiVaultRow.h"

namespace tsn {

// The commands the main window sends (the controller knows further codes from elsewhere).
enum MainCommand : int {
  kMainCmdLogin = 1,          // login/logout pressed while logged out
  kMainCmdLogout = 2,         // login/logout pressed while logged in
  kMainCmdRefresh = 3,
  kMainCmdMount = 4,          // arg: row index
  kMainCmdUnmount = 5,
  kMainCmdOpenDrive = 6,      // arg: row index ("打开磁盘" or a double-click on the row)
  kMainCmdNewVault = 7,
  kMainCmdSettings = 9,
  kMainCmdVaultSettings = 10, // arg: row index ("删  除" opens the vault's settings)
  kMainCmdCheckUpdate = 12,
  kMainCmdClose = 15,         // WM_CLOSE reached the window
  kMainCmdQuit = 16,
};

// Everything the main window draws; copied whole on every push.
struct UiStateSnapshot {
  bool loggedIn = false;
  std::u16string displayName;
  std::u16string userCode;
  std::string avatarUrl;  // the controller's; the window does not read it
  std::vector<UiVaultRow> vaults;
  bool vaultListFailed = false;  // the last refresh could not read the list; `vaults` is older
  bool mounted = false;
  std::u16string mountPoint;  // such as "X:"
  std::u16string mountedVaultName;
  std::string mountedVaultId;
  bool offlineGrace = false;
  int64_t graceSecondsLeft = 0;
  std::u16string busyText;  // not empty while an operation runs
  std::u16string statusText;
  // `statusText` tells a failure or a refusal: the status line shows it ahead of the mount and
  // grace lines until the next operation starts.
  bool statusFailed = false;
};

// Implemented by the controller. The message parameters have the layout of WPARAM, LPARAM and
// LRESULT on Windows.
class IMainHost {
 public:
  virtual ~IMainHost() = default;
  // arg is −1 where no row applies.
  virtual void Command(int cmd, int arg) = 0;
  // A message the window does not handle itself; its result is the window procedure's.
  virtual intptr_t AppMessage(unsigned msg, uintptr_t wParam, intptr_t lParam) = 0;
};

}  // namespace tsn
