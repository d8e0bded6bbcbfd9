// The new-vault wizard under Wine with a fake host: typing, keys and clicks reach the host as
// the right calls, the busy state holds off closing, the host's answer shows, the folder picker
// and the warning box behind their stand-ins, placement and DPI changes, and screenshots of
// every page and view probed at the layout's coordinates.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/toolkit/Color.h"
#include "gui/toolkit/Theme.h"
#include "gui/windows/WizardLook.h"
#include "gui/windows/win32/WizardWindow.h"
#include "gui/windows/win32/WizardWindowState.h"
#include "platform/Env.h"
#include "platform/win32/WideString.h"
#include "tests/gui/win32/ToolkitWindow.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

#define SKIP_WITHOUT_DISPLAY() \
  if (!HaveDisplay()) GTEST_SKIP() << "no X display: run under scripts/wine-env --display"

class FakeWizardWindowHost : public IWizardHost {
 public:
  void WizardCreateRequested(const WizardInput& input) override { requests.push_back(input); }
  void WizardMountRequested(const std::string& vaultId) override {
    mounts.push_back(vaultId);
    openAtMount = IsWindow(wizard->Hwnd()) != FALSE;
  }
  void WizardClosed() override { ++closed; }
  WizardWindow* wizard = nullptr;
  std::vector<WizardInput> requests;
  std::vector<std::string> mounts;
  bool openAtMount = false;
  int closed = 0;
};

// What the stand-ins of the folder picker and the message box saw and answer.
struct Seams {
  static inline std::u16string folder;
  static inline bool pick = false;
  static inline int picks = 0;
  static inline std::vector<std::wstring> boxes;  // text, caption
  static inline UINT boxType = 0;
  static bool Pick(HWND, std::u16string& path) {
    ++picks;
    if (!pick) return false;
    path = folder;
    return true;
  }
  static int Box(HWND, const wchar_t* text, const wchar_t* caption, UINT type) {
    boxes.push_back(text);
    boxes.push_back(caption);
    boxType = type;
    return IDOK;
  }
};

// Widget centres in DIPs.
constexpr POINT kNext{506, 442};
constexpr POINT kBack{418, 442};
constexpr POINT kCancel{50, 442};
constexpr POINT kClose{536, 18};
constexpr POINT kBrowse{498, 222};
constexpr POINT kMountNow{374, 442};
constexpr POINT kFinish{494, 442};

class WizardWindowTest : public ToolkitDrawingTest {
 protected:
  void SetUp() override {
    ToolkitDrawingTest::SetUp();
    host_.wizard = &wizard_;
    Seams::pick = false;
    Seams::picks = 0;
    Seams::boxes.clear();
    SetWizardPickFolderForTest(&Seams::Pick);
    SetWizardMessageBoxForTest(&Seams::Box);
  }
  void TearDown() override {
    shotWindow_.reset();
    wizard_.Destroy();
    owner_.reset();
    SetWizardPickFolderForTest(nullptr);
    SetWizardMessageBoxForTest(nullptr);
    PumpFor(0);
  }

