// Login and logout in the tray program under Wine, against the fake vault service: the login
// starts from the tray menu, a stand-in browser receives the confirmation page, which the test
// then visits as the user would; the user, the rows and the avatar show, and a logout empties
// the rows again. What the main window shows is read from the window itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/app/win32/GuiApp.h"
#include "gui/toolkit/Theme.h"
#include "gui/windows/win32/MainWindowState.h"
#include "service/HttpClient.h"
#include "tests/gui/win32/ToolkitWindow.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/PngWriter.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempAppData.h"
#include "tests/support/TestBrowser.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

class GuiAppAccountTest : public ToolkitDrawingTest {
 protected:
  void SetUp() override {
    ToolkitDrawingTest::SetUp();
    if (!HaveDisplay()) GTEST_SKIP() << "no X display: run under scripts/wine-env --display";
    if (!browser.Available()) GTEST_SKIP() << "no stand-in browser here";
    ASSERT_TRUE(fake.Start());
    apiBase = std::make_unique<ScopedEnv>("TESSARINE_API_BASE", fake.BaseUrl());
  }
  void TearDown() override {
    if (app) {
      app->Quit();
      PumpFor(100);
      app.reset();
    }
  }

  // The state of the controller's main window (hidden: the program starts minimized).
  MainWindowState& Shown() const {
    HWND main = FindWindowW(kMainClass, nullptr);
    HWND child = GetWindow(main, GW_CHILD);
    return *reinterpret_cast<ChromeContext*>(GetWindowLongPtrW(child, GWLP_USERDATA))->state;
  }
  const UiStateSnapshot& Snapshot() const { return Shown().view.snapshot; }
  bool Idle() const { return Snapshot().busyText.empty(); }

  // Visits the address the browser was asked to open, as the user confirming the login.
  static bool Confirm(const std::string& url) {
    std::string host;
    std::string path;
    uint16_t port = 0;
    bool https = false;
    if (!HttpClient::SplitFullUrl(url, host, port, https, path)) return false;
    std::string err;
    return HttpClient(host, port, https).Request("GET", path, nullptr, "", err).status == 200;
  }

  TempAppData appData;
  TestBrowser browser;
  FakeVaultService fake;
  std::unique_ptr<ScopedEnv> apiBase;
  std::unique_ptr<GuiApp> app;
};

TEST_F(GuiAppAccountTest, LoginFromTheMenuShowsUserRowsAndAvatarAndLogoutEmptiesTheRows) {
  std::vector<uint8_t> red(200 * 160 * 4);
  for (size_t i = 0; i < red.size(); i += 4) red[i + 2] = red[i + 3] = 0xFF;  // B G R A
  fake.PutFile("/img/me.png", EncodePng(red, 200, 160));
  FakeTicketPlan plan;
  plan.pendingPolls = -1;  // until the page is visited
  plan.token = "tok";
  plan.profile = {{"nickName", "小明"}, {"userCode", "U1024"}, {"userAvatar", "/img/me.png"}};
  fake.SetTicketPlan(plan);
  fake.PutVault(FakeVault::Custody("v1", "工作", "x"));
  fake.PutVault(FakeVault::ZeroKnowledge("v2", "私人", "x", "{}"));

  app = std::make_unique<GuiApp>();
  ASSERT_TRUE(app->Create(GetModuleHandleW(nullptr), true));
  ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
  ASSERT_FALSE(Snapshot().loggedIn);

  PostMessageW(FindWindowW(L"TessarineTrayWnd", nullptr), WM_COMMAND, 40001, 0);  // 登录…
  ASSERT_TRUE(WaitUntil([&] { return !browser.Opened().empty(); }, 20000));
  EXPECT_EQ(Snapshot().busyText, u"登录中…（浏览器确认）");
  const std::vector<std::string> opened = browser.Opened();
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_TRUE(Confirm(opened[0])) << opened[0];

  // The login's result, then the refresh that follows it.
  ASSERT_TRUE(WaitUntil([&] { return Idle() && Snapshot().vaults.size() == 2; }, 20000));
  const UiStateSnapshot& s = Snapshot();
  EXPECT_TRUE(s.loggedIn);
  EXPECT_EQ(s.displayName, u"小明");
  EXPECT_EQ(s.userCode, u"U1024");
  EXPECT_EQ(s.vaults[0].name, u"工作");
  EXPECT_TRUE(s.vaults[1].zeroKnowledge);
  MainWindowState& shown = Shown();
  EXPECT_EQ(shown.avatarWidth, 128);
  EXPECT_EQ(shown.avatarHeight, 102);
  ASSERT_FALSE(shown.avatarPixels.empty()) << "not painted yet";
  EXPECT_EQ(shown.avatarPixels[2], 0xFF);
  EXPECT_EQ(shown.avatarPixels[0], 0x00);

  // The content as the window paints it (child windows' frames do not reach Wine's screen).
  RECT client{};
  GetClientRect(shown.content.window, &client);
  ToolkitWindow content(u"content", 20, 100, client.right, client.bottom,
                        [&shown](ui_d2d* d) { MainPaintContent(shown, d); });
  content.Repaint();
  const auto shot = Screenshot::Of(content.Handle());
  ASSERT_TRUE(shot);
  shot->SaveArtifact("logged-in");
  EXPECT_TRUE(shot->Probe(26, 32, 0xFF0000)) << "the avatar";
  EXPECT_GT(CountNear(*shot, content.Handle(), {48, 20, 300, 44}, Rgb(ui_theme.text), 24), 20)
      << "the user's line";
  EXPECT_GT(CountNear(*shot, content.Handle(), {24, 116 + 6, 200, 116 + 26}, Rgb(ui_theme.text),
                      24),
            10)
      << "the first row's name";

  app->Command(2, -1);  // 注销
  EXPECT_EQ(Snapshot().busyText, u"注销中…");
  ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
  EXPECT_FALSE(Snapshot().loggedIn);
  EXPECT_TRUE(Snapshot().vaults.empty());
  EXPECT_TRUE(Snapshot().displayName.empty());
  EXPECT_EQ(Snapshot().statusText, u"已退出登录");
  EXPECT_EQ(Shown().avatarWidth, 0);
  EXPECT_FALSE(fake.HasToken("tok"));
}

}  // namespace
}  // namespace tsn::test::gui
