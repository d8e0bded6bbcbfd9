// The main window under Wine with a fake host: frame, commands, forwarded messages, the theme
// menu, row buttons and double-clicks, and screenshots probed at the layout's coordinates.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/toolkit/Color.h"
#include "gui/toolkit/Theme.h"
#include "gui/toolkit/win32/Icons.h"
#include "gui/toolkit/win32/Render.h"
#include "gui/windows/AppMessages.h"
#include "gui/windows/win32/MainWindow.h"
#include "gui/windows/win32/MainWindowState.h"
#include "tests/gui/win32/ToolkitWindow.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

#define SKIP_WITHOUT_DISPLAY() \
  if (!HaveDisplay()) GTEST_SKIP() << "no X display: run under scripts/wine-env --display"

using Commands = std::vector<std::pair<int, int>>;

constexpr float kCaption = 32;  // content coordinates start below the caption strip

class FakeMainWindowHost : public IMainHost {
 public:
  struct Message {
    unsigned msg;
    uintptr_t wParam;
    intptr_t lParam;
  };
  void Command(int cmd, int arg) override { commands.emplace_back(cmd, arg); }
  intptr_t AppMessage(unsigned msg, uintptr_t wParam, intptr_t lParam) override {
    messages.push_back({msg, wParam, lParam});
    return 0x5A;
  }
  Commands commands;
  std::vector<Message> messages;
};