  // Opens the wizard over a plain owner window and gives its content the keyboard.
  HWND Open() {
    owner_ = std::make_unique<TestWindow>(u"owner", 700, 560, 0x202020);
    if (!wizard_.Create(GetModuleHandleW(nullptr), owner_->Handle(), &host_)) return nullptr;
    HWND popup = wizard_.Hwnd();
    BringToFront(popup);
    PumpFor(200);
    SetFocus(State().content);
    return popup;
  }
  WizImpl& State() const {
    return *reinterpret_cast<WizImpl*>(GetWindowLongPtrW(wizard_.Hwnd(), GWLP_USERDATA));
  }
  bool Click(POINT dip) {
    const bool ok = ClickAt(wizard_.Hwnd(), dip.x, dip.y);
    PumpFor(100);
    return ok;
  }
  bool Key(WORD vk) {
    const bool ok = SendKey(vk);
    PumpFor(100);
    return ok;
  }
  bool Type(const std::u16string& text) {
    const bool ok = SendText(text);
    PumpFor(150);
    return ok;
  }
  // Page 2 with `name` typed on page 1.
  void ToConfirm(const std::u16string& name) {
    ASSERT_TRUE(Click(kNext));
    ASSERT_EQ(State().model.page, kWizPageName);
    ASSERT_TRUE(Type(name));
    ASSERT_TRUE(Key(VK_RETURN));
    ASSERT_EQ(State().model.page, kWizPageConfirm);
  }
  // Under Wine 8 here a child window's Direct2D frames never reach the screen, so the
  // screenshots are of a top-level window of the popup's size painted by the wizard's own
  // painter from its own state; the real popup is hidden meanwhile.
  std::optional<Screenshot> Shot(const std::string& label) {
    WizImpl& state = State();
    ShowWindow(wizard_.Hwnd(), SW_HIDE);
    PumpFor(50);
    shotWindow_.reset();
    shotWindow_ = std::make_unique<ToolkitWindow>(
        u"wizard", 20, 20, kWizWidthDip, kWizHeightDip,
        [&state](ui_d2d* d) { WizardPaintContent(state, d); });
    shotWindow_->Repaint();
    auto shot = Screenshot::Of(shotWindow_->Handle());
    if (shot) shot->SaveArtifact(label);
    // The popup in front again, its content holding the keyboard.
    BringToFront(wizard_.Hwnd());
    SetFocus(state.content);
    return shot;
  }
  ::testing::AssertionResult At(const Screenshot& shot, float x, float y, uint32_t rgb) const {
    return shot.Probe(x, y, rgb);
  }
  int Count(const Screenshot& shot, RECT dip, uint32_t rgb) const {
    return CountNear(shot, shotWindow_->Handle(), dip, rgb, 24);
  }
  // The frame every page shares.
  void ExpectFrame(const Screenshot& shot) const {
    const ui_palette& p = ui_theme;
    EXPECT_TRUE(At(shot, 200, 4, Rgb(p.caption_bg)));
    EXPECT_GT(Count(shot, {12, 8, 120, 28}, Rgb(p.text)), 20);  // 新建保险库
    EXPECT_TRUE(At(shot, 4, 60, Rgb(p.dialog_bg)));
    EXPECT_GT(Count(shot, {430, 44, 548, 64}, Rgb(p.text_dim)), 20);  // the step text
    EXPECT_TRUE(At(shot, 200, 87.2, Rgb(p.divider)));
    EXPECT_TRUE(At(shot, 200, 414.2, Rgb(p.divider)));
    EXPECT_GT(Count(shot, {528, 10, 544, 26}, Rgb(p.glyph)), 4);  // the close icon
  }

  std::u16string Vaults() const { return AppDataDir() + u"\\vaults"; }

  FakeWizardWindowHost host_;
  WizardWindow wizard_;
  std::unique_ptr<TestWindow> owner_;
  std::unique_ptr<ToolkitWindow> shotWindow_;
};

TEST_F(WizardWindowTest, OpensCentredOverItsOwnerAtItsSize) {
  SKIP_WITHOUT_DISPLAY();
  HWND popup = Open();
  ASSERT_NE(popup, nullptr);
  RECT r{};
  GetWindowRect(popup, &r);
  EXPECT_EQ(r.right - r.left, 560);
  EXPECT_EQ(r.bottom - r.top, 470);
  RECT client{};
  GetClientRect(popup, &client);  // the whole window is client area
  EXPECT_EQ(client.right, 560);
  EXPECT_EQ(client.bottom, 470);
  RECT o{};
  GetWindowRect(owner_->Handle(), &o);
  EXPECT_EQ(r.left, o.left + (o.right - o.left - 560) / 2);
  EXPECT_EQ(r.top, o.top + (o.bottom - o.top - 470) / 2);
  EXPECT_EQ(GetWindow(popup, GW_OWNER), owner_->Handle());
  wchar_t title[64] = {};
  GetWindowTextW(popup, title, 64);
  EXPECT_STREQ(title, L"岚匣加密磁盘 新建保险库") << "what Alt+Tab and screen readers show";
  const WizImpl& state = State();
  RECT c{};
  GetClientRect(state.content, &c);
  EXPECT_EQ(c.right, 560);
  EXPECT_EQ(c.bottom, 470);
  EXPECT_EQ(state.model.panel.count, kWizWidgetCount);
  EXPECT_EQ(WizardDirectory(state.model), Vaults());
  // The header band drags the popup; its close button and the page below do not.
  auto hit = [&](int x, int y) {
    return SendMessageW(popup, WM_NCHITTEST, 0, MAKELPARAM(r.left + x, r.top + y));
  };
  EXPECT_EQ(hit(200, 20), HTCAPTION);
  EXPECT_EQ(hit(536, 18), HTCLIENT);
  EXPECT_EQ(hit(200, 36), HTCLIENT);
  EXPECT_EQ(SendMessageW(state.content, WM_NCHITTEST, 0, MAKELPARAM(r.left + 200, r.top + 20)),
            HTTRANSPARENT);

  // A minimised owner's rectangle is off the screen: the popup goes to the work area's centre.
  wizard_.Destroy();
  EXPECT_EQ(host_.closed, 1);
  ShowWindow(owner_->Handle(), SW_MINIMIZE);
  PumpFor(200);
  ASSERT_TRUE(IsIconic(owner_->Handle()));
  ASSERT_TRUE(wizard_.Create(GetModuleHandleW(nullptr), owner_->Handle(), &host_));
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(wizard_.Hwnd(), &r);
  EXPECT_EQ(r.left, work.left + (work.right - work.left - 560) / 2);
  EXPECT_EQ(r.top, work.top + (work.bottom - work.top - 470) / 2);
}

