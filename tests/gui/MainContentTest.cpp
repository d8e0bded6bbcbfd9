// The main window's content without a window: layout of the buttons, their enabled states,
// the row under a point, selection, hover, and the commands clicks and double-clicks send.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gui/windows/MainContent.h"
#include "tests/gui/RecordingWindowOps.h"

namespace tsn {
namespace {

class FakeMainHost : public IMainHost {
 public:
  void Command(int cmd, int arg) override { commands.emplace_back(cmd, arg); }
  intptr_t AppMessage(unsigned, uintptr_t, intptr_t) override { return 0; }
  std::vector<std::pair<int, int>> commands;
};

using Commands = std::vector<std::pair<int, int>>;

UiStateSnapshot LoggedIn(int vaults) {
  UiStateSnapshot s;
  s.loggedIn = true;
  s.displayName = u"Alice";
  for (int i = 0; i < vaults; ++i) {
    s.vaults.push_back({"v" + std::to_string(i), u"Vault " + std::u16string(1, u'A' + i), i == 1});
  }
  return s;
}

class MainContentModel : public ::testing::Test {
 protected:
  void Open(int dpi, const UiStateSnapshot& s, float w = 860, float h = 568) {
    MainContentInit(c_, nullptr, dpi, &host_, nullptr);
    c_.panel.tracking = true;
    MainContentLayout(c_, 860, 568);
    MainContentRefreshStates(c_);
    MainContentSetSnapshot(c_, s, w, h);
  }
  ui_widget& W(int index) { return c_.panel.widgets[index]; }
  bool Enabled(int index) { return (W(index).flags & UI_WIDGET_DISABLED) == 0; }
  bool Hidden(int index) { return (W(index).flags & UI_WIDGET_HIDDEN) != 0; }
  // Pixels of a DIP position at the panel's DPI.
  int Px(float dip) const { return static_cast<int>(dip * c_.panel.dpi / 96.0f + 0.5f); }
  void Click(float x, float y) {
    MainContentMouseDown(c_, Px(x), Px(y));
    ui_panel_mouse_up(&c_.panel, Px(x), Px(y));
  }