// settings.ini of this user, put back as it was after the test.
class SettingsIni {
 public:
  SettingsIni() {
    wchar_t appData[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData);
    path_ = std::wstring(appData) + L"\\Tessarine\\settings.ini";
    backup_ = path_ + L".maintest";
    had_ = MoveFileExW(path_.c_str(), backup_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  }
  ~SettingsIni() {
    DeleteFileW(path_.c_str());
    if (had_) MoveFileExW(backup_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  std::wstring Theme() const {
    wchar_t value[16] = {};
    GetPrivateProfileStringW(L"settings", L"theme", L"", value, 16, path_.c_str());
    return value;
  }

 private:
  std::wstring path_;
  std::wstring backup_;
  bool had_ = false;
};

UiStateSnapshot WithRows(int count) {
  UiStateSnapshot s;
  s.loggedIn = true;
  s.displayName = u"Alice";
  s.userCode = u"U1024";
  for (int i = 0; i < count; ++i) {
    s.vaults.push_back({"v" + std::to_string(i), u"保险库 " + std::u16string(1, u'A' + i), i == 1});
  }
  return s;
}

UiStateSnapshot MountedRow2(bool grace) {
  UiStateSnapshot s = WithRows(4);
  s.mounted = true;
  s.mountedVaultId = "v2";
  s.mountedVaultName = u"保险库 C";
  s.mountPoint = u"X:";
  s.offlineGrace = grace;
  s.graceSecondsLeft = 3725;
  return s;
}

class MainWindowTest : public ToolkitDrawingTest {
 protected:
  void TearDown() override {
    caption_.reset();
    content_.reset();
    window_.Destroy();
    PumpFor(0);
  }

  // Creates the window at (40, 40), shows it and waits until its content shows on the screen.
  HWND Open(const UiStateSnapshot& s = {}) {
    if (!window_.Create(GetModuleHandleW(nullptr), &host_)) return nullptr;
    HWND w = window_.Hwnd();
    SetWindowPos(w, nullptr, 40, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    window_.SetSnapshot(s);
    window_.ShowAndFocus();
    BringToFront(w);
    PumpFor(300);
    return w;
  }
  // The child window whose top is `top` pixels below the window's client top.
  HWND Child(int top) const {
    for (HWND c = GetWindow(window_.Hwnd(), GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
      RECT r{};
      GetWindowRect(c, &r);
      POINT origin{0, 0};
      ClientToScreen(window_.Hwnd(), &origin);
      if (r.top - origin.y == top) return c;
    }
    return nullptr;
  }
  static LRESULT HitAt(HWND target, POINT screen) {
    return SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
  }
  MainWindowState& State() const {
    HWND child = GetWindow(window_.Hwnd(), GW_CHILD);
    return *reinterpret_cast<ChromeContext*>(GetWindowLongPtrW(child, GWLP_USERDATA))->state;
  }
  // Under Wine 8 here the Direct2D frames of child windows never reach the screen (their
  // presentation is lost under the parent's surface; the window itself shows black), so the
  // screenshots are taken of top-level test windows of the caption's and the content's sizes,
  // painted by the window's own painters from its own state. The real window is hidden
  // meanwhile, so that its children do not paint (and make the avatar image) first.
  // The hovered row is the given one: where the real pointer last was is no business of these.
  std::optional<Screenshot> Shot(const std::string& label, int hoveredRow = -1) {
    MainWindowState& state = State();
    ShowWindow(window_.Hwnd(), SW_HIDE);
    PumpFor(50);
    state.view.hoveredRow = hoveredRow;
    RECT client{};
    GetClientRect(state.content.window, &client);
    const double scale = DipScale(window_.Hwnd());
    const int w = static_cast<int>(client.right / scale + 0.5);
    const int h = static_cast<int>(client.bottom / scale + 0.5);
    caption_ = std::make_unique<ToolkitWindow>(u"caption", 20, 20, w, 32, [&state](ui_d2d* d) {
      ui_titlebar_paint(state.titlebar, d);
    });
    content_.reset();
    content_ = std::make_unique<ToolkitWindow>(u"content", 20, 100, w, h, [&state](ui_d2d* d) {
      MainPaintContent(state, d);
    });
    content_->Repaint();
    caption_->Repaint();
    auto shot = Screenshot::Of(content_->Handle());
    if (shot) shot->SaveArtifact(label);
    captionShot_ = Screenshot::Of(caption_->Handle());
    if (captionShot_) captionShot_->SaveArtifact(label + "-caption");
    return shot;
  }
  // Probes in content coordinates.
  static ::testing::AssertionResult At(const Screenshot& shot, float x, float y, ui_color c,
                                       int tolerance = 8) {
    return shot.Probe(x, y, Rgb(c), tolerance);
  }
  int Count(const Screenshot& shot, RECT contentDip, ui_color c) const {
    return CountNear(shot, content_->Handle(), contentDip, Rgb(c), 24);
  }
  bool WaitForCommands(size_t n) {
    return WaitUntil([&] { return host_.commands.size() >= n; }, 3000);
  }

  FakeMainWindowHost host_;
  MainWindow window_;
  std::unique_ptr<ToolkitWindow> caption_;
  std::unique_ptr<ToolkitWindow> content_;
  std::optional<Screenshot> captionShot_;
};

TEST_F(MainWindowTest, FrameAtNinetySixDpi) {
  SKIP_WITHOUT_DISPLAY();
  HWND w = Open();
  ASSERT_NE(w, nullptr);
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 860);
  EXPECT_EQ(r.bottom - r.top, 600);
  RECT client{};
  GetClientRect(w, &client);  // frameless: the whole window is client area
  EXPECT_EQ(client.right, 860);
  EXPECT_EQ(client.bottom, 600);
  MINMAXINFO info{};
  SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, 640);
  EXPECT_EQ(info.ptMinTrackSize.y, 420);

  HWND caption = Child(0);
  HWND content = Child(32);
  ASSERT_NE(caption, nullptr);
  ASSERT_NE(content, nullptr);
  RECT c{};
  GetClientRect(content, &c);
  EXPECT_EQ(c.right, 860);
  EXPECT_EQ(c.bottom, 568);
  // The top-level window and its children answer for the same points.
  const struct {
    POINT at;  // window pixels
    LRESULT top, caption, content;
  } cases[] = {
      {{2, 300}, HTLEFT, HTTRANSPARENT, HTTRANSPARENT},
      {{2, 2}, HTTOPLEFT, HTTRANSPARENT, HTTRANSPARENT},
      {{857, 597}, HTBOTTOMRIGHT, HTTRANSPARENT, HTTRANSPARENT},
      {{400, 16}, HTCAPTION, HTTRANSPARENT, 0},
      {{838, 16}, HTCAPTION, HTCLIENT, 0},   // the close button
      {{400, 300}, HTCLIENT, 0, HTCLIENT},
      {{60, 120}, HTCLIENT, 0, HTCLIENT},    // 新建加密磁盘
  };
  for (const auto& k : cases) {
    const POINT screen{r.left + k.at.x, r.top + k.at.y};
    EXPECT_EQ(HitAt(w, screen), k.top) << k.at.x << "," << k.at.y;
    if (k.caption != 0) {
      EXPECT_EQ(HitAt(caption, screen), k.caption) << k.at.x << "," << k.at.y;
    }
    if (k.content != 0) {
      EXPECT_EQ(HitAt(content, screen), k.content) << k.at.x << "," << k.at.y;
    }
  }

  // Maximised: the client area is the window rectangle inset by the frame metrics (no
  // auto-hiding taskbar here), and the edges are no resize border.
  ShowWindow(w, SW_MAXIMIZE);
  PumpFor(200);
  ASSERT_TRUE(IsZoomed(w));
  GetWindowRect(w, &r);
  GetClientRect(w, &client);
  const int insetX = GetSystemMetricsForDpi(SM_CXFRAME, 96) +
                     GetSystemMetricsForDpi(SM_CXPADDEDBORDER, 96);
  const int insetY = GetSystemMetricsForDpi(SM_CYFRAME, 96) +
                     GetSystemMetricsForDpi(SM_CXPADDEDBORDER, 96);
  EXPECT_EQ(client.right, r.right - r.left - 2 * insetX);
  EXPECT_EQ(client.bottom, r.bottom - r.top - 2 * insetY);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  EXPECT_EQ(HitAt(w, origin), HTCAPTION);
  EXPECT_EQ(HitAt(w, POINT{origin.x, origin.y + 300}), HTCLIENT);
  EXPECT_EQ(HitAt(Child(0), origin), HTTRANSPARENT);
  GetClientRect(Child(32), &c);
  EXPECT_EQ(c.right, client.right);  // the children follow the maximised size
  // Minimised and restored: the layout survives the trip.
  ShowWindow(w, SW_RESTORE);
  PumpFor(200);
  ShowWindow(w, SW_MINIMIZE);
  PumpFor(200);
  ShowWindow(w, SW_RESTORE);
  PumpFor(200);
  GetClientRect(Child(32), &c);
  EXPECT_EQ(c.right, 860);
  EXPECT_EQ(c.bottom, 568);
}

TEST_F(MainWindowTest, CloseAndPrivateMessagesReachTheHost) {
  SKIP_WITHOUT_DISPLAY();
  HWND w = Open();
  ASSERT_NE(w, nullptr);
  // The caption's close button posts WM_CLOSE: the host hears 15 and the window stays.
  ASSERT_TRUE(ClickAt(w, 838, 16));
  ASSERT_TRUE(WaitForCommands(1));
  EXPECT_EQ(host_.commands, (Commands{{kMainCmdClose, -1}}));
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(SendMessageW(w, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(host_.commands.size(), 2u);

  for (unsigned n = 100; n <= 106; ++n) ASSERT_TRUE(PostMessageW(w, WM_APP + n, n, -static_cast<LPARAM>(n)));
  PumpFor(100);
  EXPECT_EQ(SendMessageW(w, kMsgUpdateCheck, 1, 2), 0x5A);  // the host's result comes back
  EXPECT_EQ(SendMessageW(w, WM_COMMAND, 40007, 9), 0x5A);
  EXPECT_EQ(SendMessageW(w, WM_COMMAND, 39999, 0), 0);
  std::vector<unsigned> got;
  for (const auto& m : host_.messages) got.push_back(m.msg);
  EXPECT_EQ(got, (std::vector<unsigned>{kMsgMountEnded, kMsgMountEvent, kMsgTaskResult,
                                        kMsgUpdateCheck, kMsgUpdateCheck, WM_COMMAND}));
  ASSERT_EQ(host_.messages.size(), 6u);
  EXPECT_EQ(host_.messages[1].wParam, 102u);
  EXPECT_EQ(host_.messages[1].lParam, -102);
  EXPECT_EQ(host_.messages[5].wParam, 40007u);
  EXPECT_EQ(host_.messages[5].lParam, 9);

  // Caption menu commands.
  host_.commands.clear();
  SendMessageW(w, WM_COMMAND, 197, 0);
  SendMessageW(w, WM_COMMAND, 199, 0);
  SendMessageW(w, WM_COMMAND, 50, 0);
  SendMessageW(w, WM_COMMAND, 103, 0);  // no fourth palette
  EXPECT_EQ(host_.commands, (Commands{{kMainCmdCheckUpdate, -1}, {kMainCmdQuit, -1}}));
  EXPECT_EQ(ui_theme_current(), 0);
}

TEST_F(MainWindowTest, ThemeCommandRepaintsAndSavesEachPalette) {
  SKIP_WITHOUT_DISPLAY();
  SettingsIni ini;
  HWND w = Open(WithRows(3));
  ASSERT_NE(w, nullptr);
  for (int i : {1, 2, 0}) {
    SendMessageW(w, WM_COMMAND, 100 + i, 0);
    EXPECT_EQ(ui_theme_current(), i);
    EXPECT_EQ(ini.Theme(), std::to_wstring(i));
    // Both children were invalidated: painting them now shows the new palette.
    auto shot = Shot("palette-" + std::to_string(i));
    ASSERT_TRUE(shot);
    ASSERT_TRUE(captionShot_);
    EXPECT_TRUE(captionShot_->Probe(4, 4, Rgb(ui_theme.caption_bg))) << i;
    EXPECT_TRUE(captionShot_->Probe(200, 31.2, Rgb(ui_theme.divider))) << i;
    EXPECT_TRUE(At(*shot, 4, 70, ui_theme.window_bg)) << i;
    EXPECT_TRUE(At(*shot, 16, 88, ui_theme.accent)) << i;  // 新建加密磁盘
    EXPECT_TRUE(At(*shot, 200, 63.2f, ui_theme.divider)) << i;
    EXPECT_TRUE(At(*shot, 540, 142, ui_theme.accent)) << i;  // row 0's 挂  载
  }
}

TEST_F(MainWindowTest, RowButtonsAndDoubleClickSendTheirCommands) {
  SKIP_WITHOUT_DISPLAY();
  HWND w = Open(WithRows(3));
  ASSERT_NE(w, nullptr);
  const float row1 = kCaption + 116 + 56 + 26;  // the middle of row 1's buttons
  ASSERT_TRUE(ClickAt(w, 560, row1));  // 挂  载
  ASSERT_TRUE(ClickAt(w, 810, row1));  // 删  除
  ASSERT_TRUE(ClickAt(w, 800, kCaption + 32));  // 注  销
  ASSERT_TRUE(ClickAt(w, 60, kCaption + 88));   // 新建加密磁盘
  ASSERT_TRUE(WaitForCommands(4));
  EXPECT_EQ(host_.commands, (Commands{{kMainCmdMount, 1},
                                      {kMainCmdVaultSettings, 1},
                                      {kMainCmdLogout, -1},
                                      {kMainCmdNewVault, -1}}));
  host_.commands.clear();
  window_.SetSnapshot(MountedRow2(false));
  const float row2 = row1 + 56;
  ASSERT_TRUE(ClickAt(w, 640, row2));  // 卸  载
  ASSERT_TRUE(ClickAt(w, 720, row2));  // 打开磁盘
  ASSERT_TRUE(ClickAt(w, 560, row2));  // 挂  载: disabled while mounted
  ASSERT_TRUE(WaitForCommands(2));
  PumpFor(200);
  EXPECT_EQ(host_.commands, (Commands{{kMainCmdUnmount, -1}, {kMainCmdOpenDrive, 2}}));
  // A double-click on a row's text opens its drive.
  host_.commands.clear();
  ASSERT_TRUE(ClickAt(w, 100, row1));
  ASSERT_TRUE(ClickAt(w, 100, row1));
  ASSERT_TRUE(WaitForCommands(1));
  EXPECT_EQ(host_.commands, (Commands{{kMainCmdOpenDrive, 1}}));
}

TEST_F(MainWindowTest, LoggedOutScreenshot) {
  SKIP_WITHOUT_DISPLAY();
  HWND w = Open();
  ASSERT_NE(w, nullptr);
  auto shot = Shot("logged-out");
  ASSERT_TRUE(shot);
  const ui_palette& p = ui_theme;
  ASSERT_TRUE(captionShot_);
  EXPECT_TRUE(captionShot_->Probe(4, 4, Rgb(p.caption_bg)));
  const ui_color title = State().titlebar->active ? p.text : p.title_inactive;
  EXPECT_GT(CountNear(*captionShot_, caption_->Handle(), {12, 6, 120, 26}, Rgb(title), 24), 20);
  EXPECT_EQ(Count(*shot, {12, 18, 40, 46}, p.accent), 0);  // no avatar disc
  EXPECT_GT(Count(*shot, {12, 20, 300, 44}, p.text_dim), 20);  // the logged-out header
  EXPECT_TRUE(At(*shot, 200, 63.2f, p.divider));
  // 登  录… enabled (hover_fill at 0.55), 刷  新 disabled (at 0.35).
  EXPECT_TRUE(At(*shot, 756, 32, Over(ui_color_fade(p.hover_fill, 0.55f), p.window_bg)));
  EXPECT_TRUE(At(*shot, 220, 88, Over(ui_color_fade(p.hover_fill, 0.35f), p.window_bg)));
  EXPECT_GT(Count(*shot, {330, 316, 530, 340}, p.text_dim), 20);  // 登录后显示保险库列表
  EXPECT_TRUE(At(*shot, 200, 540.2f, p.divider));                 // status line
  EXPECT_GT(Count(*shot, {12, 545, 100, 565}, p.text_dim), 10);   // 就绪
  EXPECT_GT(Count(*shot, {780, 545, 848, 565}, p.text_dim), 10);  // 未登录
}

TEST_F(MainWindowTest, RowsScreenshotWithAvatarAndSelection) {
  SKIP_WITHOUT_DISPLAY();
  HWND w = Open(WithRows(10));
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(ClickAt(w, 300, kCaption + 116 + 56 * 2 + 20));  // selects row 2
  // The image is made at the next paint, which is the screenshot's.
  std::vector<unsigned char> red(16 * 16 * 4);
  for (size_t i = 0; i < red.size(); i += 4) red[i + 2] = red[i + 3] = 0xFF;  // BGRA
  window_.SetAvatar(red.data(), 16, 16);
  // Row 2 hovered as well (the hover rules are the model's; here the painter's two fills).
  auto shot = Shot("rows", 2);
  ASSERT_TRUE(shot);
  const ui_palette& p = ui_theme;
  EXPECT_TRUE(At(*shot, 26, 32, 0xFF0000));      // the avatar inside its circle
  // (Wine 8's Direct2D ignores a layer's geometric mask: no probe outside the circle.)
  EXPECT_GT(Count(*shot, {48, 20, 300, 44}, p.text), 20);  // Alice  ·  U1024
  // Row 2 selected and hovered (both fills, between its name box and its buttons), row 1
  // neither.
  EXPECT_TRUE(At(*shot, 526, 116 + 112 + 3,
                 Over(ui_color_fade(p.hover_fill, 0.6f), Over(p.selection, p.window_bg) | 0xFF000000u)));
  EXPECT_TRUE(At(*shot, 526, 116 + 56 + 3, p.window_bg));
  // Rows 0 to 6 fit whole above the status line (at 540) and are shown with their buttons;
  // row 7 (508 to 560) would run into it: neither its name nor its buttons are drawn.
  EXPECT_TRUE(At(*shot, 540, 116 + 56 * 6 + 26, p.accent));
  EXPECT_GT(Count(*shot, {24, 116 + 56 * 6 + 6, 200, 116 + 56 * 6 + 26}, p.text), 10);
  EXPECT_EQ(Count(*shot, {536, 116 + 56 * 7, 848, 540}, p.accent), 0);
  EXPECT_EQ(Count(*shot, {24, 116 + 56 * 7, 200, 540}, p.text), 0);
  // 卸  载 and 打开磁盘 disabled on every row (nothing mounted).
  EXPECT_TRUE(At(*shot, 612, 142, Over(ui_color_fade(p.hover_fill, 0.35f), p.window_bg)));
  EXPECT_TRUE(At(*shot, 788, 142, Over(ui_color_fade(p.hover_fill, 0.55f), p.window_bg)));
  // Subtitles of rows that are not mounted are dim.
  EXPECT_GT(Count(*shot, {24, 116 + 27, 200, 116 + 47}, p.text_dim), 10);
  EXPECT_EQ(Count(*shot, {24, 116 + 27, 200, 116 + 47}, p.accent), 0);
  // ClearAvatar brings the initial's disc back.
  window_.ClearAvatar();
  shot = Shot("rows-initial");
  ASSERT_TRUE(shot);
  EXPECT_TRUE(At(*shot, 17, 29, p.accent));
}

TEST_F(MainWindowTest, MountedScreenshotsWithAndWithoutGrace) {
  SKIP_WITHOUT_DISPLAY();
  HWND w = Open(MountedRow2(false));
  ASSERT_NE(w, nullptr);
  const ui_palette& p = ui_theme;
  const RECT subtitle2{24, 116 + 112 + 27, 516, 116 + 112 + 47};
  const RECT status{12, 545, 430, 565};
  auto shot = Shot("mounted");
  ASSERT_TRUE(shot);
  const int plain = Count(*shot, subtitle2, p.accent);
  EXPECT_GT(plain, 20);                                     // the mounted row's subtitle
  EXPECT_EQ(Count(*shot, {24, 116 + 56 + 27, 516, 116 + 56 + 47}, p.accent), 0);
  const int statusPlain = Count(*shot, status, p.text_dim);
  // 注  销 disabled; every 挂  载 disabled; the mounted row's 卸  载 enabled.
  EXPECT_TRUE(At(*shot, 756, 32, Over(ui_color_fade(p.hover_fill, 0.35f), p.window_bg)));
  EXPECT_TRUE(At(*shot, 540, 142, Over(ui_color_fade(p.accent, 0.35f), p.window_bg)));
  EXPECT_TRUE(At(*shot, 612, 116 + 112 + 26, Over(ui_color_fade(p.hover_fill, 0.55f), p.window_bg)));
  EXPECT_TRUE(At(*shot, 612, 142, Over(ui_color_fade(p.hover_fill, 0.35f), p.window_bg)));

  window_.SetSnapshot(MountedRow2(true));
  shot = Shot("mounted-grace");
  ASSERT_TRUE(shot);
  // "  ·  宽限剩余 1 小时 2 分" lengthens the subtitle and the status line.
  EXPECT_GT(Count(*shot, subtitle2, p.accent), plain + 20);
  EXPECT_GT(Count(*shot, status, p.text_dim), statusPlain + 20);

  UiStateSnapshot busy = MountedRow2(true);
  busy.busyText = u"正在卸载…";
  window_.SetSnapshot(busy);
  shot = Shot("mounted-busy");
  ASSERT_TRUE(shot);
  EXPECT_LT(Count(*shot, status, p.text_dim), statusPlain);  // the short busy text instead
  EXPECT_TRUE(At(*shot, 612, 116 + 112 + 26, Over(ui_color_fade(p.hover_fill, 0.55f), p.window_bg)));
}

// A long status text runs on past the middle of the line, up to the user's name at its end.
TEST_F(MainWindowTest, TheStatusTextTakesTheWidthTheNameLeaves) {
  SKIP_WITHOUT_DISPLAY();
  UiStateSnapshot s = WithRows(2);
  s.statusText = u"挂载失败：WinFsp 未安装或无法加载，请先安装 WinFsp 驱动后重试（NTSTATUS=0xc0000135）";
  HWND w = Open(s);
  ASSERT_NE(w, nullptr);
  auto shot = Shot("status-long");
  ASSERT_TRUE(shot);
  const ui_palette& p = ui_theme;
  EXPECT_GT(Count(*shot, {12, 545, 430, 565}, p.text_dim), 20);
  EXPECT_GT(Count(*shot, {450, 545, 760, 565}, p.text_dim), 20) << "cut at half the width";
  EXPECT_GT(Count(*shot, {806, 545, 848, 565}, p.text_dim), 10) << "the name";
}

TEST_F(MainWindowTest, DpiChangeKeepsTheDipGeometry) {
  SKIP_WITHOUT_DISPLAY();
  HWND w = Open(WithRows(3));
  ASSERT_NE(w, nullptr);
  RECT r{};
  GetWindowRect(w, &r);
  // A suggested rectangle of 1200 × 780 pixels: 800 × 488 DIPs of content at 144 DPI.
  RECT suggested{r.left, r.top, r.left + 1200, r.top + 780};
  SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  PumpFor(100);
  const MainWindowState& state = State();
  EXPECT_EQ(state.dpi, 144);
  EXPECT_EQ(state.caption.surface->dpi, 144);
  EXPECT_EQ(state.content.surface->dpi, 144);
  EXPECT_EQ(state.view.panel.dpi, 144);
  EXPECT_EQ(state.titlebar->panel.dpi, 144);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 1200);
  EXPECT_EQ(r.bottom - r.top, 780);
  RECT c{};
  GetClientRect(Child(48), &c);  // the caption strip is 48 pixels high now
  EXPECT_EQ(c.right, 1200);
  EXPECT_EQ(c.bottom, 732);
  // Laid out again in DIPs: R = 788.
  EXPECT_FLOAT_EQ(state.view.width, 800);
  EXPECT_FLOAT_EQ(state.view.height, 488);
  EXPECT_FLOAT_EQ(state.view.rowsBottom, 460);
  EXPECT_FLOAT_EQ(state.view.panel.widgets[kTopLogin].rect.left, 692);
  EXPECT_FLOAT_EQ(state.view.panel.widgets[MainRowWidget(2, kRowMount)].rect.left, 476);
  EXPECT_FLOAT_EQ(state.titlebar->widgets[UI_CAPBTN_CLOSE]->rect.left, 756);
}

// 144 DPI from the prefix's LogPixels: the system DPI is read once per process, so this test
// runs again in a child process (named by this variable) started while LogPixels is 144, and
// the setting is put back at once, so that every other test keeps 96 DPI.
constexpr char kDpiChildVariable[] = "TSN_MAIN_WINDOW_DPI_CHILD";

// Sets a DWORD value and puts back what was there (or removes it) when the object goes.
class ScopedRegistryDword {
 public:
  ScopedRegistryDword(HKEY root, const wchar_t* path, const wchar_t* name, DWORD value)
      : name_(name) {
    if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = sizeof saved_;
    DWORD type = 0;
    had_ = RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&saved_),
                            &size) == ERROR_SUCCESS && type == REG_DWORD;
    set_ = RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
  }
  ~ScopedRegistryDword() {
    if (key_ == nullptr) return;
    if (had_) {
      RegSetValueExW(key_, name_, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&saved_),
                     sizeof saved_);
    } else {
      RegDeleteValueW(key_, name_);
    }
    RegCloseKey(key_);
  }
  bool Set() const { return set_; }

 private:
  const wchar_t* name_;
  HKEY key_ = nullptr;
  DWORD saved_ = 0;
  bool had_ = false;
  bool set_ = false;
};

TEST_F(MainWindowTest, AtOneHundredFortyFourDpi) {
  SKIP_WITHOUT_DISPLAY();
  if (!GetEnvVar(kDpiChildVariable)) {
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::unique_ptr<Program> child;
    {
      ScopedRegistryDword user(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", 144);
      ScopedRegistryDword machine(
          HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts",
          L"LogPixels", 144);
      ASSERT_TRUE(user.Set() || machine.Set());
      ScopedEnv marker(kDpiChildVariable, "1");
      // The child runs just this case, whichever shard of the cases this run is, and writes
      // no report over this run's.
      ScopedEnv shards("GTEST_TOTAL_SHARDS", std::nullopt);
      ScopedEnv shard("GTEST_SHARD_INDEX", std::nullopt);
      ScopedEnv report("GTEST_OUTPUT", std::nullopt);
      // This Wine now and then hangs for good while a frame is presented and the screen is
      // read (see ToolkitWindow::ShowsSomething): a deadlock inside Wine's graphics stack on one
      // X connection, not in this program. A child that hangs is ended, after the backtraces of
      // its threads are printed, and started once more, as a hung shard is.
      std::optional<DWORD> code;
      for (int attempt = 0; attempt < 2 && !code; ++attempt) {
        child = Program::Start(reinterpret_cast<const char16_t*>(self),
                               {u"--gtest_filter=MainWindowTest.AtOneHundredFortyFourDpi"});
        ASSERT_NE(child, nullptr);
        code = child->WaitForExit(90000);
        if (!code) {
          std::printf("the 144-DPI run hung; %s\nending it%s\n", child->ThreadBacktraces().c_str(),
                      attempt ? "" : " and trying again");
        }
        child.reset();
      }
      ASSERT_TRUE(code.has_value()) << "the 144-DPI run did not finish, twice";
      EXPECT_EQ(*code, 0u) << "the 144-DPI run failed: its output is above";
    }
    return;
  }
  // The child: aware of the monitor's DPI, as the tray program's manifest makes it (Wine 8
  // knows only the first version of per-monitor awareness).
  ASSERT_TRUE(SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
              SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) ||
              SetProcessDPIAware());
  ASSERT_EQ(GetDpiForSystem(), 144u) << "LogPixels 144 did not take effect";
  ASSERT_TRUE(window_.Create(GetModuleHandleW(nullptr), &host_));
  HWND w = window_.Hwnd();
  RECT r{};
  GetWindowRect(w, &r);
  // Its first size, 1290 × 900, is more than this 1280 × 800 screen: it is made no larger than
  // the work area of its monitor and placed inside it, status line included.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT work = monitor.rcWork;
  EXPECT_LE(work.right - work.left, 1280);
  EXPECT_EQ(r.right - r.left, work.right - work.left);
  EXPECT_EQ(r.bottom - r.top, std::min<LONG>(900, work.bottom - work.top));
  EXPECT_GE(r.left, work.left);
  EXPECT_GE(r.top, work.top);
  EXPECT_LE(r.right, work.right);
  EXPECT_LE(r.bottom, work.bottom);
  RECT content{};
  GetWindowRect(Child(48), &content);
  EXPECT_EQ(content.bottom, r.bottom) << "the content, with the status line, ends with the window";
  MINMAXINFO info{};
  SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, 960);
  EXPECT_EQ(info.ptMinTrackSize.y, 630);
  RECT c{};
  GetClientRect(Child(0), &c);
  EXPECT_EQ(c.bottom, 48);
  const int midY = (r.top + r.bottom) / 2;
  EXPECT_EQ(HitAt(w, POINT{r.left + 8, midY}), HTLEFT);
  EXPECT_EQ(HitAt(w, POINT{r.left + 9, midY}), HTCLIENT);
  EXPECT_EQ(HitAt(w, POINT{r.right - 9, r.bottom - 9}), HTBOTTOMRIGHT);
  EXPECT_EQ(HitAt(w, POINT{r.left + 100, r.top + 47}), HTCAPTION);

