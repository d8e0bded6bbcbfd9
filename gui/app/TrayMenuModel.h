// The tray menu as data: its items in order with their texts, identifiers and grey flags, how a
// chosen identifier becomes a controller command, and whether a choice still means what the
// menu showed once the menu's modal loop has returned. No windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gui/windows/MainHost.h"

namespace tsn {

// Menu identifiers of the tray program (WM_COMMAND, low word of wParam).
enum TrayMenuId : unsigned {
  kMenuLogin = 40001,
  kMenuLogout = 40002,
  kMenuShowMain = 40010,
  kMenuNewVault = 40011,
  kMenuSettings = 40012,
  kMenuMigrate = 40013,
  kMenuCheckUpdate = 40014,
  kMenuVaultSettingsFirst = 40020,  // + row, up to 40039
  kMenuVaultSettingsLast = 40039,
  kMenuUnmount = 40050,
  kMenuRefresh = 40060,
  kMenuQuit = 40099,
  kMenuMountFirst = 40100,  // + row, up to 40149
  kMenuMountLast = 40149,
};

// The most vault rows the tray menu lists.
inline constexpr size_t kTrayMenuRowCap = 50;

struct TrayMenuItem {
  enum class Type { Command, Status, Separator };
  Type type = Type::Separator;
  std::u16string text;  // as the menu takes it: every '&' doubled
  unsigned id = 0;      // 0 for status items and separators
  bool grey = false;    // status items are always grey (and disabled)
};

struct TrayMenu {
  std::vector<TrayMenuItem> items;
  std::vector<std::string> rowIds;  // the vault of each listed mount item, by row
  std::string mountedVaultId;       // the vault the unmount item stood for
};

// The menu for the snapshot; `updateBusy` greys "检查更新…".
TrayMenu BuildTrayMenu(const UiStateSnapshot& snapshot, bool updateBusy);

// The text with each '&' doubled, so that the menu shows it instead of underlining.
std::u16string EscapeMenuText(const std::u16string& text);

struct CommandCall {
  int cmd;
  int arg;  // −1 where no row applies
};
// The command a menu identifier stands for; nothing for identifiers outside the table.
std::optional<CommandCall> CommandForMenuId(unsigned id);

// Whether choosing `id` in `shown` still means the same thing in the state `now` (the menu is
// modal: jobs may have changed the rows or the mount meanwhile). A mount item must still name
// the same vault at its row, the unmount item the same mounted vault.
bool MenuChoiceStillMeant(const TrayMenu& shown, unsigned id, const UiStateSnapshot& now);

}  // namespace tsn
