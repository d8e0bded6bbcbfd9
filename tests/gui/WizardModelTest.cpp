// The new-vault wizard without a window: pages and views, the name check's feedback, the
// automatic and the chosen directory, keyboard routing, the busy state and the host's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "gui/toolkit/Color.h"
#include "gui/toolkit/Theme.h"
#include "gui/windows/WizardLook.h"
#include "gui/windows/WizardModel.h"
#include "platform/Path.h"
#include "tests/gui/RecordingWindowOps.h"

namespace tsn {
namespace {

constexpr unsigned kTab = 0x09;
constexpr unsigned kEnter = 0x0D;
constexpr unsigned kEscape = 0x1B;

class FakeWizardHost : public IWizardHost {
 public:
  void WizardCreateRequested(const WizardInput& input) override { requests.push_back(input); }
  void WizardMountRequested(const std::string& vaultId) override { mounts.push_back(vaultId); }
  void WizardClosed() override { ++closed; }
  std::vector<WizardInput> requests;
  std::vector<std::string> mounts;
  int closed = 0;
};

class FakeView : public IWizardView {
 public:
  void Repaint() override { ++repaints; }
  void Close() override { events.push_back("close"); }
  bool PickFolder(std::u16string& path) override {
    events.push_back("pick");
    if (!picked) return false;
    path = *picked;
    return true;
  }
  void WarnPathTooLong() override { events.push_back("warn"); }
  int repaints = 0;
  std::vector<std::string> events;
  std::optional<std::u16string> picked;
};

std::u16string Sep() { return std::u16string(1, sys::kPathSeparator); }

class WizardModelTest : public ::testing::Test {
 protected:
  void Open(std::u16string appData = u"/home/u/.config/Tessarine") {
    appData_ = std::move(appData);
    WizardReset(m_);
    m_.host = &host_;
    m_.view = &view_;
    m_.appDataDir = [this] { return appData_; };
    WizardInit(m_, nullptr, 96, nullptr, nullptr);
  }
  bool Shown(int index) const { return WizardWidgetShown(m_, index); }
  std::vector<int> ShownWidgets() const {
    std::vector<int> shown;
    for (int i = 0; i < kWizWidgetCount; ++i) {
      if (Shown(i)) shown.push_back(i);
    }
    return shown;
  }
  bool NextEnabled() const { return (m_.panel.widgets[kWizNext].flags & UI_WIDGET_DISABLED) == 0; }
  void Key(unsigned vk) { WizardKey(m_, UI_WM_KEYDOWN, vk); }
  void Type(const std::u16string& text) {
    for (char16_t c : text) WizardKey(m_, UI_WM_CHAR, c);
  }
  // A click on a widget's centre, through the panel as the window feeds it.
  void Click(int index) {
    const ui_rect& r = m_.panel.widgets[index].rect;
    const int x = static_cast<int>((r.left + r.right) / 2);
    const int y = static_cast<int>((r.top + r.bottom) / 2);
    WizardMouseDown(m_, x, y);
    ui_panel_mouse_up(&m_.panel, x, y);
  }
  // Page 1 with a name typed into the focused name field.
  void ToNamePage(const std::u16string& name) {
    Key(kEnter);
    ASSERT_EQ(m_.page, kWizPageName);
    Type(name);
  }
  void ToBusy(const std::u16string& name) {
    ToNamePage(name);
    Key(kEnter);
    Key(kEnter);
    ASSERT_TRUE(m_.busy);
  }
  std::u16string Vaults() const { return appData_ + Sep() + u"vaults"; }