  // The screen is 1280 × 800: the smallest size fits, 640 × 388 DIPs of content.
  SetWindowPos(w, nullptr, 40, 40, 960, 630, SWP_NOZORDER | SWP_NOACTIVATE);
  window_.SetSnapshot(WithRows(8));
  window_.ShowAndFocus();
  PumpFor(300);
  auto shot = Shot("dpi144");
  ASSERT_TRUE(shot);
  ASSERT_TRUE(captionShot_);
  EXPECT_EQ(DipScale(content_->Handle()), 1.5);
  const ui_palette& p = ui_theme;
  EXPECT_TRUE(captionShot_->Probe(4, 4, Rgb(p.caption_bg)));
  EXPECT_TRUE(captionShot_->Probe(200, 31.5, Rgb(p.divider)));
  EXPECT_TRUE(At(*shot, 4, 70, p.window_bg));
  EXPECT_TRUE(At(*shot, 16, 88, p.accent));                                       // 新建加密磁盘
  EXPECT_TRUE(At(*shot, 536, 32, Over(ui_color_fade(p.hover_fill, 0.55f), p.window_bg)));  // 注  销
  EXPECT_TRUE(At(*shot, 200, 63.5, p.divider));
  EXPECT_TRUE(At(*shot, 320, 142, p.accent));  // row 0's 挂  载 at R − 312
  // Row 3 (284 to 336) is the last one that fits above the status line at 360; row 4 (340 to
  // 392) would run into it, and neither its buttons nor its name are drawn.
  EXPECT_TRUE(At(*shot, 320, 116 + 56 * 3 + 26, p.accent));
  EXPECT_EQ(Count(*shot, {316, 116 + 56 * 4, 632, 388}, p.accent), 0);
  EXPECT_EQ(Count(*shot, {24, 116 + 56 * 4, 200, 360}, p.text), 0);
  EXPECT_TRUE(At(*shot, 200, 360.2f, p.divider));  // status line at h − 28
  EXPECT_GT(Count(*shot, {48, 20, 200, 44}, p.text), 20);  // the user line
}

}  // namespace
}  // namespace tsn::test::gui
