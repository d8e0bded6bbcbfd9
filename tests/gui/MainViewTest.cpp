// What the main window's content shows for a snapshot: texts and button colours.
#include <gtest/gtest.h>

#include "gui/toolkit/Panel.h"
#include "gui/toolkit/Theme.h"
#include "gui/windows/MainView.h"

namespace tsn {
namespace {

// Builds a logged-in snapshot with three vaults, the third (id "c") mounted at X:. Only the second
// vault has its flag set, and that is the row the zero-knowledge subtitle belongs to. The 3725
// seconds of grace are 1 h 2 min 5 s, and the texts below drop the 5 seconds.
UiStateSnapshot Mounted(bool grace) {
  UiStateSnapshot s;
  s.loggedIn = true;
  s.displayName = u"Alice";
  s.vaults = {{"a", u"Alpha", false}, {"b", u"Beta", true}, {"c", u"Gamma", false}};
  s.mounted = true;
  s.mountedVaultId = "c";
  s.mountedVaultName = u"Gamma";
  s.mountPoint = u"X:";
  s.offlineGrace = grace;
  s.graceSecondsLeft = 3725;
  return s;
}

// The mount suffix goes only to the row whose id matches the mounted id, and the grace suffix only
// while offlineGrace is set. If mounted is cleared, the matching row shows its wrap mode alone.
TEST(MainView, RowSubtitles) {
  const UiStateSnapshot s = Mounted(true);
  EXPECT_EQ(MainRowSubtitle(s, 0), u"托管（可找回）");
  EXPECT_EQ(MainRowSubtitle(s, 1), u"零知识（服务端不持密钥）");
  EXPECT_EQ(MainRowSubtitle(s, 2), u"托管（可找回）  ·  已挂载 X:  ·  宽限剩余 1 小时 2 分");
  EXPECT_EQ(MainRowSubtitle(Mounted(false), 2), u"托管（可找回）  ·  已挂载 X:");
  UiStateSnapshot notMounted = Mounted(true);
  notMounted.mounted = false;
  EXPECT_EQ(MainRowSubtitle(notMounted, 2), u"托管（可找回）");
}

// The left text is chosen in this order: the busy text, then a status text marked failed, then the
// grace line, then the mount line, then any other status text, then the ready text. The right text
// is the display name when logged in, otherwise the not-logged-in text.
TEST(MainView, StatusLine) {
  const struct {
    const char* name;
    UiStateSnapshot s;
    std::u16string left;
    std::u16string right;
  } cases[] = {
      {"nothing", {}, u"就绪", u"未登录"},
      {"status", [] { UiStateSnapshot s; s.statusText = u"登录失败：超时"; return s; }(),
       u"登录失败：超时", u"未登录"},
      {"mounted", Mounted(false), u"已挂载：Gamma → X:", u"Alice"},
      {"grace", Mounted(true), u"离线宽限剩余 1 小时 2 分（到期自动卸载）", u"Alice"},
      {"busy wins", [] { UiStateSnapshot s = Mounted(true); s.busyText = u"正在卸载…";
                         s.statusText = u"x"; return s; }(), u"正在卸载…", u"Alice"},
      {"status after mount", [] { UiStateSnapshot s = Mounted(false); s.statusText = u"x";
                                  return s; }(), u"已挂载：Gamma → X:", u"Alice"},
      // A failure stays ahead of the mount and grace lines; only an operation hides it.
      {"failure while mounted", [] { UiStateSnapshot s = Mounted(false);
                                     s.statusText = u"升级失败：x"; s.statusFailed = true;
                                     return s; }(), u"升级失败：x", u"Alice"},
      {"failure in the grace", [] { UiStateSnapshot s = Mounted(true); s.statusText = u"f";
                                    s.statusFailed = true; return s; }(), u"f", u"Alice"},
      {"failure while busy", [] { UiStateSnapshot s = Mounted(false); s.statusText = u"f";
                                  s.statusFailed = true; s.busyText = u"刷新中…";
                                  return s; }(), u"刷新中…", u"Alice"},
      {"failure flag without text", [] { UiStateSnapshot s = Mounted(false);
                                         s.statusFailed = true; return s; }(),
       u"已挂载：Gamma → X:", u"Alice"},
  };
  // Each case names itself on failure, so one broken priority rule is easy to find.
  for (const auto& c : cases) {
    EXPECT_EQ(MainStatusLeft(c.s), c.left) << c.name;
    EXPECT_EQ(MainStatusRight(c.s), c.right) << c.name;
  }
}

// The user line adds the separator and user code only when the code is non-empty. The avatar
// initial takes the first UTF-16 unit of the name, which splits a surrogate pair: the emoji yields
// only its high surrogate. An empty name gives "?".
TEST(MainView, HeaderAndPlaceholders) {
  UiStateSnapshot s = Mounted(false);
  EXPECT_EQ(MainUserLine(s), u"Alice");
  s.userCode = u"U1024";
  EXPECT_EQ(MainUserLine(s), u"Alice  ·  U1024");
  EXPECT_EQ(MainAvatarInitial(s), u"A");
  s.displayName = u"😀林";
  EXPECT_EQ(MainAvatarInitial(s), std::u16string(1, u'\xD83D'));  // one UTF-16 unit
  s.displayName.clear();
  EXPECT_EQ(MainAvatarInitial(s), u"?");

  // The Mounted snapshot has three vault rows, so no placeholder replaces the list.
  EXPECT_EQ(MainRowsPlaceholder(s), nullptr);
  UiStateSnapshot empty;
  EXPECT_EQ(std::u16string(MainRowsPlaceholder(empty)), u"登录后显示保险库列表");
  empty.loggedIn = true;
  EXPECT_EQ(std::u16string(MainRowsPlaceholder(empty)), u"（暂无保险库——点击「新建加密磁盘」创建）");
  empty.vaultListFailed = true;  // not "no vaults" when the list could not be read
  EXPECT_EQ(std::u16string(MainRowsPlaceholder(empty)), kMainListFailedPlaceholder);
  // The busy text outranks the failed list and shows the loading text.
  empty.busyText = u"正在刷新…";
  EXPECT_EQ(std::u16string(MainRowsPlaceholder(empty)), u"（加载中…）");
  // Logging out after busy and failed were set brings back the login prompt, so the logged-out
  // check comes before all the others.
  empty.loggedIn = false;
  EXPECT_EQ(std::u16string(MainRowsPlaceholder(empty)), u"登录后显示保险库列表");
}

// The left text gets all the width the right-hand text leaves; a very long right-hand text
// takes at most half the line.
TEST(MainView, StatusLineBoxes) {
  // Both boxes are 28 pixels high and end at the given bottom of 568, with 12-pixel margins at
  // both ends of the line. The right box is empty when the right text has no width. For a
  // 2000-pixel text, the line from 12 to 848 is 836 wide, so the right box is held to 418
  // (430..848). The left box ends 12 before it, at 418.
  const struct {
    float w, rightWidth;
    ui_rect left, right;
  } cases[] = {
      {860, 40, {12, 540, 795, 568}, {807, 540, 848, 568}},
      {860, 0, {12, 540, 848, 568}, {848, 540, 848, 568}},
      {860, 2000, {12, 540, 418, 568}, {430, 540, 848, 568}},
  };
  for (const auto& k : cases) {
    const MainStatusBoxes b = MainStatusLayout(k.w, 568, k.rightWidth);
    for (const auto& [got, want] : {std::pair{b.left, k.left}, std::pair{b.right, k.right}}) {
      EXPECT_FLOAT_EQ(got.left, want.left) << k.rightWidth;
      EXPECT_FLOAT_EQ(got.top, want.top) << k.rightWidth;
      EXPECT_FLOAT_EQ(got.right, want.right) << k.rightWidth;
      EXPECT_FLOAT_EQ(got.bottom, want.bottom) << k.rightWidth;
    }
  }
}

// A primary button blends its fill from accent toward accent_hover by the fade, clamped to 0..1.
// At 0.5 the blue channel goes from 0xF0 toward 0xFF, reaching 247.5, which rounds to 0xF8.
// Pressed uses accent_pressed. Disabled keeps the accent colour but scales its alpha by 0.35, and
// it outranks pressed. A secondary button's hover_fill alpha runs from 0.55× at fade 0 to full at
// fade 1. Only a disabled secondary button switches its label to text_dim.
TEST(MainView, ButtonColours) {
  ui_palette p{};
  p.accent = 0xFF2080F0;
  p.accent_hover = 0xFF40A0FF;
  p.accent_pressed = 0xFF1060C0;
  p.on_accent = 0xFFFFFFFF;
  p.hover_fill = 0xC8303038;
  p.pressed_fill = 0xFF505058;
  p.text = 0xFFE0E0E0;
  p.text_dim = 0xFF808080;
  const struct {
    bool primary;
    uint32_t flags;
    float fade;
    ui_color fill;
    ui_color label;
  } cases[] = {
      {true, 0, 0, 0xFF2080F0, 0xFFFFFFFF},
      {true, 0, 0.5f, 0xFF3090F8, 0xFFFFFFFF},  // half way, channel by channel
      {true, 0, 7, 0xFF40A0FF, 0xFFFFFFFF},     // fade clamped to 1
      {true, UI_WIDGET_PRESSED, 1, 0xFF1060C0, 0xFFFFFFFF},
      {true, UI_WIDGET_DISABLED, 1, 0x592080F0, 0xFFFFFFFF},  // 255 × 0.35 = 89.25
      {true, UI_WIDGET_DISABLED | UI_WIDGET_PRESSED, 0, 0x592080F0, 0xFFFFFFFF},
      {false, 0, 0, 0x6E303038, 0xFFE0E0E0},                  // 200 × 0.55 = 110
      {false, 0, 1, 0xC8303038, 0xFFE0E0E0},
      {false, 0, -3, 0x6E303038, 0xFFE0E0E0},
      {false, UI_WIDGET_PRESSED, 0, 0xFF505058, 0xFFE0E0E0},
      {false, UI_WIDGET_DISABLED, 1, 0x46303038, 0xFF808080},  // 200 × 0.35 = 70
  };
  for (const auto& c : cases) {
    const MainButtonColors colors = MainButtonPaint(p, c.primary, c.flags, c.fade);
    EXPECT_EQ(colors.fill, c.fill) << c.primary << " " << c.flags << " " << c.fade;
    EXPECT_EQ(colors.label, c.label) << c.primary << " " << c.flags << " " << c.fade;
  }
}

}  // namespace
}  // namespace tsn