  test::RecordingWindowOps ops_;
  FakeMainHost host_;
  MainContent c_;
};

TEST_F(MainContentModel, FreshPanelHoldsTheButtonsInOrder) {
  MainContentInit(c_, nullptr, 96, &host_, nullptr);
  ASSERT_EQ(c_.panel.count, 52);
  for (int k = 0; k < kMainTopButtons; ++k) {
    EXPECT_EQ(W(k).user, &c_.top[k]);
    EXPECT_FALSE(Hidden(k));
  }
  EXPECT_TRUE(c_.top[kTopNewVault].primary);
  EXPECT_FALSE(c_.top[kTopLogin].primary);
  for (int i = 0; i < kMainButtonRows; ++i) {
    for (int j = 0; j < kMainRowButtons; ++j) {
      EXPECT_EQ(W(MainRowWidget(i, j)).user, &c_.rows[i][j]);
      EXPECT_TRUE(Hidden(MainRowWidget(i, j)));
      EXPECT_EQ(c_.rows[i][j].primary, j == kRowMount);
    }
  }
  EXPECT_EQ(std::u16string(c_.rows[0][kRowOpen].label), u"打开磁盘");
}

TEST_F(MainContentModel, LayoutOfTheDefaultWindow) {
  // 860 × 568 DIPs: rows 0 to 6 (tops 116 to 452) fit whole above the status line at 540 and
  // have buttons; row 7 (508 to 560) would run into it and has none.
  Open(96, LoggedIn(15));
  const ui_rect tops[4] = {{752, 16, 848, 48}, {12, 72, 124, 104}, {132, 72, 208, 104},
                           {216, 72, 292, 104}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(W(k).rect.left, tops[k].left) << k;
    EXPECT_FLOAT_EQ(W(k).rect.top, tops[k].top) << k;
    EXPECT_FLOAT_EQ(W(k).rect.right, tops[k].right) << k;
    EXPECT_FLOAT_EQ(W(k).rect.bottom, tops[k].bottom) << k;
  }
  EXPECT_FLOAT_EQ(c_.rowsTop, 116);
  EXPECT_FLOAT_EQ(c_.rowsBottom, 540);
  // Right-aligned from R = 848: 删除 [784, 848], 打开磁盘 [680, 776], 卸载 [608, 672],
  // 挂载 [536, 600].
  const float lefts[4] = {536, 608, 680, 784};
  const float rights[4] = {600, 672, 776, 848};
  for (int i = 0; i < kMainButtonRows; ++i) {
    for (int j = 0; j < kMainRowButtons; ++j) {
      const ui_widget& w = W(MainRowWidget(i, j));
      EXPECT_EQ(Hidden(MainRowWidget(i, j)), i >= 7) << i << "/" << j;
      if (i >= 7) continue;
      EXPECT_FLOAT_EQ(w.rect.left, lefts[j]);
      EXPECT_FLOAT_EQ(w.rect.right, rights[j]);
      EXPECT_FLOAT_EQ(w.rect.top, 116 + 56 * i + 10);
      EXPECT_FLOAT_EQ(w.rect.bottom, 116 + 56 * i + 42);
      EXPECT_EQ(c_.rows[i][j].row, i);
    }
  }
  // A wider window moves the right-aligned buttons with it; fewer vaults hide the rest.
  MainContentSetSnapshot(c_, LoggedIn(3), 1000, 568);
  EXPECT_FLOAT_EQ(W(kTopLogin).rect.left, 892);
  EXPECT_FLOAT_EQ(W(MainRowWidget(2, kRowMount)).rect.left, 676);
  EXPECT_FALSE(Hidden(MainRowWidget(2, kRowDelete)));
  EXPECT_TRUE(Hidden(MainRowWidget(3, kRowMount)));
}

// A row is shown only where it fits whole: the status line's top decides, at every height.
TEST_F(MainContentModel, OnlyRowsThatFitWholeGetButtons) {
  const struct {
    float h;
    int shown;  // rows with buttons
  } cases[] = {{196, 1}, {195, 0}, {252, 2}, {251, 1}, {588, 8}, {587, 7}};
  for (const auto& k : cases) {
    Open(144, LoggedIn(12), 860, k.h);
    for (int i = 0; i < kMainButtonRows; ++i) {
      EXPECT_EQ(Hidden(MainRowWidget(i, kRowDelete)), i >= k.shown) << k.h << ": row " << i;
      EXPECT_EQ(MainRowFits(c_, static_cast<size_t>(i)), i < k.shown) << k.h << ": row " << i;
    }
    EXPECT_EQ(MainContentRowAt(c_, Px(100), Px(116 + 56 * k.shown + 20)), -1) << k.h;
  }
}

TEST_F(MainContentModel, OnlyTwelveRowsGetButtons) {
  Open(96, LoggedIn(15), 860, 1000);
  for (int i = 0; i < kMainButtonRows; ++i) EXPECT_FALSE(Hidden(MainRowWidget(i, kRowOpen))) << i;
  // Rows 13 to 15 are still rows: reachable and double-clickable.
  EXPECT_EQ(MainContentRowAt(c_, 100, 116 + 56 * 13 + 20), 13);
  MainContentDoubleClick(c_, 100, 116 + 56 * 13 + 20);
  EXPECT_EQ(host_.commands, (Commands{{kMainCmdOpenDrive, 13}}));
}

TEST_F(MainContentModel, ButtonStates) {
  struct Case {
    const char* name;
    bool loggedIn;
    bool busy;
    bool mounted;  // vault 1 mounted
    bool login, refresh, mount, unmount1, open1, unmount0, label;  // label: "注  销"
  };
  const Case cases[] = {
      {"logged out", false, false, false, true, false, false, false, false, false, false},
      {"logged out, mounted", false, false, true, true, false, false, true, true, false, false},
      {"idle", true, false, false, true, true, true, false, false, false, true},
      {"busy", true, true, false, false, false, false, false, false, false, true},
      {"mounted", true, false, true, false, true, false, true, true, false, true},
      {"mounted and busy", true, true, true, false, false, false, true, true, false, true},
  };
  for (const Case& k : cases) {
    UiStateSnapshot s = LoggedIn(3);
    s.loggedIn = k.loggedIn;
    if (k.busy) s.busyText = u"正在刷新…";
    if (k.mounted) {
      s.mounted = true;
      s.mountedVaultId = "v1";
      s.mountPoint = u"X:";
    }
    Open(96, s);
    EXPECT_EQ(Enabled(kTopLogin), k.login) << k.name;
    EXPECT_EQ(std::u16string(c_.top[kTopLogin].label), k.label ? u"注  销" : u"登  录…") << k.name;
    EXPECT_TRUE(Enabled(kTopNewVault)) << k.name;
    EXPECT_TRUE(Enabled(kTopSettings)) << k.name;
    EXPECT_EQ(Enabled(kTopRefresh), k.refresh) << k.name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Enabled(MainRowWidget(i, kRowMount)), k.mount) << k.name << i;
      EXPECT_EQ(Enabled(MainRowWidget(i, kRowDelete)), k.mount) << k.name << i;
    }
    EXPECT_EQ(Enabled(MainRowWidget(1, kRowUnmount)), k.unmount1) << k.name;
    EXPECT_EQ(Enabled(MainRowWidget(1, kRowOpen)), k.open1) << k.name;
    EXPECT_EQ(Enabled(MainRowWidget(0, kRowUnmount)), k.unmount0) << k.name;
    EXPECT_EQ(Enabled(MainRowWidget(2, kRowOpen)), k.unmount0) << k.name;
    // Rows without a vault are disabled whatever the state.
    for (int j = 0; j < kMainRowButtons; ++j) EXPECT_FALSE(Enabled(MainRowWidget(3, j)));
  }
  // A mounted identifier that is not listed marks no row.
  UiStateSnapshot s = LoggedIn(3);
  s.mounted = true;
  s.mountedVaultId = "elsewhere";
  Open(96, s);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Enabled(MainRowWidget(i, kRowUnmount)));
}

