/*
 * Builds the tray menu as a flat list of items from a UI state snapshot, and maps a chosen
 * identifier back to a controller command. MenuBuilder appends escaped items to TrayMenu.items.
 * BuildTrayMenu also stores the vault behind each mount row in rowIds and the mounted vault in
 * mountedVaultId. After the modal menu returns, MenuChoiceStillMeant compares those against a
 * fresh snapshot, and CommandForMenuId then turns the identifier into a CommandCall.
 */
#include "gui/app/TrayMenuModel.h"

#include "gui/app/TrayTexts.h"

namespace tsn {
namespace {

class MenuBuilder {
 public:
  explicit MenuBuilder(TrayMenu& menu) : menu_(menu) {}
  // Escapes the text here, so callers pass raw names; grey comes from the caller.
  void Command(const std::u16string& text, unsigned id, bool grey) {
    menu_.items.push_back({TrayMenuItem::Type::Command, EscapeMenuText(text), id, grey});
  }
  // Status items always carry id 0 and are greyed.
  void Status(const std::u16string& text) {
    menu_.items.push_back({TrayMenuItem::Type::Status, EscapeMenuText(text), 0, true});
  }
  void Separator() { menu_.items.push_back({TrayMenuItem::Type::Separator, {}, 0, false}); }

 private:
  TrayMenu& menu_;
};

// Busy text wins over the mount state, and the mount state over the login state: while busy and
// mounted, only the busy text shows.
std::u16string StatusLine(const UiStateSnapshot& s) {
  if (!s.busyText.empty()) return s.busyText;
  if (s.mounted) {
    std::u16string line = s.mountPoint + u" 已挂载（" + ShortenName(s.mountedVaultName) + u"）";
    if (s.offlineGrace) line += u" — 宽限剩余 " + GraceRemainText(s.graceSecondsLeft);
    return line;
  }
  return s.loggedIn ? u"未挂载" : u"未登录";
}

}  // namespace

// Doubles each '&', so "A&B" becomes "A&&B"; the reserve is only a lower bound on the size.
std::u16string EscapeMenuText(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    out += c;
    if (c == u'&') out += u'&';
  }
  return out;
}

TrayMenu BuildTrayMenu(const UiStateSnapshot& s, bool updateBusy) {
  TrayMenu menu;
  MenuBuilder add(menu);
  // Busy greys most commands, but showing the main window, unmounting and quitting stay enabled.
  const bool busy = !s.busyText.empty();
  add.Command(u"打开主窗口", kMenuShowMain, false);
  add.Separator();
  add.Status(StatusLine(s));
  add.Separator();
  if (s.loggedIn) {
    add.Status(ShortenName(s.displayName));
    add.Command(u"注销", kMenuLogout, s.mounted || busy);
  } else {
    add.Command(u"登录…", kMenuLogin, busy);
  }
  add.Separator();
  add.Command(u"新建保险库…", kMenuNewVault, !s.loggedIn || busy);
  add.Command(u"设置…", kMenuSettings, busy);
  add.Command(u"迁移旧格式文件…", kMenuMigrate, !s.loggedIn || busy || s.mounted);
  add.Command(u"检查更新…", kMenuCheckUpdate, updateBusy);
  if (s.loggedIn && !s.mounted) {
    // Row i gets kMenuMountFirst + i, so row 3 is 40103. The cap of 50 keeps ids within
    // kMenuMountLast. rowIds grows in the same order, so its index equals the row.
    for (size_t row = 0; row < s.vaults.size() && row < kTrayMenuRowCap; ++row) {
      const UiVaultRow& v = s.vaults[row];
      add.Command(u"挂载：" + ShortenName(v.name) + (v.zeroKnowledge ? u"（零知识）" : u"（托管）"),
                  kMenuMountFirst + static_cast<unsigned>(row), busy);
      menu.rowIds.push_back(v.id);
    }
    // With no vaults a grey placeholder shows, and refreshing is still offered.
    if (s.vaults.empty()) add.Status(u"（无保险库）");
    add.Command(u"刷新列表", kMenuRefresh, busy);
  }
  if (s.mounted) {
    add.Command(u"卸载 " + s.mountPoint, kMenuUnmount, false);
    // Set only while mounted; otherwise it stays empty.
    menu.mountedVaultId = s.mountedVaultId;
  }
  add.Separator();
  add.Command(u"退出", kMenuQuit, false);
  return menu;
}

std::optional<CommandCall> CommandForMenuId(unsigned id) {
  switch (id) {
    case kMenuLogin: return CommandCall{1, -1};
    case kMenuLogout: return CommandCall{2, -1};
    case kMenuShowMain: return CommandCall{14, -1};
    case kMenuNewVault: return CommandCall{7, -1};
    case kMenuSettings: return CommandCall{9, -1};
    case kMenuMigrate: return CommandCall{11, -1};
    case kMenuCheckUpdate: return CommandCall{12, -1};
    case kMenuUnmount: return CommandCall{5, -1};
    case kMenuRefresh: return CommandCall{3, -1};
    case kMenuQuit: return CommandCall{16, -1};
    default: break;
  }
  // Vault settings ids become their row offset: 40025 gives arg 5.
  if (id >= kMenuVaultSettingsFirst && id <= kMenuVaultSettingsLast) {
    return CommandCall{10, static_cast<int>(id - kMenuVaultSettingsFirst)};
  }
  // Mount ids become their row: 40100 gives row 0.
  if (id >= kMenuMountFirst && id <= kMenuMountLast) {
    return CommandCall{4, static_cast<int>(id - kMenuMountFirst)};
  }
  return std::nullopt;
}

bool MenuChoiceStillMeant(const TrayMenu& shown, unsigned id, const UiStateSnapshot& now) {
  if (id >= kMenuMountFirst && id <= kMenuMountLast) {
    const size_t row = id - kMenuMountFirst;
    // A choice counts only if the row exists in both menus and holds the same vault. If a vault
    // was deleted meanwhile, the rows shift, the ids differ and the choice is refused.
    return row < shown.rowIds.size() && row < now.vaults.size() &&
           now.vaults[row].id == shown.rowIds[row];
  }
  if (id == kMenuUnmount) return now.mounted && now.mountedVaultId == shown.mountedVaultId;
  // Every other identifier means the same whatever changed.
  return true;
}

}  // namespace tsn