  test::RecordingWindowOps ops_;
  FakeWizardHost host_;
  FakeView view_;
  WizardModel m_;
  std::u16string appData_;
};

TEST_F(WizardModelTest, PagesShowTheirWidgetsStepsAndTitles) {
  Open();
  EXPECT_EQ(m_.panel.count, kWizWidgetCount);
  EXPECT_EQ(WizardStepText(m_), u"第 1 步 / 共 3 步");
  EXPECT_EQ(std::u16string(WizardPageTitle(m_)), u"了解保险库");
  EXPECT_EQ(ShownWidgets(), (std::vector<int>{kWizClose, kWizCancel, kWizNext}));
  EXPECT_TRUE(NextEnabled());
  EXPECT_EQ(std::u16string(m_.widgetInfo[kWizNext].label), u"下一步");
  EXPECT_EQ(WizardDirectory(m_), Vaults());  // the default, before any name
  EXPECT_EQ(WizardContentOf(m_), WizardContent::Intro);

  Click(kWizNext);
  EXPECT_EQ(m_.page, kWizPageName);
  EXPECT_EQ(WizardStepText(m_), u"第 2 步 / 共 3 步");
  EXPECT_EQ(std::u16string(WizardPageTitle(m_)), u"名称与位置");
  EXPECT_EQ(ShownWidgets(),
            (std::vector<int>{kWizClose, kWizCancel, kWizBack, kWizNext, kWizBrowse}));
  EXPECT_EQ(m_.focusedEdit, &m_.nameEdit);
  EXPECT_TRUE(m_.nameEdit.focused);
  EXPECT_FLOAT_EQ(m_.nameEditRect.top, 114);
  EXPECT_FLOAT_EQ(m_.dirEditRect.right, 448);
  EXPECT_FALSE(NextEnabled());  // empty name

  Type(u"工作");
  Click(kWizNext);
  EXPECT_EQ(m_.page, kWizPageConfirm);
  EXPECT_EQ(WizardStepText(m_), u"第 3 步 / 共 3 步");
  EXPECT_EQ(std::u16string(WizardPageTitle(m_)), u"确认信息");
  EXPECT_EQ(WizardContentOf(m_), WizardContent::Summary);
  EXPECT_EQ(std::u16string(m_.widgetInfo[kWizNext].label), u"创  建");
  EXPECT_EQ(m_.focusedEdit, nullptr);  // leaving page 1 took the caret
  EXPECT_FALSE(m_.nameEdit.focused);
  EXPECT_FLOAT_EQ(m_.nameEditRect.right, 0);  // fields hidden
  EXPECT_EQ(ShownWidgets(), (std::vector<int>{kWizClose, kWizCancel, kWizBack, kWizNext}));

  Click(kWizBack);
  EXPECT_EQ(m_.page, kWizPageName);
  EXPECT_EQ(m_.focusedEdit, &m_.nameEdit);
  Click(kWizBack);
  EXPECT_EQ(m_.page, kWizPageIntro);
  EXPECT_TRUE(view_.events.empty());
}

TEST_F(WizardModelTest, NameCheckFeedbackAndValidity) {
  Open();
  ToNamePage(u"");
  EXPECT_EQ(std::u16string(WizardNameError(m_)), u"");  // nothing drawn for an empty name
  Key(kEnter);
  EXPECT_EQ(m_.page, kWizPageName);
  const struct {
    std::u16string name;
    std::u16string error;
  } cases[] = {
      {u"a.", u"名称不能以点号结尾"},
      {u"a ", u"名称不能以空格结尾"},
      {u"a/b", u"名称不能包含  \\ / : * ? \" < > |  字符"},
      {u"con", u"名称为系统保留字，请换一个"},
      {u" 我的", u""},
  };
  for (const auto& c : cases) {
    ui_edit_set_text(&m_.nameEdit, u"");
    Type(c.name);
    EXPECT_EQ(std::u16string(WizardNameError(m_)), c.error);
    EXPECT_EQ(NextEnabled(), c.error.empty()) << std::string(c.name.begin(), c.name.end());
  }
  // Enter with a rejected name stays; the Backspace's key message reaches the field first.
  Type(u".");
  Key(kEnter);
  EXPECT_EQ(m_.page, kWizPageName);
  Key(UI_VK_BACK);
  EXPECT_TRUE(NextEnabled());
  // An empty directory makes the page invalid as well; nothing else of it is examined.
  ui_edit_set_text(&m_.dirEdit, u"");
  WizardLayout(m_);
  EXPECT_FALSE(NextEnabled());
  ui_edit_set_text(&m_.dirEdit, u"no such thing");
  WizardLayout(m_);
  EXPECT_TRUE(NextEnabled());
}

TEST_F(WizardModelTest, DirectoryFollowsTheNameUntilTouched) {
  Open();
  ToNamePage(u"a");
  EXPECT_EQ(WizardDirectory(m_), Vaults() + Sep() + u"a");
  Key(UI_VK_BACK);  // an empty name ends with the separator
  EXPECT_EQ(WizardDirectory(m_), Vaults() + Sep());
  Type(u"ab");
  EXPECT_EQ(WizardDirectory(m_), Vaults() + Sep() + u"ab");
  // Control characters (Tab, Enter, Escape as characters) and caret keys are no typing in the
  // directory field; a character or a deletion there stops it.
  Key(kTab);
  EXPECT_EQ(m_.focusedEdit, &m_.dirEdit);
  for (uintptr_t c : {0x01u, 0x09u, 0x0Du, 0x1Bu, 0x7Fu}) {
    EXPECT_FALSE(WizardKey(m_, UI_WM_CHAR, c)) << c;
  }
  Key(UI_VK_LEFT);
  Key(UI_VK_HOME);
  EXPECT_FALSE(m_.dirTouched);
  Key(UI_VK_DELETE);
  EXPECT_TRUE(m_.dirTouched);
  Key(kTab);
  EXPECT_EQ(m_.focusedEdit, &m_.nameEdit);
  Type(u"c");
  EXPECT_EQ(WizardName(m_), u"abc");
  EXPECT_EQ(WizardDirectory(m_), (Vaults() + Sep() + u"ab").substr(1));
  // Create resets the touch.
  Open();
  ToNamePage(u"x");
  EXPECT_FALSE(m_.dirTouched);
  EXPECT_EQ(WizardDirectory(m_), Vaults() + Sep() + u"x");
  // The character Enter leaves behind on its way to page 1 changes nothing there.
  Open();
  Key(kEnter);
  EXPECT_FALSE(WizardKey(m_, UI_WM_CHAR, 0x0D));
  EXPECT_EQ(WizardName(m_), u"");
  EXPECT_EQ(WizardDirectory(m_), Vaults());
}

TEST_F(WizardModelTest, AutomaticDirectoryStopsAtItsLimit) {
  // Folder + "/vaults/" (8 units) + name: 127 units fit, 128 do not.
  const std::u16string base(100, u'd');
  EXPECT_EQ(WizardAutoDirectory(base, std::u16string(19, u'n'))->size(), 127u);
  EXPECT_FALSE(WizardAutoDirectory(base, std::u16string(20, u'n')));
  Open(base);
  ToNamePage(std::u16string(19, u'n'));
  const std::u16string full = WizardDirectory(m_);
  EXPECT_EQ(full.size(), 127u);
  Type(u"n");  // 128: the field keeps its text
  EXPECT_EQ(WizardDirectory(m_), full);
  Key(UI_VK_BACK);
  EXPECT_EQ(WizardDirectory(m_), full);
  Key(UI_VK_BACK);
  EXPECT_EQ(WizardDirectory(m_).size(), 126u);
}

TEST_F(WizardModelTest, NoApplicationDataFolderLeavesTheDirectoryEmpty) {
  Open(u"");
  EXPECT_EQ(WizardDirectory(m_), u"");
  ToNamePage(u"ok");
  EXPECT_EQ(WizardDirectory(m_), u"");
  EXPECT_FALSE(NextEnabled());
  Key(kTab);
  Type(u"D:\\v");  // typed by hand, the page is valid
  EXPECT_TRUE(NextEnabled());
  Key(kEnter);
  EXPECT_EQ(m_.page, kWizPageConfirm);
}

TEST_F(WizardModelTest, BrowseAcceptsOnlyFoldersThatLeaveRoomForTheName) {
  Open();
  ToNamePage(u"abc");
  const std::u16string before = WizardDirectory(m_);
  Click(kWizBrowse);  // cancelled
  EXPECT_EQ(view_.events, (std::vector<std::string>{"pick"}));
  EXPECT_EQ(WizardDirectory(m_), before);
  EXPECT_FALSE(m_.dirTouched);
  // 123 + 1 + 3 = 127 fits; 124 does not.
  view_.events.clear();
  view_.picked = std::u16string(124, u'p');
  Click(kWizBrowse);
  EXPECT_EQ(view_.events, (std::vector<std::string>{"pick", "warn"}));
  EXPECT_EQ(WizardDirectory(m_), before);
  EXPECT_FALSE(m_.dirTouched);
  view_.picked = std::u16string(123, u'p');
  Click(kWizBrowse);
  EXPECT_EQ(WizardDirectory(m_), *view_.picked);  // the folder itself, no name appended
  EXPECT_TRUE(m_.dirTouched);
  EXPECT_EQ(m_.focusedEdit, nullptr);  // the click on the button took the caret
  Key(kTab);
  Type(u"d");
  EXPECT_EQ(WizardName(m_), u"abcd");
  EXPECT_EQ(WizardDirectory(m_), *view_.picked);
}

TEST_F(WizardModelTest, TabAndMouseMoveTheCaretOnPageOne) {
  Open();
  Key(kTab);  // page 0: nothing
  EXPECT_EQ(m_.focusedEdit, nullptr);
  ToNamePage(u"");
  Key(kTab);
  EXPECT_EQ(m_.focusedEdit, &m_.dirEdit);
  EXPECT_FALSE(m_.nameEdit.focused);
  Key(kTab);
  EXPECT_EQ(m_.focusedEdit, &m_.nameEdit);
  WizardMouseDown(m_, 300, 300);  // off both fields
  EXPECT_EQ(m_.focusedEdit, nullptr);
  Key(kTab);  // from no field: the name field
  EXPECT_EQ(m_.focusedEdit, &m_.nameEdit);
  WizardMouseDown(m_, 100, 220);  // the directory field
  EXPECT_EQ(m_.focusedEdit, &m_.dirEdit);
  EXPECT_TRUE(WizardHitsControl(m_, 100, 220));
  EXPECT_FALSE(WizardHitsControl(m_, 100, 300));
  // Keys go nowhere without a focused field, except the three navigation keys.
  WizardMouseDown(m_, 300, 300);
  EXPECT_FALSE(WizardKey(m_, UI_WM_CHAR, u'x'));
  EXPECT_EQ(WizardName(m_), u"");
}

TEST_F(WizardModelTest, CloseRequestsAreRefusedOnlyWhileBusy) {
  Open();
  Key(kEscape);
  EXPECT_EQ(view_.events, (std::vector<std::string>{"close"}));
  Click(kWizCancel);
  Click(kWizClose);
  EXPECT_EQ(view_.events.size(), 3u);

  Open();
  view_.events.clear();
  ToBusy(u"库");
  ASSERT_EQ(host_.requests.size(), 1u);
  const WizardInput& input = host_.requests[0];
  EXPECT_EQ(input.name, u"库");
  EXPECT_EQ(input.localDir, Vaults() + Sep() + u"库");
  EXPECT_FALSE(input.zeroKnowledge);
  EXPECT_TRUE(input.securityPassword.empty());
  EXPECT_EQ(WizardContentOf(m_), WizardContent::Busy);
  EXPECT_EQ(std::u16string(WizardPageTitle(m_)), u"正在创建");
  EXPECT_EQ(ShownWidgets(), (std::vector<int>{kWizClose, kWizCancel}));
  Key(kEscape);
  Click(kWizCancel);
  Click(kWizClose);
  EXPECT_FALSE(WizardRequestClose(m_));  // WM_CLOSE and Alt+F4
  Key(kEnter);
  EXPECT_TRUE(view_.events.empty());
  EXPECT_EQ(host_.requests.size(), 1u);
}

TEST_F(WizardModelTest, BusyBarTravelsRightAndBack) {
  Open();
  EXPECT_FALSE(WizardTick(m_));  // not busy: the timer does nothing
  EXPECT_FLOAT_EQ(m_.busyPhase, 0);
  ToBusy(u"x");
  float last = WizardBarLeft(m_.busyPhase);
  EXPECT_FLOAT_EQ(last, 20);
  int rightward = 0;
  int leftward = 0;
  for (int i = 0; i < 40; ++i) {  // a little over one round trip
    ASSERT_TRUE(WizardTick(m_));
    ASSERT_GE(m_.busyPhase, 0);
    ASSERT_LT(m_.busyPhase, 2);
    const float left = WizardBarLeft(m_.busyPhase);
    (left > last ? rightward : leftward)++;
    last = left;
  }
  EXPECT_GT(rightward, 10);
  EXPECT_GT(leftward, 10);
  const struct {
    float phase, left;
  } cases[] = {{0, 20}, {0.5f, 193.33335f}, {1, 366.6667f}, {1.5f, 193.33335f}, {1.97f, 30.4f}};
  for (const auto& c : cases) EXPECT_NEAR(WizardBarLeft(c.phase), c.left, 0.001f) << c.phase;
}

TEST_F(WizardModelTest, FailureShowsTheTextAndAllowsARetry) {
  Open();
  ToBusy(u"v1");
  WizardCreateResult(m_, false, u"创建失败：服务不可用", "ignored");
  EXPECT_FALSE(m_.busy);
  EXPECT_FALSE(m_.created);
  EXPECT_TRUE(m_.vaultId.empty());
  EXPECT_EQ(m_.errorText, u"创建失败：服务不可用");
  EXPECT_EQ(WizardContentOf(m_), WizardContent::Failure);
  EXPECT_EQ(std::u16string(WizardPageTitle(m_)), u"确认信息");
  EXPECT_EQ(ShownWidgets(), (std::vector<int>{kWizClose, kWizCancel, kWizBack, kWizNext}));
  EXPECT_TRUE(NextEnabled());
  // Back to page 1 and forward again: the failure stays until the next attempt.
  Click(kWizBack);
  EXPECT_EQ(m_.page, kWizPageName);
  EXPECT_EQ(m_.errorText, u"创建失败：服务不可用");
  Type(u"x");
  Click(kWizNext);
  EXPECT_EQ(WizardContentOf(m_), WizardContent::Failure);
  Click(kWizNext);  // 创  建
  EXPECT_TRUE(m_.busy);
  EXPECT_TRUE(m_.errorText.empty());
  ASSERT_EQ(host_.requests.size(), 2u);
  EXPECT_EQ(host_.requests[1].name, u"v1x");
  EXPECT_EQ(host_.requests[1].localDir, Vaults() + Sep() + u"v1x");
}

TEST_F(WizardModelTest, SuccessOffersMountNowAndFinish) {
  Open();
  ToBusy(u"v");
  WizardCreateResult(m_, true, u"unused", "vault-42");
  EXPECT_TRUE(m_.created);
  EXPECT_EQ(m_.vaultId, "vault-42");
  EXPECT_TRUE(m_.errorText.empty());
  EXPECT_EQ(WizardContentOf(m_), WizardContent::Success);
  EXPECT_EQ(std::u16string(WizardPageTitle(m_)), u"创建完成");
  EXPECT_EQ(ShownWidgets(), (std::vector<int>{kWizClose, kWizMountNow, kWizFinish}));
  Key(kEnter);  // next is hidden: nothing
  EXPECT_EQ(host_.requests.size(), 1u);
  EXPECT_TRUE(view_.events.empty());
  Click(kWizMountNow);
  EXPECT_EQ(host_.mounts, (std::vector<std::string>{"vault-42"}));
  EXPECT_EQ(view_.events, (std::vector<std::string>{"close"}));
  Click(kWizFinish);
  EXPECT_EQ(host_.mounts.size(), 1u);
  EXPECT_EQ(view_.events.size(), 2u);
}

TEST_F(WizardModelTest, ASuccessKeepsWhyTheFolderWasNotRemembered) {
  Open();
  ToBusy(u"v");
  WizardCreateResult(m_, true, u"", "vault-42", u"写入失败");
  EXPECT_EQ(WizardContentOf(m_), WizardContent::Success);
  EXPECT_EQ(m_.dirNotKept, u"写入失败");
  EXPECT_EQ(ShownWidgets(), (std::vector<int>{kWizClose, kWizMountNow, kWizFinish}));
  // A failure has no folder to speak of; a new run of the wizard starts clean.
  WizardCreateResult(m_, false, u"创建失败", "", u"写入失败");
  EXPECT_EQ(m_.dirNotKept, u"");
  WizardCreateResult(m_, true, u"", "vault-42", u"写入失败");
  WizardReset(m_);
  EXPECT_EQ(m_.dirNotKept, u"");
  // Shown on two lines: the file, then what went wrong.
  const struct {
    std::u16string why;
    std::u16string shown;
  } cases[] = {
      {u"C:\\A B\\vaultdirs.json 存在但无法读取（错误 5）", u"C:\\A B\\vaultdirs.json\n存在但无法读取（错误 5）"},
      {u"写入 C:\\x\\vaultdirs.json 失败（错误 32）", u"写入 C:\\x\\vaultdirs.json\n失败（错误 32）"},
      {u"找不到用户数据目录，设置未保存", u"找不到用户数据目录，设置未保存"},
      {u"C:\\x\\vaultdirs.json", u"C:\\x\\vaultdirs.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(WizardDirNotKeptReason(c.why), c.shown);
}

TEST_F(WizardModelTest, PopupPlacementAndHitTests) {
  const PxRect screen{0, 0, 1280, 800};
  const PxRect taskbarBelow{0, 0, 1280, 760};
  const PxRect secondMonitor{1280, 0, 3200, 1040};
  const struct {
    PxRect anchor;
    PxRect workArea;
    int dpi;
    PxRect expected;
  } cases[] = {
      {{0, 0, 1280, 800}, screen, 96, {360, 165, 920, 635}},
      {{100, 50, 960, 650}, screen, 96, {250, 115, 810, 585}},
      {{0, 0, 1280, 800}, screen, 144, {220, 47, 1060, 752}},  // 840 × 705
      // An owner near the top at 144 DPI: centred, the popup would start 2 px above the screen.
      {{300, 0, 1140, 701}, screen, 144, {300, 0, 1140, 705}},
      // A small owner in a corner: the popup stays inside the work area.
      {{0, 0, 300, 200}, screen, 96, {0, 0, 560, 470}},
      {{1000, 600, 1280, 760}, taskbarBelow, 96, {720, 290, 1280, 760}},  // above the taskbar
      // A work area smaller than the popup: its top left corner.
      {{0, 0, 800, 600}, {0, 0, 800, 600}, 144, {0, 0, 840, 705}},
      // An owner on the second monitor, at its left edge.
      {{1280, 100, 1500, 400}, secondMonitor, 96, {1280, 15, 1840, 485}},
  };
  for (const auto& c : cases) {
    const PxRect r = WizardPopupRect(c.anchor, c.workArea, c.dpi);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
  Open();
  EXPECT_EQ(WizardPopupHit(m_, 200, 10, 10, 96), kHitCaption);
  EXPECT_EQ(WizardPopupHit(m_, 200, 36, 36, 96), kHitClient);
  EXPECT_EQ(WizardPopupHit(m_, 530, 10, 10, 96), kHitClient);  // the close button
  EXPECT_EQ(WizardPopupHit(m_, 300, 53, 53, 144), kHitCaption);  // 36 DIPs are 54 pixels
  EXPECT_EQ(WizardContentHit(m_, 200, 10, 96), kHitTransparent);
  EXPECT_EQ(WizardContentHit(m_, 530, 10, 96), kHitClient);
  EXPECT_EQ(WizardContentHit(m_, 200, 300, 96), kHitClient);
}

// WCAG contrast of two opaque 0xAARRGGBB colours.
double Contrast(ui_color a, ui_color b) {
  const auto luminance = [](ui_color c) {
    const auto channel = [](unsigned v) {
      const double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((c >> 16) & 0xFF) + 0.7152 * channel((c >> 8) & 0xFF) +
           0.0722 * channel(c & 0xFF);
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(WizardModelTest, ErrorTextIsARedReadableOnEveryPalette) {
  for (int i = 0; i < ui_theme_count(); ++i) {
    SCOPED_TRACE(i);
    const ui_palette& p = ui_theme_preset(i);
    const ui_color red = WizardErrorColor(p);
    EXPECT_EQ(red >> 24, 0xFFu) << "opaque";
    const unsigned r = (red >> 16) & 0xFF;
    const unsigned g = (red >> 8) & 0xFF;
    const unsigned b = red & 0xFF;
    EXPECT_GT(r, 2 * g);
    EXPECT_GT(r, 2 * b);
    EXPECT_GE(Contrast(red, p.dialog_bg), 4.5);
  }
}

TEST_F(WizardModelTest, ButtonColours) {
  const ui_palette& p = ui_theme_preset(0);
  const MainButtonColors disabled = WizardButtonPaint(p, true, UI_WIDGET_DISABLED, 0);
  EXPECT_EQ(disabled.fill, ui_color_fade(p.accent, 0.35f));
  EXPECT_EQ(disabled.label, ui_color_fade(p.on_accent, 0.55f));
  EXPECT_EQ(WizardButtonPaint(p, true, UI_WIDGET_PRESSED, 1).fill, p.accent_pressed);
  EXPECT_EQ(WizardButtonPaint(p, false, UI_WIDGET_DISABLED, 0).label, p.text_dim);
  const MainButtonColors idle = WizardClosePaint(p, 0, 0.005f);
  EXPECT_EQ(idle.fill, 0u);
  EXPECT_EQ(idle.label, p.glyph);
  const MainButtonColors hot = WizardClosePaint(p, 0, 0.5f);
  EXPECT_EQ(hot.fill, ui_color_fade(p.close_hover, 0.5f));
  EXPECT_EQ(hot.label, p.on_accent);
  EXPECT_EQ(WizardClosePaint(p, UI_WIDGET_PRESSED, 0).fill, p.close_pressed);
}

}  // namespace
}  // namespace tsn