TEST_F(MainContentModel, RowAtPoints) {
  for (int dpi : {96, 144}) {
    Open(dpi, LoggedIn(15));
    const struct {
      float x, y;
      int row;
    } cases[] = {
        // Even DIPs land on whole pixels at both DPIs (or round to a point on the same side).
        {100, 115, -1}, {100, 116, 0},   {100, 167, 0},  {100, 168, -1},  // the 4-DIP gap
        {100, 171, -1}, {100, 172, 1},   {11, 130, -1},  {12, 130, 0},
        {847, 130, 0},  {848, 130, -1},  {100, 503, 6},  {100, 508, -1},  // 7 does not fit
        {100, 539, -1}, {100, 570, -1},  {600, 300, 3},  // on a button: still its row
    };
    for (const auto& k : cases) {
      EXPECT_EQ(MainContentRowAt(c_, Px(k.x), Px(k.y)), k.row) << dpi << ": " << k.x << "," << k.y;
    }
  }
  Open(96, LoggedIn(0));
  EXPECT_EQ(MainContentRowAt(c_, 100, 130), -1);
}

TEST_F(MainContentModel, ButtonsSendTheirCommands) {
  Open(96, LoggedIn(3));
  Click(800, 32);   // 注  销: pressed while logged in
  Click(50, 88);    // 新建加密磁盘
  Click(150, 88);   // 设  置
  Click(250, 88);   // 刷  新
  const float y = 116 + 56 * 2 + 20;  // row 2
  Click(560, y);    // 挂  载
  Click(810, y);    // 删  除
  EXPECT_EQ(host_.commands, (Commands{{kMainCmdLogout, -1},
                                      {kMainCmdNewVault, -1},
                                      {kMainCmdSettings, -1},
                                      {kMainCmdRefresh, -1},
                                      {kMainCmdMount, 2},
                                      {kMainCmdVaultSettings, 2}}));
  host_.commands.clear();
  UiStateSnapshot s = LoggedIn(3);
  s.mounted = true;
  s.mountedVaultId = "v2";
  MainContentSetSnapshot(c_, s, 860, 568);
  Click(640, y);  // 卸  载
  Click(720, y);  // 打开磁盘
  Click(560, y);  // 挂  载 is disabled now
  EXPECT_EQ(host_.commands, (Commands{{kMainCmdUnmount, -1}, {kMainCmdOpenDrive, 2}}));
  // A record whose row is no longer listed does nothing.
  host_.commands.clear();
  MainContentSetSnapshot(c_, LoggedIn(1), 860, 568);
  ui_widget& stale = W(MainRowWidget(2, kRowMount));
  stale.click(&stale);
  EXPECT_TRUE(host_.commands.empty());
}