// An owner at the top of the screen and smaller than the popup: the popup, centred on it, would
// start above the screen; it stays inside the work area of the owner's monitor.
TEST_F(WizardWindowTest, StaysInsideTheWorkArea) {
  SKIP_WITHOUT_DISPLAY();
  owner_ = std::make_unique<TestWindow>(u"owner", 300, 200, 0x202020);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  SetWindowPos(owner_->Handle(), nullptr, work.left, work.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(wizard_.Create(GetModuleHandleW(nullptr), owner_->Handle(), &host_));
  BringToFront(wizard_.Hwnd());
  PumpFor(200);
  RECT r{};
  GetWindowRect(wizard_.Hwnd(), &r);
  EXPECT_EQ(r.left, work.left);
  EXPECT_EQ(r.top, work.top);
  EXPECT_EQ(r.right - r.left, 560);
  EXPECT_EQ(r.bottom - r.top, 470);
  EXPECT_LE(r.bottom, work.bottom);
}

TEST_F(WizardWindowTest, TypedNameReachesTheHostAndSuccessMountsThenCloses) {
  SKIP_WITHOUT_DISPLAY();
  HWND popup = Open();
  ASSERT_NE(popup, nullptr);
  ToConfirm(u"我的库");
  EXPECT_EQ(WizardDirectory(State().model), Vaults() + u"\\我的库");
  ASSERT_TRUE(Key(VK_RETURN));  // 创  建
  ASSERT_EQ(host_.requests.size(), 1u);
  EXPECT_EQ(host_.requests[0].name, u"我的库");
  EXPECT_EQ(host_.requests[0].localDir, Vaults() + u"\\我的库");
  EXPECT_FALSE(host_.requests[0].zeroKnowledge);
  EXPECT_TRUE(host_.requests[0].securityPassword.empty());
  EXPECT_TRUE(State().model.busy);

  // Busy: Escape, cancel, close, WM_CLOSE and Alt+F4 leave the popup open.
  ASSERT_TRUE(Key(VK_ESCAPE));
  ASSERT_TRUE(Click(kCancel));
  ASSERT_TRUE(Click(kClose));
  EXPECT_EQ(SendMessageW(popup, WM_CLOSE, 0, 0), 0);
  SendMessageW(popup, WM_SYSCOMMAND, SC_CLOSE, 0);
  PumpFor(100);
  EXPECT_TRUE(IsWindow(popup));
  EXPECT_EQ(host_.closed, 0);
  // The bar moves with the 120 ms timer.
  const float phase = State().model.busyPhase;
  ASSERT_TRUE(WaitUntil([&] { return State().model.busyPhase > phase + 0.1f; }, 3000));

  wizard_.OnCreateResult(true, u"", "vault-7");
  EXPECT_FALSE(State().model.busy);
  EXPECT_TRUE(State().model.created);
  ASSERT_TRUE(Key(VK_RETURN));  // no next button in the success view
  EXPECT_EQ(host_.requests.size(), 1u);
  EXPECT_TRUE(IsWindow(popup));
  ASSERT_TRUE(Click(kMountNow));
  EXPECT_EQ(host_.mounts, (std::vector<std::string>{"vault-7"}));
  EXPECT_TRUE(host_.openAtMount);  // the host hears of the mount before the popup goes
  ASSERT_TRUE(WaitForWindowGone(popup, 3000));
  EXPECT_EQ(host_.closed, 1);
  EXPECT_EQ(wizard_.Hwnd(), nullptr);
  wizard_.OnCreateResult(false, u"late", "");  // after closing: nothing
  EXPECT_EQ(host_.closed, 1);
}

// Tab and Enter come through the message loop as a key and then, from TranslateMessage, as a
// character: the character is no typing in the field that has the caret by then.
TEST_F(WizardWindowTest, TabAndEnterAreNoTypingInTheFields) {
  SKIP_WITHOUT_DISPLAY();
  ASSERT_NE(Open(), nullptr);
  const WizardModel& m = State().model;
  ASSERT_TRUE(Key(VK_RETURN));
  ASSERT_EQ(m.page, kWizPageName);
  EXPECT_EQ(WizardName(m), u"");
  EXPECT_EQ(WizardDirectory(m), Vaults()) << "the default directory stays as it was";
  ASSERT_TRUE(Type(u"ab"));
  ASSERT_TRUE(Key(VK_TAB));
  EXPECT_EQ(m.focusedEdit, &m.dirEdit);
  ASSERT_TRUE(Key(VK_TAB));
  EXPECT_EQ(m.focusedEdit, &m.nameEdit);
  ASSERT_TRUE(Type(u"c"));
  EXPECT_FALSE(m.dirTouched);
  EXPECT_EQ(WizardDirectory(m), Vaults() + u"\\abc") << "the directory still follows the name";
  // Typing in the directory field is what stops it.
  ASSERT_TRUE(Key(VK_TAB));
  ASSERT_TRUE(Type(u"x"));
  ASSERT_TRUE(Key(VK_TAB));
  ASSERT_TRUE(Type(u"d"));
  EXPECT_EQ(WizardDirectory(m), Vaults() + u"\\abcx");
}

TEST_F(WizardWindowTest, FailureShowsTheTextAndAllowsARetry) {
  SKIP_WITHOUT_DISPLAY();
  HWND popup = Open();
  ASSERT_NE(popup, nullptr);
  ToConfirm(u"v");
  ASSERT_TRUE(Click(kNext));
  ASSERT_EQ(host_.requests.size(), 1u);
  wizard_.OnCreateResult(false, u"创建失败：服务不可用", "");
  EXPECT_EQ(State().model.errorText, u"创建失败：服务不可用");
  auto shot = Shot("failure");
  ASSERT_TRUE(shot);
  ExpectFrame(*shot);
  const ui_palette& p = ui_theme;
  EXPECT_GT(Count(*shot, {20, 94, 140, 120}, Rgb(WizardErrorColor(ui_theme))), 20);  // ✘ 创建失败
  // The red of "✘ 创建失败" on the other palettes too.
  for (int i = 1; i < ui_theme_count(); ++i) {
    ui_theme_set(i);
    const auto other = Shot("failure-palette" + std::to_string(i));
    ASSERT_TRUE(other);
    EXPECT_GT(Count(*other, {20, 94, 140, 120}, Rgb(WizardErrorColor(ui_theme))), 20) << i;
  }
  ui_theme_set(0);
  EXPECT_GT(Count(*shot, {20, 126, 300, 172}, Rgb(p.text)), 20);          // the host's text
  EXPECT_GT(Count(*shot, {20, 178, 400, 200}, Rgb(p.text_dim)), 20);
  EXPECT_TRUE(At(*shot, 470, 430, Rgb(p.accent)));  // 创  建 offered again
  EXPECT_TRUE(At(*shot, 384, 430, Over(ui_color_fade(p.hover_fill, 0.55f), p.dialog_bg)));  // 上一步

  // Back to page 1, change the name, forward: the failure stays until 创  建.
  ASSERT_TRUE(Click(kBack));
  EXPECT_EQ(State().model.page, kWizPageName);
  ASSERT_TRUE(Type(u"2"));
  ASSERT_TRUE(Click(kNext));
  EXPECT_EQ(WizardContentOf(State().model), WizardContent::Failure);
  ASSERT_TRUE(Click(kNext));
  ASSERT_EQ(host_.requests.size(), 2u);
  EXPECT_EQ(host_.requests[1].name, u"v2");
  EXPECT_TRUE(State().model.errorText.empty());
  // A long failure fills every line of its box (two, or three with this Wine's smaller font)
  // and ends there with "…", above the hint. One line would sit in the middle of the box.
  std::u16string text = u"创建失败：";
  for (int i = 0; i < 12; ++i) text += u"服务端拒绝了创建请求（配额已满），";
  wizard_.OnCreateResult(false, text, "");
  shot = Shot("failure-long");
  ASSERT_TRUE(shot);
  EXPECT_GT(Count(*shot, {20, 126, 540, 139}, Rgb(p.text)), 40) << "the box's first line";
  EXPECT_GT(Count(*shot, {20, 157, 540, 172}, Rgb(p.text)), 40) << "the box's last line";
  EXPECT_EQ(Count(*shot, {20, 173, 540, 177}, Rgb(p.text)), 0) << "nothing below the box";
  EXPECT_GT(Count(*shot, {20, 178, 400, 200}, Rgb(p.text_dim)), 20);  // the hint
  ASSERT_TRUE(Click(kCancel));  // not busy: cancel closes
  ASSERT_TRUE(WaitForWindowGone(popup, 3000));
  EXPECT_EQ(host_.closed, 1);
  EXPECT_TRUE(host_.mounts.empty());
}

TEST_F(WizardWindowTest, FinishClosesWithoutMountingAndEscapeClosesWhenIdle) {
  SKIP_WITHOUT_DISPLAY();
  HWND popup = Open();
  ASSERT_NE(popup, nullptr);
  ToConfirm(u"f");
  ASSERT_TRUE(Key(VK_RETURN));
  wizard_.OnCreateResult(true, u"", "vault-9");
  ASSERT_TRUE(Click(kFinish));
  ASSERT_TRUE(WaitForWindowGone(popup, 3000));
  EXPECT_TRUE(host_.mounts.empty());
  EXPECT_EQ(host_.closed, 1);

  popup = Open();  // the same object opens again, reset
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(State().model.page, kWizPageIntro);
  EXPECT_FALSE(State().model.created);
  EXPECT_EQ(WizardName(State().model), std::u16string());
  ASSERT_TRUE(Key(VK_ESCAPE));
  ASSERT_TRUE(WaitForWindowGone(popup, 3000));
  EXPECT_EQ(host_.closed, 2);
}

TEST_F(WizardWindowTest, BrowseTakesTheChosenFolderOrWarns) {
  SKIP_WITHOUT_DISPLAY();
  HWND popup = Open();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(Click(kNext));
  ASSERT_TRUE(Type(u"abc"));
  const std::u16string automatic = WizardDirectory(State().model);
  ASSERT_TRUE(Click(kBrowse));  // cancelled
  EXPECT_EQ(Seams::picks, 1);
  EXPECT_EQ(WizardDirectory(State().model), automatic);
  Seams::pick = true;
  Seams::folder = u"C:\\" + std::u16string(121, u'x');  // 124 + 1 + 3 > 127
  ASSERT_TRUE(Click(kBrowse));
  EXPECT_EQ(WizardDirectory(State().model), automatic);
  EXPECT_EQ(Seams::boxes, (std::vector<std::wstring>{L"所选路径过长，请选择更浅的目录。", L"新建保险库"}));
  EXPECT_EQ(Seams::boxType, static_cast<UINT>(MB_ICONWARNING));
  Seams::folder = u"D:\\密文";
  ASSERT_TRUE(Click(kBrowse));
  EXPECT_EQ(WizardDirectory(State().model), u"D:\\密文");
  EXPECT_EQ(Seams::boxes.size(), 2u);
  // The chosen folder stays when the name changes.
  ASSERT_TRUE(Click(POINT{100, 130}));  // the name field
  ASSERT_TRUE(Type(u"d"));
  EXPECT_EQ(WizardName(State().model), u"abcd");
  EXPECT_EQ(WizardDirectory(State().model), u"D:\\密文");
  ASSERT_TRUE(Key(VK_RETURN));
  ASSERT_TRUE(Key(VK_RETURN));
  ASSERT_EQ(host_.requests.size(), 1u);
  EXPECT_EQ(host_.requests[0].localDir, u"D:\\密文");
}

TEST_F(WizardWindowTest, ScreenshotsOfEveryPageAndView) {
  SKIP_WITHOUT_DISPLAY();
  HWND popup = Open();
  ASSERT_NE(popup, nullptr);
  const ui_palette& p = ui_theme;
  const uint32_t disabledPrimary = Over(ui_color_fade(p.accent, 0.35f), p.dialog_bg);

  auto shot = Shot("page0-intro");
  ASSERT_TRUE(shot);
  ExpectFrame(*shot);
  EXPECT_GT(Count(*shot, {20, 94, 540, 138}, Rgb(p.text)), 100);  // the two lines
  EXPECT_TRUE(At(*shot, 30, 200, Over(ui_color_fade(p.hover_fill, 0.5f), p.dialog_bg)));  // card
  EXPECT_GT(Count(*shot, {250, 160, 310, 184}, Rgb(p.accent)), 10);  // 托  管
  EXPECT_GT(Count(*shot, {20, 316, 540, 338}, Rgb(p.text_dim)), 50);
  EXPECT_TRUE(At(*shot, 470, 430, Rgb(p.accent)));  // 下一步 enabled
  EXPECT_TRUE(At(*shot, 384, 430, Rgb(p.dialog_bg)));  // no 上一步
  EXPECT_TRUE(At(*shot, 16, 430, Over(ui_color_fade(p.hover_fill, 0.55f), p.dialog_bg)));

  ASSERT_TRUE(Click(kNext));
  shot = Shot("page1-empty");
  ASSERT_TRUE(shot);
  ExpectFrame(*shot);
  EXPECT_GT(Count(*shot, {20, 88, 300, 108}, Rgb(p.text_dim)), 20);  // the name label
  EXPECT_TRUE(At(*shot, 470, 430, disabledPrimary));  // 下一步 disabled: no name
  EXPECT_EQ(Count(*shot, {20, 150, 540, 170}, Rgb(WizardErrorColor(ui_theme))), 0);
  EXPECT_GT(Count(*shot, {20, 210, 440, 234}, Rgb(p.text)), 20);  // the default directory
  EXPECT_TRUE(At(*shot, 460, 210, Over(ui_color_fade(p.hover_fill, 0.55f), p.dialog_bg)));  // 浏览…

  ASSERT_TRUE(Type(u"a."));
  shot = Shot("page1-rejected");
  ASSERT_TRUE(shot);
  EXPECT_GT(Count(*shot, {20, 150, 540, 170}, Rgb(WizardErrorColor(ui_theme))), 20);  // 名称不能以点号结尾
  EXPECT_TRUE(At(*shot, 470, 430, disabledPrimary));

  ASSERT_TRUE(Key(VK_BACK));
  shot = Shot("page1-valid");
  ASSERT_TRUE(shot);
  EXPECT_EQ(Count(*shot, {20, 150, 540, 170}, Rgb(WizardErrorColor(ui_theme))), 0);
  EXPECT_TRUE(At(*shot, 470, 430, Rgb(p.accent)));

  ASSERT_TRUE(Key(VK_RETURN));
  shot = Shot("page2-summary");
  ASSERT_TRUE(shot);
  ExpectFrame(*shot);
  for (int y : {94, 122, 150}) {
    EXPECT_GT(Count(*shot, {20, y, 108, y + 24}, Rgb(p.text_dim)), 10) << y;
    EXPECT_GT(Count(*shot, {116, y, 540, y + 24}, Rgb(p.text)), 4) << y;
  }
  EXPECT_TRUE(At(*shot, 470, 430, Rgb(p.accent)));  // 创  建

  ASSERT_TRUE(Key(VK_RETURN));
  KillTimer(State().content, kWizardBusyTimer);  // the bar stands still for the picture
  State().model.busyPhase = 0.5f;                // its left edge at 193.3
  shot = Shot("page2-busy");
  ASSERT_TRUE(shot);
  ExpectFrame(*shot);
  EXPECT_TRUE(At(*shot, 280, 117, Rgb(p.accent)));
  EXPECT_TRUE(At(*shot, 100, 117, Over(ui_color_fade(p.field_bg, 0.6f), p.dialog_bg)));
  EXPECT_TRUE(At(*shot, 450, 117, Over(ui_color_fade(p.field_bg, 0.6f), p.dialog_bg)));
  EXPECT_GT(Count(*shot, {20, 134, 200, 156}, Rgb(p.text_dim)), 20);  // 正在创建…
  EXPECT_TRUE(At(*shot, 470, 430, Rgb(p.dialog_bg)));  // no 创  建 while busy
  EXPECT_TRUE(At(*shot, 384, 430, Rgb(p.dialog_bg)));  // no 上一步
  EXPECT_TRUE(At(*shot, 16, 430, Over(ui_color_fade(p.hover_fill, 0.55f), p.dialog_bg)));

  wizard_.OnCreateResult(true, u"", "vault-1");
  shot = Shot("page2-success");
  ASSERT_TRUE(shot);
  ExpectFrame(*shot);
  EXPECT_GT(Count(*shot, {20, 94, 300, 120}, Rgb(p.accent)), 20);     // ✔ 保险库创建成功
  EXPECT_GT(Count(*shot, {20, 128, 540, 150}, Rgb(p.text_dim)), 20);
  EXPECT_TRUE(At(*shot, 326, 430, Rgb(p.accent)));  // 立即挂载
  EXPECT_TRUE(At(*shot, 444, 430, Over(ui_color_fade(p.hover_fill, 0.55f), p.dialog_bg)));  // 完  成
  EXPECT_TRUE(At(*shot, 16, 430, Rgb(p.dialog_bg)));  // no 取  消
  const uint32_t red = Rgb(WizardErrorColor(ui_theme));
  EXPECT_EQ(Count(*shot, {20, 160, 540, 290}, red), 0);
  EXPECT_EQ(Count(*shot, {20, 160, 540, 290}, Rgb(p.text)), 0);

  // The folder could not be remembered: the success view says so, why, and what it means.
  wizard_.OnCreateResult(true, u"", "vault-1",
                         u"C:\\Users\\u\\AppData\\Roaming\\Tessarine\\vaultdirs.json 存在但无法读取，"
                         u"为免丢失其中的设置未写入（错误 5）");
  shot = Shot("page2-success-dir-not-kept");
  ASSERT_TRUE(shot);
  EXPECT_GT(Count(*shot, {20, 94, 300, 120}, Rgb(p.accent)), 20);  // still a success
  EXPECT_GT(Count(*shot, {20, 166, 300, 190}, red), 20);             // ⚠ 未能记住所选的后备目录
  EXPECT_GT(Count(*shot, {20, 194, 540, 240}, Rgb(p.text)), 40);     // why
  EXPECT_GT(Count(*shot, {20, 244, 540, 288}, Rgb(p.text_dim)), 40);  // what it means
  EXPECT_TRUE(At(*shot, 326, 430, Rgb(p.accent)));                   // 立即挂载
}

TEST_F(WizardWindowTest, DpiChangeScalesEveryPart) {
  SKIP_WITHOUT_DISPLAY();
  HWND popup = Open();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(Click(kNext));
  RECT r{};
  GetWindowRect(popup, &r);
  RECT suggested{r.left, r.top, r.left + 840, r.top + 705};
  SendMessageW(popup, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  PumpFor(100);
  const WizImpl& state = State();
  EXPECT_EQ(state.dpi, 144u);
  ASSERT_NE(state.renderer, nullptr);
  EXPECT_EQ(state.renderer->dpi, 144);
  EXPECT_EQ(state.model.panel.dpi, 144);
  EXPECT_EQ(state.model.nameEdit.dpi, 144);
  EXPECT_EQ(state.model.dirEdit.dpi, 144);
  GetWindowRect(popup, &r);
  EXPECT_EQ(r.right - r.left, 840);
  EXPECT_EQ(r.bottom - r.top, 705);
  RECT c{};
  GetClientRect(state.content, &c);
  EXPECT_EQ(c.right, 840);
  EXPECT_EQ(c.bottom, 705);
  EXPECT_FLOAT_EQ(state.model.nameEditRect.top, 114);  // the layout stays in DIPs
  // The header band is 54 pixels high now, and the close button is hit at its scaled place.
  auto hit = [&](int x, int y) {
    return SendMessageW(popup, WM_NCHITTEST, 0, MAKELPARAM(r.left + x, r.top + y));
  };
  EXPECT_EQ(hit(300, 53), HTCAPTION);
  EXPECT_EQ(hit(300, 54), HTCLIENT);
  EXPECT_EQ(hit(804, 27), HTCLIENT);
  EXPECT_EQ(hit(760, 27), HTCAPTION);
}

}  // namespace
}  // namespace tsn::test::gui
