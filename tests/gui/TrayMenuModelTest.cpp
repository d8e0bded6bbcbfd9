// The tray menu as data, the tooltip and balloon texts, and the menu identifier table.
#include "gui/app/TrayMenuModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/app/TrayTexts.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

using Type = TrayMenuItem::Type;

// Vault ids run "v0", "v1", …; odd-numbered rows get the third field set, so the expected menus
// alternate between the two kind labels.
UiStateSnapshot MenuLoggedIn(int rows) {
  UiStateSnapshot s;
  s.loggedIn = true;
  s.displayName = u"小明";
  for (int i = 0; i < rows; ++i) {
    s.vaults.push_back({"v" + std::to_string(i), u"库" + ToUtf16(std::to_string(i)), i % 2 == 1});
  }
  return s;
}

// The mounted vault id "v1" is what MenuChoiceStillMeant later compares against for the unmount
// command.
UiStateSnapshot MenuMounted() {
  UiStateSnapshot s = MenuLoggedIn(3);
  s.mounted = true;
  s.mountPoint = u"X:";
  s.mountedVaultName = u"工作";
  s.mountedVaultId = "v1";
  return s;
}

// The menu in a compact form: "text#id" for commands ("!" marks grey), "[text]" for status
// items, "-" for separators.
std::vector<std::string> Shape(const TrayMenu& menu) {
  // Status items are also asserted to have id 0 and to be grey, so every status line in every
  // expected shape checks that as well.
  std::vector<std::string> out;
  for (const TrayMenuItem& item : menu.items) {
    switch (item.type) {
      case Type::Separator: out.push_back("-"); break;
      case Type::Status:
        EXPECT_EQ(item.id, 0u);
        EXPECT_TRUE(item.grey);
        out.push_back("[" + ToUtf8(item.text) + "]");
        break;
      case Type::Command:
        out.push_back(ToUtf8(item.text) + "#" + std::to_string(item.id) + (item.grey ? "!" : ""));
        break;
    }
  }
  return out;
}