TEST_F(MainContentModel, LoginButtonKeepsTheStateOfThePress) {
  UiStateSnapshot out;
  Open(96, out);
  MainContentMouseDown(c_, 800, 32);
  MainContentSetSnapshot(c_, LoggedIn(0), 860, 568);  // label turns to 注  销 before the release
  EXPECT_EQ(std::u16string(c_.top[kTopLogin].label), u"注  销");
  ui_panel_mouse_up(&c_.panel, 800, 32);
  Click(800, 32);
  EXPECT_EQ(host_.commands, (Commands{{kMainCmdLogin, -1}, {kMainCmdLogout, -1}}));
}

TEST_F(MainContentModel, SelectionFollowsPresses) {
  Open(144, LoggedIn(3));
  const float row1 = 116 + 56 + 20;
  EXPECT_TRUE(MainContentMouseDown(c_, Px(100), Px(row1)));
  ui_panel_mouse_up(&c_.panel, Px(100), Px(row1));
  EXPECT_EQ(c_.selected, "v1");
  EXPECT_FALSE(MainContentMouseDown(c_, Px(300), Px(row1)));  // same row: no change
  ui_panel_mouse_up(&c_.panel, Px(300), Px(row1));
  // A press on a row's button leaves the selection alone.
  EXPECT_FALSE(MainContentMouseDown(c_, Px(560), Px(116 + 20)));
  ui_panel_mouse_up(&c_.panel, Px(560), Px(116 + 20));
  EXPECT_EQ(c_.selected, "v1");
  // The gap between rows, beside the rows and below them clear it.
  for (const auto& [x, y] : {std::pair{100.0f, 170.0f}, {6.0f, 130.0f}, {100.0f, 400.0f}}) {
    MainContentMouseDown(c_, Px(100), Px(row1));
    ui_panel_mouse_up(&c_.panel, Px(100), Px(row1));
    ASSERT_EQ(c_.selected, "v1");
    EXPECT_TRUE(MainContentMouseDown(c_, Px(x), Px(y))) << x << "," << y;
    EXPECT_TRUE(c_.selected.empty());
  }
  EXPECT_FALSE(MainContentMouseDown(c_, Px(100), Px(400)));  // nothing to clear
  // A snapshot without the selected vault drops the selection; one with it keeps it.
  MainContentMouseDown(c_, Px(100), Px(row1));
  MainContentSetSnapshot(c_, LoggedIn(3), 860, 568);
  EXPECT_EQ(c_.selected, "v1");
  UiStateSnapshot s = LoggedIn(3);
  s.vaults.erase(s.vaults.begin() + 1);
  MainContentSetSnapshot(c_, s, 860, 568);
  EXPECT_TRUE(c_.selected.empty());
  EXPECT_EQ(host_.commands, (Commands{{kMainCmdMount, 0}}));  // the one button pressed
}

TEST_F(MainContentModel, HoverFollowsThePointer) {
  Open(96, LoggedIn(3));
  EXPECT_TRUE(MainContentMouseMove(c_, 100, 130));
  EXPECT_EQ(c_.hoveredRow, 0);
  EXPECT_FALSE(MainContentMouseMove(c_, 120, 140));
  EXPECT_TRUE(MainContentMouseMove(c_, 100, 170));  // the gap
  EXPECT_EQ(c_.hoveredRow, -1);
  EXPECT_TRUE(MainContentMouseMove(c_, 100, 250));
  EXPECT_EQ(c_.hoveredRow, 2);
  EXPECT_TRUE(MainContentMouseLeave(c_));
  EXPECT_EQ(c_.hoveredRow, -1);
  EXPECT_FALSE(MainContentMouseLeave(c_));
}

TEST_F(MainContentModel, DoubleClickOpensTheRowOnlyWhenAllowed) {
  const float y = 116 + 56 + 20;
  UiStateSnapshot busy = LoggedIn(3);
  busy.busyText = u"正在挂载…";
  UiStateSnapshot out = LoggedIn(3);
  out.loggedIn = false;
  for (const UiStateSnapshot& s : {busy, out}) {
    Open(96, s);
    MainContentDoubleClick(c_, 100, static_cast<int>(y));
  }
  Open(96, LoggedIn(3));
  MainContentDoubleClick(c_, 560, static_cast<int>(y));  // on the 挂  载 button
  MainContentDoubleClick(c_, 100, 170);                  // the gap
  EXPECT_TRUE(host_.commands.empty());
  MainContentDoubleClick(c_, 100, static_cast<int>(y));
  EXPECT_EQ(host_.commands, (Commands{{kMainCmdOpenDrive, 1}}));
}

}  // namespace
}  // namespace tsn