// Each expected list fixes both order and greying. When logged out, new vault and migration are
// grey. Busy text greys login, new vault and settings, while the update check greys only through
// updateBusy. Once mounted, logout and migration are grey and the vault rows give way to a single
// unmount command. Busy text takes the place of the mount status line.
TEST(TrayMenu, ItemsInEachState) {
  struct Case {
    const char* name;
    UiStateSnapshot snapshot;
    bool updateBusy;
    std::vector<std::string> want;
  };
  UiStateSnapshot busyOut;
  busyOut.busyText = u"刷新中…";
  UiStateSnapshot busyMounted = MenuMounted();
  busyMounted.busyText = u"注销中…";
  UiStateSnapshot grace = MenuMounted();
  grace.offlineGrace = true;
  // 3725 s is 1 h 2 min 5 s; the grace text shows whole hours and minutes, so the 5 seconds are
  // dropped.
  grace.graceSecondsLeft = 3725;
  const std::vector<Case> cases = {
      {"logged out", UiStateSnapshot{}, false,
       {"打开主窗口#40010", "-", "[未登录]", "-", "登录…#40001", "-", "新建保险库…#40011!",
        "设置…#40012", "迁移旧格式文件…#40013!", "检查更新…#40014", "-", "退出#40099"}},
      {"logged out, busy, update check running", busyOut, true,
       {"打开主窗口#40010", "-", "[刷新中…]", "-", "登录…#40001!", "-", "新建保险库…#40011!",
        "设置…#40012!", "迁移旧格式文件…#40013!", "检查更新…#40014!", "-", "退出#40099"}},
      {"logged in with rows", MenuLoggedIn(2), false,
       {"打开主窗口#40010", "-", "[未挂载]", "-", "[小明]", "注销#40002", "-",
        "新建保险库…#40011", "设置…#40012", "迁移旧格式文件…#40013", "检查更新…#40014",
        "挂载：库0（托管）#40100", "挂载：库1（零知识）#40101", "刷新列表#40060", "-",
        "退出#40099"}},
      {"logged in without rows", MenuLoggedIn(0), false,
       {"打开主窗口#40010", "-", "[未挂载]", "-", "[小明]", "注销#40002", "-",
        "新建保险库…#40011", "设置…#40012", "迁移旧格式文件…#40013", "检查更新…#40014",
        "[（无保险库）]", "刷新列表#40060", "-", "退出#40099"}},
      {"mounted", MenuMounted(), false,
       {"打开主窗口#40010", "-", "[X: 已挂载（工作）]", "-", "[小明]", "注销#40002!", "-",
        "新建保险库…#40011", "设置…#40012", "迁移旧格式文件…#40013!", "检查更新…#40014",
        "卸载 X:#40050", "-", "退出#40099"}},
      {"mounted in offline grace", grace, false,
       {"打开主窗口#40010", "-", "[X: 已挂载（工作） — 宽限剩余 1 小时 2 分]", "-", "[小明]",
        "注销#40002!", "-", "新建保险库…#40011", "设置…#40012", "迁移旧格式文件…#40013!",
        "检查更新…#40014", "卸载 X:#40050", "-", "退出#40099"}},
      {"busy while mounted: the busy text wins", busyMounted, false,
       {"打开主窗口#40010", "-", "[注销中…]", "-", "[小明]", "注销#40002!", "-",
        "新建保险库…#40011!", "设置…#40012!", "迁移旧格式文件…#40013!", "检查更新…#40014",
        "卸载 X:#40050", "-", "退出#40099"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shape(BuildTrayMenu(c.snapshot, c.updateBusy)), c.want);
  }
}

// Busy text greys every mount row (ids from kMenuMountFirst up) and the refresh command, not just
// some of them.
TEST(TrayMenu, BusyGreysTheRowsAndRefresh) {
  UiStateSnapshot s = MenuLoggedIn(2);
  s.busyText = u"挂载中…";
  const TrayMenu menu = BuildTrayMenu(s, false);
  for (const TrayMenuItem& item : menu.items) {
    if (item.id >= kMenuMountFirst || item.id == kMenuRefresh) {
      EXPECT_TRUE(item.grey) << item.id;
    }
  }
}

// Sixty vaults yield only fifty mount commands, ids 40100 to 40149. rowIds keeps the vault id
// behind each shown row, which is what lets a later choice be checked against current state.
TEST(TrayMenu, ListsAtMostFiftyRows) {
  const TrayMenu menu = BuildTrayMenu(MenuLoggedIn(60), false);
  std::vector<unsigned> ids;
  for (const TrayMenuItem& item : menu.items) {
    if (item.id >= kMenuMountFirst && item.id <= kMenuMountLast) ids.push_back(item.id);
  }
  ASSERT_EQ(ids.size(), 50u);
  EXPECT_EQ(ids.front(), 40100u);
  EXPECT_EQ(ids.back(), 40149u);
  EXPECT_EQ(menu.rowIds.size(), 50u);
  EXPECT_EQ(menu.rowIds[49], "v49");
}

// Each & is doubled so the menu shows it literally. The shape indices are fixed positions: 2 is
// the status line, 4 the user name, and 11 the first row or the unmount command. The busy text
// also greys the mount row, hence the trailing "!".
TEST(TrayMenu, AmpersandsShowAsThemselves) {
  EXPECT_EQ(EscapeMenuText(u"A&B&&C"), u"A&&B&&&&C");
  UiStateSnapshot s = MenuLoggedIn(0);
  s.displayName = u"R&D";
  s.vaults.push_back({"a", u"Q&A", false});
  s.busyText = u"存&取";
  const std::vector<std::string> shape = Shape(BuildTrayMenu(s, false));
  EXPECT_EQ(shape[2], "[存&&取]");
  EXPECT_EQ(shape[4], "[R&&D]");
  EXPECT_EQ(shape[11], "挂载：Q&&A（托管）#40100!");
  UiStateSnapshot m = MenuMounted();
  m.mountPoint = u"&:";
  m.mountedVaultName = u"a&b";
  const std::vector<std::string> mounted = Shape(BuildTrayMenu(m, false));
  EXPECT_EQ(mounted[2], "[&&: 已挂载（a&&b）]");
  EXPECT_EQ(mounted[11], "卸载 &&:#40050");
}

// A long name never makes the menu wide: the vault's and the user's names end in "…".
TEST(TrayMenu, LongNamesAreShortened) {
  // Sixty characters come back as 23 plus the ellipsis, so both names are limited to 24 characters
  // including the "…".
  const std::u16string sixty(60, u'名');
  UiStateSnapshot s = MenuLoggedIn(0);
  s.displayName = sixty;
  s.vaults.push_back({"a", sixty, true});
  const std::u16string shown = std::u16string(23, u'名') + u"…";
  std::vector<std::string> shape = Shape(BuildTrayMenu(s, false));
  EXPECT_EQ(shape[4], "[" + ToUtf8(shown) + "]");
  EXPECT_EQ(shape[11], "挂载：" + ToUtf8(shown) + "（零知识）#40100");
  s.mounted = true;
  s.mountPoint = u"X:";
  s.mountedVaultName = sixty;
  shape = Shape(BuildTrayMenu(s, false));
  EXPECT_EQ(shape[2], "[X: 已挂载（" + ToUtf8(shown) + "）]");
}

// max counts characters, and a surrogate pair counts as one. A longer name keeps max − 1
// characters plus "…", so "ab" with max 1 gives only "…". A lone high surrogate counts as one
// character and is kept unchanged.
TEST(TrayTexts, ShortenNameCountsCharacters) {
  const std::u16string lock = u"\U0001F512";  // one character, two units
  const struct {
    std::u16string name;
    size_t max;
    std::u16string want;
  } cases[] = {
      {u"", 3, u""},
      {u"abc", 3, u"abc"},
      {u"abcd", 3, u"ab…"},
      {lock + lock + lock, 3, lock + lock + lock},  // three characters in six units
      {lock + lock + lock + u"x", 3, lock + lock + u"…"},
      {u"a" + lock + u"bc", 3, u"a" + lock + u"…"},
      {u"ab", 1, u"…"},
      {std::u16string(1, u'\xD83D') + u"abc", 3, std::u16string(1, u'\xD83D') + u"a…"},  // lone
  };
  for (const auto& k : cases) {
    EXPECT_EQ(ShortenName(k.name, k.max), k.want) << ToUtf8(k.name) << " / " << k.max;
  }
}

// Each fixed command id maps to one command with arg -1. The block 40020–40039 maps to command 10
// with arg id − 40020 (40039 gives 19). The block 40100–40149 maps to command 4 with the row index
// (40149 gives 49). Ids in the gaps, and 0, map to nothing.
TEST(TrayMenu, IdentifiersMapToCommands) {
  struct Case {
    unsigned id;
    int cmd;  // 0: ignored
    int arg;
  };
  const Case cases[] = {
      {40001, 1, -1}, {40002, 2, -1}, {40010, 14, -1}, {40011, 7, -1}, {40012, 9, -1},
      {40013, 11, -1}, {40014, 12, -1}, {40020, 10, 0}, {40039, 10, 19}, {40050, 5, -1},
      {40060, 3, -1}, {40099, 16, -1}, {40100, 4, 0}, {40149, 4, 49}, {40000, 0, 0},
      {40003, 0, 0}, {40015, 0, 0}, {40040, 0, 0}, {40049, 0, 0}, {40098, 0, 0},
      {40150, 0, 0}, {40200, 0, 0}, {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto call = CommandForMenuId(c.id);
    if (c.cmd == 0) {
      EXPECT_FALSE(call.has_value());
      continue;
    }
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->cmd, c.cmd);
    EXPECT_EQ(call->arg, c.arg);
  }
}

// The menu is modal; a refresh or a mount event may land while it is open.
TEST(TrayMenu, StaleChoicesAreDropped) {
  // A choice is honoured only while the state behind it is unchanged. For a mount row, the vault
  // now at that index must be the one the menu showed. For unmount, the same vault must still be
  // mounted. Quit is always kept.
  const TrayMenu shown = BuildTrayMenu(MenuLoggedIn(3), false);
  UiStateSnapshot now = MenuLoggedIn(3);
  EXPECT_TRUE(MenuChoiceStillMeant(shown, 40101, now));
  EXPECT_TRUE(MenuChoiceStillMeant(shown, kMenuQuit, now));
  now.vaults.erase(now.vaults.begin());  // row 1 now holds another vault
  EXPECT_FALSE(MenuChoiceStillMeant(shown, 40101, now));
  now.vaults.clear();
  EXPECT_FALSE(MenuChoiceStillMeant(shown, 40100, now));

  const TrayMenu mountedMenu = BuildTrayMenu(MenuMounted(), false);
  UiStateSnapshot later = MenuMounted();
  EXPECT_TRUE(MenuChoiceStillMeant(mountedMenu, kMenuUnmount, later));
  later.mountedVaultId = "v2";
  EXPECT_FALSE(MenuChoiceStillMeant(mountedMenu, kMenuUnmount, later));
  // A snapshot that is no longer mounted also drops the unmount choice.
  EXPECT_FALSE(MenuChoiceStillMeant(mountedMenu, kMenuUnmount, MenuLoggedIn(3)));
}

// The parts are joined in a fixed order. First comes the product name, then " — " and the user
// name when logged in. Next come " | " and the mount text with any grace remainder, even when
// logged out. Last come " | " and the busy text. A remainder of 59 seconds is shown in seconds.
TEST(TrayTooltip, PartsInOrder) {
  struct Case {
    const char* name;
    UiStateSnapshot snapshot;
    std::u16string want;
  };
  UiStateSnapshot grace = MenuMounted();
  grace.offlineGrace = true;
  grace.graceSecondsLeft = 59;
  UiStateSnapshot all = grace;
  all.busyText = u"刷新中…";
  UiStateSnapshot busyOut;
  busyOut.busyText = u"登录中…（浏览器确认）";
  UiStateSnapshot mountedOut = MenuMounted();
  mountedOut.loggedIn = false;
  const std::vector<Case> cases = {
      {"logged out", UiStateSnapshot{}, u"岚匣加密磁盘"},
      {"logged in", MenuLoggedIn(1), u"岚匣加密磁盘 — 小明"},
      {"mounted", MenuMounted(), u"岚匣加密磁盘 — 小明 | X: 已挂载"},
      {"mounted, logged out", mountedOut, u"岚匣加密磁盘 | X: 已挂载"},
      {"grace", grace, u"岚匣加密磁盘 — 小明 | X: 已挂载（宽限剩余 59 秒）"},
      {"everything", all, u"岚匣加密磁盘 — 小明 | X: 已挂载（宽限剩余 59 秒） | 刷新中…"},
      {"busy", busyOut, u"岚匣加密磁盘 | 登录中…（浏览器确认）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrayTooltipText(c.snapshot), c.want);
  }
}

// A 200-character name yields 127 units, one less than the tip field, just as a field of 1 leaves
// an empty text. Balloon titles cut to 63 units and balloon texts to 255.
TEST(TrayTexts, FieldsCutInsteadOfRefusing) {
  UiStateSnapshot s = MenuMounted();
  s.displayName = std::u16string(200, u'名');
  const std::u16string tip = CutToField(TrayTooltipText(s), kTipField);
  EXPECT_EQ(tip.size(), 127u);
  EXPECT_EQ(tip.substr(0, 9), u"岚匣加密磁盘 — ");

  struct Case {
    size_t length;
    size_t field;
    size_t want;
  };
  const Case cases[] = {
      {0, kBalloonTitleField, 0},    {63, kBalloonTitleField, 63},
      {64, kBalloonTitleField, 63},  {500, kBalloonTitleField, 63},
      {255, kBalloonTextField, 255}, {256, kBalloonTextField, 255},
      {1000, kBalloonTextField, 255}, {5, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(CutToField(std::u16string(c.length, u'x'), c.field).size(), c.want);
  }
}

// 62 letters plus a pair need 64 units, one more than 63 allows, so the whole pair is dropped
// rather than split. With 61 letters the pair fits exactly, and only the "b" goes.
TEST(TrayTexts, CutKeepsSurrogatePairsWhole) {
  const std::u16string emoji = u"\U0001F512";  // two units
  std::u16string text(62, u'a');
  text += emoji;  // units 62 and 63: the cut at 63 falls inside the pair
  EXPECT_EQ(CutToField(text, kBalloonTitleField), std::u16string(62, u'a'));
  text = std::u16string(61, u'a') + emoji + u"b";
  EXPECT_EQ(CutToField(text, kBalloonTitleField), std::u16string(61, u'a') + emoji);
}

// The switch is matched as a case-sensitive substring anywhere, even inside a quoted argument.
TEST(TrayTexts, MinimizedSwitchAnywhere) {
  EXPECT_TRUE(HasMinimizedSwitch(u"--minimized"));
  EXPECT_TRUE(HasMinimizedSwitch(u"--foo \"x--minimizedy\""));
  EXPECT_TRUE(HasMinimizedSwitch(u"a --minimized b"));
  EXPECT_FALSE(HasMinimizedSwitch(u""));
  EXPECT_FALSE(HasMinimizedSwitch(u"--Minimized"));
  EXPECT_FALSE(HasMinimizedSwitch(u"--minimize"));
}

}  // namespace
}  // namespace tsn
