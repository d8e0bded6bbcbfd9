// The controller in this process under Wine, against the fake vault service: the first refresh,
// the tray menu in each state (read back from the real menu and captured while it is open),
// menu identifiers reaching commands, refused forged messages, and quitting.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/KekCrypto.h"
#include "gui/app/ThreadStart.h"
#include "gui/app/UpdateFlow.h"
#include "gui/app/ZkPassword.h"
#include "gui/app/win32/GuiApp.h"
#include "gui/dialogs/AppPrefs.h"
#include "gui/dialogs/PrefsFile.h"
#include "gui/toolkit/Color.h"
#include "gui/toolkit/Theme.h"
#include "gui/windows/win32/MainWindowState.h"
#include "gui/windows/win32/WizardWindowState.h"
#include "gui/windows/AppMessages.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "service/AuthClient.h"
#include "service/VaultCache.h"
#include "tests/service/KeyFixtures.h"
#include "tests/gui/win32/ToolkitWindow.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/TempAppData.h"
#include "tests/support/TempDir.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn {

struct GuiAppTestAccess {
  static ControllerState& State(GuiApp& app) { return app.state; }
  static HWND Tray(const GuiApp& app) { return app.trayWindow; }
  static HWND Main(const GuiApp& app) { return app.mainWindow.Hwnd(); }
  static std::shared_ptr<MountSlots> Mounts(const GuiApp& app) { return app.mountRunner.Slots(); }
  static MountThreadMark& Mark(GuiApp& app) { return app.mountRunner.Mark(); }
  static void Deliver(GuiApp& app, const TaskQueue::TaskResult& result) { app.OnTaskDone(result); }
  static WizardWindow& Wizard(GuiApp& app) { return app.wizard; }
};

namespace test::gui {
namespace {

#define SKIP_WITHOUT_DISPLAY() \
  if (!HaveDisplay()) GTEST_SKIP() << "no X display: run under scripts/wine-env --display"

using Access = GuiAppTestAccess;

// One item of an open menu as the menu itself holds it.
struct ShownItem {
  std::string text;  // "-" for a separator
  UINT id;
  bool grey;
};

// What the timer saw of the open menu before it ended it.
struct MenuCapture {
  std::vector<ShownItem> items;
  bool shot = false;
  std::string label;
};
MenuCapture* g_capture = nullptr;

void CALLBACK CaptureOpenMenu(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  HWND menuWindow = FindWindowW(L"#32768", nullptr);
  if (menuWindow != nullptr && g_capture != nullptr) {
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
    const int count = menu != nullptr ? GetMenuItemCount(menu) : 0;
    for (int i = 0; i < count; ++i) {
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      wchar_t text[256] = {};
      info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
      info.dwTypeData = text;
      info.cch = 255;
      GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
      if (info.fType & MFT_SEPARATOR) {
        g_capture->items.push_back({"-", 0, false});
        continue;
      }
      g_capture->items.push_back({ToUtf8(sys::FromWide(text, wcslen(text))), info.wID,
                                  (info.fState & MFS_GRAYED) != 0});
    }
    if (const auto shot = Screenshot::Of(menuWindow)) {
      g_capture->shot = !shot->SaveArtifact(g_capture->label).empty();
    }
  }
  EndMenu();
}

// Whether a dialog of this process was open when the timer fired; it is confirmed with OK.
bool g_dialogSeen = false;

void CALLBACK ConfirmOpenDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (HWND dialog = FindTopWindow(u"#32770", u"", GetCurrentProcessId())) {
    g_dialogSeen = true;
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  }
}

class GuiAppTest : public ToolkitDrawingTest {
 protected:
  void SetUp() override {
    ToolkitDrawingTest::SetUp();
    SKIP_WITHOUT_DISPLAY();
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

  void LogIn(const std::vector<FakeVault>& vaults) {
    fake.AddToken("tok", {{"nickName", "小明"}});
    for (const FakeVault& v : vaults) fake.PutVault(v);
    AuthClient auth(fake.BaseUrl());
    auth.token = "tok";
    std::string err;
    ASSERT_TRUE(auth.Save(err)) << err;
  }

  // Creates the controller and waits for its first refresh to be applied.
  void Start(bool minimized) {
    app = std::make_unique<GuiApp>();
    ASSERT_TRUE(app->Create(GetModuleHandleW(nullptr), minimized));
    EXPECT_EQ(State().snapshot.busyText, u"刷新中…") << "the first refresh is posted at once";
    ASSERT_TRUE(WaitUntil([&] { return State().snapshot.busyText.empty(); }));
  }

  ControllerState& State() { return Access::State(*app); }

  // Right-clicks the icon (as the shell reports it) and captures the menu that opens.
  MenuCapture OpenMenu(const std::string& label) {
    MenuCapture capture;
    capture.label = label;
    g_capture = &capture;
    SetTimer(nullptr, 0, 500, CaptureOpenMenu);
    SendMessageW(Access::Tray(*app), kMsgTrayIcon, 1, WM_RBUTTONUP);
    g_capture = nullptr;
    return capture;
  }

  static std::vector<std::string> Texts(const MenuCapture& c) {
    std::vector<std::string> out;
    for (const ShownItem& item : c.items) out.push_back(item.text + (item.grey ? "!" : ""));
    return out;
  }

  TempAppData appData;
  FakeVaultService fake;
  std::unique_ptr<ScopedEnv> apiBase;
  std::unique_ptr<GuiApp> app;
};

TEST_F(GuiAppTest, LoggedOutMenu) {
  Start(false);
  EXPECT_TRUE(IsWindowVisible(Access::Main(*app)));
  EXPECT_FALSE(State().snapshot.loggedIn);
  const MenuCapture menu = OpenMenu("logged-out");
  EXPECT_TRUE(menu.shot);
  EXPECT_EQ(Texts(menu), (std::vector<std::string>{
                             "打开主窗口", "-", "未登录!", "-", "登录…", "-", "新建保险库…!",
                             "设置…", "迁移旧格式文件…!", "检查更新…", "-", "退出"}));
}

TEST_F(GuiAppTest, MenuWithRows) {
  LogIn({FakeVault::Custody("v1", "工作&生活", "x"),
         FakeVault::ZeroKnowledge("v2", "私人", "x", "{}")});
  Start(true);
  EXPECT_FALSE(IsWindowVisible(Access::Main(*app))) << "--minimized keeps it hidden";
  ASSERT_TRUE(State().snapshot.loggedIn);
  ASSERT_EQ(State().snapshot.vaults.size(), 2u);
  const MenuCapture menu = OpenMenu("with-rows");
  EXPECT_TRUE(menu.shot);
  EXPECT_EQ(Texts(menu), (std::vector<std::string>{
                             "打开主窗口", "-", "未挂载!", "-", "小明!", "注销", "-",
                             "新建保险库…", "设置…", "迁移旧格式文件…", "检查更新…",
                             "挂载：工作&&生活（托管）", "挂载：私人（零知识）", "刷新列表", "-",
                             "退出"}));
  ASSERT_GE(menu.items.size(), 13u);
  EXPECT_EQ(menu.items[11].id, 40100u);
  EXPECT_EQ(menu.items[12].id, 40101u);
}

TEST_F(GuiAppTest, MountedMenu) {
  LogIn({FakeVault::Custody("v1", "工作", "x")});
  Start(true);
  UiStateSnapshot& s = State().snapshot;
  s.mounted = true;
  s.mountPoint = u"X:";
  s.mountedVaultName = u"工作";
  s.mountedVaultId = "v1";
  app->ApplyState();
  const MenuCapture menu = OpenMenu("mounted");
  EXPECT_TRUE(menu.shot);
  EXPECT_EQ(Texts(menu), (std::vector<std::string>{
                             "打开主窗口", "-", "X: 已挂载（工作）!", "-", "小明!", "注销!", "-",
                             "新建保险库…", "设置…", "迁移旧格式文件…!", "检查更新…",
                             "卸载 X:", "-", "退出"}));
}

TEST_F(GuiAppTest, MenuIdentifiersReachTheirCommands) {
  LogIn({});
  Start(true);
  fake.ClearRequests();
  PostMessageW(Access::Tray(*app), WM_COMMAND, 40060, 0);  // 刷新列表
  ASSERT_TRUE(WaitUntil([&] { return !fake.Requests(FakeRoute::ListVaults).empty(); }));
  ASSERT_TRUE(WaitUntil([&] { return State().snapshot.busyText.empty(); }));

  PostMessageW(Access::Tray(*app), WM_COMMAND, 40010, 0);  // 打开主窗口
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(Access::Main(*app)) != FALSE; }));
  app->Command(15, -1);  // the close box hides it again
  EXPECT_FALSE(IsWindowVisible(Access::Main(*app)));
}

TEST_F(GuiAppTest, ForgedResultMessagesAreIgnored) {
  Start(true);
  TaskQueue::TaskResult forged;
  forged.kind = TaskQueue::kKindRefresh;
  forged.ok = true;
  forged.loggedIn = true;
  forged.message = u"伪造";
  for (UINT msg : {kMsgTaskResult, kMsgMountEvent, kMsgUpdateCheck}) {
    PostMessageW(Access::Main(*app), msg, 0, reinterpret_cast<LPARAM>(&forged));
    PostMessageW(Access::Main(*app), msg, 0, 12345);
  }
  PumpFor(300);
  EXPECT_FALSE(State().snapshot.loggedIn);
  EXPECT_TRUE(State().snapshot.statusText.empty());
}

TEST_F(GuiAppTest, SettingsAreSavedOnOkAndNotOpenedWhileBusy) {
  Start(true);
  const std::u16string prefs = appData.Root() + u"\\Tessarine\\appprefs.json";
  DeleteFileW(sys::WidePtr(prefs));
  g_dialogSeen = false;
  const UINT_PTR timer = SetTimer(nullptr, 0, 1500, ConfirmOpenDialog);
  State().snapshot.busyText = u"忙…";
  PostMessageW(Access::Tray(*app), WM_COMMAND, 40012, 0);  // 设置…
  PumpFor(2000);
  EXPECT_FALSE(g_dialogSeen) << "no settings while busy";
  KillTimer(nullptr, timer);

  State().snapshot.busyText.clear();
  SetTimer(nullptr, 0, 1500, ConfirmOpenDialog);
  PostMessageW(Access::Tray(*app), WM_COMMAND, 40012, 0);
  ASSERT_TRUE(WaitUntil([&] { return g_dialogSeen; }));
  EXPECT_TRUE(WaitUntil([&] {
    return GetFileAttributesW(sys::WidePtr(prefs)) != INVALID_FILE_ATTRIBUTES;
  })) << "OK saves the preferences";
}

TEST_F(GuiAppTest, TheWizardIsModalOverTheMainWindowUntilItCloses) {
  LogIn({});
  Start(false);
  app->Command(7, -1);
  ASSERT_NE(Access::Wizard(*app).Hwnd(), nullptr);
  EXPECT_TRUE(State().wizardOpen);
  EXPECT_FALSE(IsWindowEnabled(Access::Main(*app)));
  app->Command(7, -1);  // open already: only brought to the front
  app->Command(9, -1);  // no settings while the wizard is open
  EXPECT_TRUE(State().wizardOpen);
  Access::Wizard(*app).Destroy();
  EXPECT_FALSE(State().wizardOpen);
  EXPECT_TRUE(IsWindowEnabled(Access::Main(*app)));
}

TEST_F(GuiAppTest, AWizardMountWaitsForTheNextRefresh) {
  LogIn({FakeVault::Custody("v1", "工作", "x")});
  Start(true);
  fake.ClearRequests();
  app->WizardMountRequested("v1");
  EXPECT_EQ(State().pendingWizardMountId, "v1");
  EXPECT_EQ(State().snapshot.busyText, u"刷新中…");
  ASSERT_TRUE(WaitUntil([&] { return State().snapshot.busyText.empty(); }));
  EXPECT_TRUE(State().pendingWizardMountId.empty()) << "the refresh consumed it";
  EXPECT_FALSE(fake.Requests(FakeRoute::ListVaults).empty());
}

// The vault settings dialog is modal on this thread: a timer acts on it once it is open.
struct DialogScript {
  std::function<void(HWND)> act;
  bool seen = false;
};
DialogScript* g_script = nullptr;

void CALLBACK ActOnDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dialog = FindTopWindow(u"#32770", u"", GetCurrentProcessId());
  if (dialog == nullptr || g_script == nullptr) return;  // not open yet: the timer fires again
  KillTimer(nullptr, timer);
  g_script->seen = true;
  g_script->act(dialog);
}

// Widget centres of the wizard in DIPs.
constexpr POINT kWizardNext{506, 442};

class GuiAppJobsTest : public GuiAppTest {
 protected:
  // Opens the vault settings of `row` and lets `act` work the dialog; false when it never
  // opened.
  bool RunSettings(int row, std::function<void(HWND)> act) {
    DialogScript script{std::move(act)};
    g_script = &script;
    const UINT_PTR timer = SetTimer(nullptr, 0, 300, ActOnDialog);
    app->Command(10, row);
    KillTimer(nullptr, timer);
    g_script = nullptr;
    return script.seen;
  }
  // RunSettings, then waits for the job.
  void ThroughSettings(int row, std::function<void(HWND)> act) {
    ASSERT_TRUE(RunSettings(row, std::move(act))) << "the dialog did not open";
    // A success's follow-up refresh is posted before the busy text could be seen empty.
    ASSERT_TRUE(WaitUntil([&] { return State().snapshot.busyText.empty(); }));
  }

  // The main window's content painted into a top-level window of its size (child windows'
  // frames do not reach the screen under Wine), saved as `label`.
  std::optional<Screenshot> ContentShot(const std::string& label) {
    HWND content = GetWindow(Access::Main(*app), GW_CHILD);
    while (content != nullptr) {
      auto* ctx = reinterpret_cast<ChromeContext*>(GetWindowLongPtrW(content, GWLP_USERDATA));
      if (ctx != nullptr && ctx->kind == kChromeContent) break;
      content = GetWindow(content, GW_HWNDNEXT);
    }
    if (content == nullptr) return std::nullopt;
    MainWindowState& st = *reinterpret_cast<ChromeContext*>(
                                GetWindowLongPtrW(content, GWLP_USERDATA))->state;
    RECT client{};
    GetClientRect(content, &client);
    const double scale = DipScale(content);
    shotWindow = std::make_unique<ToolkitWindow>(
        u"content", 20, 100, static_cast<int>(client.right / scale + 0.5),
        static_cast<int>(client.bottom / scale + 0.5),
        [&st](ui_d2d* d) { MainPaintContent(st, d); });
    shotWindow->Repaint();
    auto shot = Screenshot::Of(shotWindow->Handle());
    if (shot) shot->SaveArtifact(label);
    return shot;
  }

  std::unique_ptr<ToolkitWindow> shotWindow;
};

TEST_F(GuiAppJobsTest, CreatingThroughTheWizardKeepsTheFolderAndRefreshes) {
  LogIn({});
  Start(false);
  app->Command(7, -1);
  HWND popup = Access::Wizard(*app).Hwnd();
  ASSERT_NE(popup, nullptr);
  auto& wiz = *reinterpret_cast<WizImpl*>(GetWindowLongPtrW(popup, GWLP_USERDATA));
  BringToFront(popup);
  PumpFor(200);
  SetFocus(wiz.content);
  ASSERT_TRUE(ClickAt(popup, kWizardNext.x, kWizardNext.y));
  PumpFor(100);
  ASSERT_TRUE(SendText(u"资料C"));
  PumpFor(150);
  ASSERT_TRUE(SendKey(VK_RETURN));  // to the confirmation page
  PumpFor(100);
  const std::u16string dir = WizardDirectory(wiz.model);
  ASSERT_TRUE(SendKey(VK_RETURN));  // 创  建
  PumpFor(100);
  ASSERT_TRUE(WaitUntil([&] { return wiz.model.created || !wiz.model.errorText.empty(); }));
  ASSERT_TRUE(wiz.model.created) << ToUtf8(wiz.model.errorText);
  const std::vector<FakeVault> vaults = fake.Vaults();
  ASSERT_EQ(vaults.size(), 1u);
  EXPECT_EQ(wiz.model.vaultId, vaults[0].vaultId);
  EXPECT_EQ(wiz.model.dirNotKept, u"") << "the success view has nothing to warn of";
  VaultDirPrefs saved;
  saved.Load();
  EXPECT_EQ(saved.Get(vaults[0].vaultId), dir);
  ASSERT_TRUE(WaitUntil([&] { return State().snapshot.vaults.size() == 1; }))
      << "the list is refreshed";
}

TEST_F(GuiAppJobsTest, AFolderThatCouldNotBeRememberedIsToldInTheWizard) {
  // A vaultdirs.json that cannot be read is never written over: no folder can be remembered.
  ASSERT_TRUE(CreateDirectoryW(sys::WidePtr(AppDataFilePath(u"vaultdirs.json")), nullptr));
  LogIn({});
  Start(true);
  app->Command(7, -1);
  HWND popup = Access::Wizard(*app).Hwnd();
  ASSERT_NE(popup, nullptr);
  auto& wiz = *reinterpret_cast<WizImpl*>(GetWindowLongPtrW(popup, GWLP_USERDATA));
  wiz.model.page = kWizPageConfirm;
  wiz.model.busy = true;  // as the wizard is while its create job runs
  State().createAwaited = true;
  TaskQueue::TaskResult created;
  created.kind = TaskQueue::kKindCreated;
  created.ok = true;
  created.newVaultId = "v-new";
  created.localDir = appData.Root() + u"\\chosen";
  created.message = u"已创建保险库「资料C」";
  Access::Deliver(*app, created);
  EXPECT_TRUE(wiz.model.created);
  EXPECT_NE(wiz.model.dirNotKept.find(u"vaultdirs.json"), std::u16string::npos)
      << "the success view says why: " << ToUtf8(wiz.model.dirNotKept);
}

TEST_F(GuiAppJobsTest, ACreateRequestWhileBusyIsAnsweredAtOnce) {
  LogIn({});
  Start(true);
  app->Command(7, -1);
  HWND popup = Access::Wizard(*app).Hwnd();
  ASSERT_NE(popup, nullptr);
  auto& wiz = *reinterpret_cast<WizImpl*>(GetWindowLongPtrW(popup, GWLP_USERDATA));
  State().snapshot.busyText = u"刷新中…";
  WizardInput input;
  input.name = u"资料C";
  wiz.model.busy = true;  // as the wizard is after its request
  app->WizardCreateRequested(input);
  EXPECT_FALSE(wiz.model.busy);
  EXPECT_EQ(wiz.model.errorText, u"创建失败：操作进行中（刷新中…），请稍候…");
  EXPECT_TRUE(fake.Requests(FakeRoute::CreateVault).empty());
}

TEST_F(GuiAppJobsTest, RenameThroughTheSettingsDialog) {
  LogIn({FakeVault::Custody("v1", "工作", "x")});
  Start(true);
  ThroughSettings(0, [](HWND dialog) {
    SetDlgItemTextW(dialog, 130, L"新名");
    ClickButton(GetDlgItem(dialog, 131));
  });
  EXPECT_EQ(fake.Vault("v1")->vaultName, "新名");
  ASSERT_EQ(State().snapshot.vaults.size(), 1u);
  EXPECT_EQ(State().snapshot.vaults[0].name, u"新名") << "the list is refreshed";
}

TEST_F(GuiAppJobsTest, DeleteForgetsTheFolderAndTheCacheButKeepsTheBackingFolder) {
  LogIn({FakeVault::Custody("v1", "工作", "x"), FakeVault::Custody("v2", "其他", "x")});
  const std::u16string backing = appData.Root() + u"\\backing-v1";
  ASSERT_TRUE(CreateDirectoryW(sys::WidePtr(backing), nullptr));
  {
    VaultDirPrefs dirs;
    dirs.Set("v1", backing);
    dirs.Set("v2", backing + u"2");
    dirs.Save();
  }
  CacheCustody("v1", MakeKey(1));
  const std::u16string cache = VaultCachePath("v1");
  ASSERT_NE(GetFileAttributesW(sys::WidePtr(cache)), INVALID_FILE_ATTRIBUTES);
  Start(true);
  ThroughSettings(0, [](HWND dialog) {
    ClickButton(GetDlgItem(dialog, 140));  // arm
    SetDlgItemTextW(dialog, 141, L"工作");
    ClickButton(GetDlgItem(dialog, 142));
  });
  EXPECT_FALSE(fake.Vault("v1").has_value());
  VaultDirPrefs saved;
  saved.Load();
  EXPECT_TRUE(saved.Get("v1").empty()) << "the directory entry is removed";
  EXPECT_EQ(saved.Get("v2"), backing + u"2");
  EXPECT_EQ(GetFileAttributesW(sys::WidePtr(cache)), INVALID_FILE_ATTRIBUTES)
      << "the offline cache is removed";
  EXPECT_NE(GetFileAttributesW(sys::WidePtr(backing)), INVALID_FILE_ATTRIBUTES)
      << "the backing folder is kept";
  EXPECT_EQ(State().snapshot.vaults.size(), 1u) << "the list is refreshed";
}

TEST_F(GuiAppJobsTest, ChoiceIsJudgedAgainAfterTheDialog) {
  LogIn({FakeVault::Custody("v1", "工作", "x")});
  Start(true);
  ASSERT_TRUE(RunSettings(0, [this](HWND dialog) {
    State().snapshot.busyText = u"挂载中…";  // the tray menu started a mount meanwhile
    SetDlgItemTextW(dialog, 130, L"新名");
    ClickButton(GetDlgItem(dialog, 131));
  }));
  EXPECT_EQ(State().snapshot.statusText, u"操作进行中（挂载中…），请稍候…");
  PumpFor(300);
  EXPECT_TRUE(fake.Requests(FakeRoute::RenameVault).empty());
  EXPECT_EQ(fake.Vault("v1")->vaultName, "工作");
}

TEST_F(GuiAppJobsTest, RefusedMountShowsItsReason) {
  LogIn({FakeVault::Custody("v1", "工作", "x")});
  fake.SetFault(FakeRoute::Mount,
                FakeFault::Answer(403, R"({"code":403,"message":"无权挂载","data":null})"));
  Start(true);
  app->Command(4, 0);
  EXPECT_EQ(State().snapshot.busyText, u"挂载中…");
  ASSERT_TRUE(WaitUntil([&] { return State().snapshot.busyText.empty(); }));
  const std::u16string status = State().snapshot.statusText;
  EXPECT_EQ(status.rfind(u"挂载失败：", 0), 0u) << ToUtf8(status);
  EXPECT_NE(status.find(u"无权挂载"), std::u16string::npos) << ToUtf8(status);
  EXPECT_FALSE(State().snapshot.mounted);
  EXPECT_EQ(Access::Mounts(*app)->pending, nullptr);
  const auto shot = ContentShot("mount-failed");
  ASSERT_TRUE(shot);
  EXPECT_GT(CountNear(*shot, shotWindow->Handle(), {12, 545, 430, 565}, Rgb(ui_theme.text_dim),
                      24),
            20)
      << "the status line shows the reason";
}

// This build has no drive driver: the prepared session's mount fails on the mount thread, which
// frees it, leaves the controller unmounted and says why.
TEST_F(GuiAppJobsTest, MountWithoutADriverEndsUnmounted) {
  LogIn({FakeVault::Custody("v1", "工作", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")});
  Start(true);
  app->Command(4, 0);
  ASSERT_TRUE(WaitUntil([&] { return State().snapshot.busyText.empty(); }));
  ASSERT_TRUE(WaitUntil([&] { return !Access::Mark(*app).Live(); }));
  PumpFor(200);  // the session's last events
  EXPECT_FALSE(State().snapshot.mounted);
  EXPECT_TRUE(State().snapshot.mountPoint.empty());
  EXPECT_TRUE(State().snapshot.mountedVaultId.empty());
  // The failure says what is missing, on the status line (and in the balloon).
  const std::u16string status = State().snapshot.statusText;
  EXPECT_EQ(status.rfind(u"挂载失败：WinFsp 未安装", 0), 0u) << ToUtf8(status);
  EXPECT_NE(status.find(u"（NTSTATUS=0xc0000135）"), std::u16string::npos) << ToUtf8(status);
  const auto shot = ContentShot("mount-no-driver");
  ASSERT_TRUE(shot);
  EXPECT_GT(CountNear(*shot, shotWindow->Handle(), {12, 545, 430, 565}, Rgb(ui_theme.text_dim),
                      24),
            20)
      << "the status line shows the reason";
  const auto slots = Access::Mounts(*app);
  std::lock_guard<std::mutex> lock(slots->mutex);
  EXPECT_EQ(slots->pending, nullptr);
  EXPECT_EQ(slots->active, nullptr);
}

// A list that cannot be read keeps the rows on screen and says why on the status line.
TEST_F(GuiAppJobsTest, AFailedRefreshKeepsTheListAndSaysWhy) {
  LogIn({FakeVault::Custody("v1", "工作", "x"), FakeVault::Custody("v2", "家庭", "x")});
  Start(true);
  ASSERT_EQ(State().snapshot.vaults.size(), 2u);
  fake.SetFault(FakeRoute::ListVaults, FakeFault::Answer(500, "{}"));
  app->Command(3, -1);
  ASSERT_TRUE(WaitUntil([&] { return State().snapshot.busyText.empty(); }));
  ASSERT_EQ(State().snapshot.vaults.size(), 2u) << "the last list stays";
  EXPECT_EQ(State().snapshot.vaults[1].name, u"家庭");
  const std::u16string status = State().snapshot.statusText;
  EXPECT_EQ(status.rfind(u"查询保险库失败：", 0), 0u) << ToUtf8(status);
  const auto shot = ContentShot("refresh-failed");
  ASSERT_TRUE(shot);
  EXPECT_GT(CountNear(*shot, shotWindow->Handle(), {24, 122, 200, 142}, Rgb(ui_theme.text), 24),
            10)
      << "row 0's name";
  EXPECT_GT(CountNear(*shot, shotWindow->Handle(), {12, 545, 430, 565}, Rgb(ui_theme.text_dim),
                      24),
            40)
      << "the failure on the status line";
}

// An installation whose hand-over cannot be staged (no console program beside this one) leaves
// the mount alone and tells the failure on the status line, where neither the mount line nor
// the mount's later events replace it.
TEST_F(GuiAppJobsTest, AFailedInstallationStaysOnTheStatusLine) {
  const std::u16string cli = sys::JoinPath(sys::ParentPath(sys::OwnExecutablePath()),
                                           u"tessarine-cli.exe");
  if (GetFileAttributesW(sys::WidePtr(cli)) != INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "a console program beside the tests would be started";
  }
  LogIn({FakeVault::Custody("v1", "工作", "x")});
  Start(true);
  // A vault shown as mounted (this build has no drive driver): the mount line is short.
  UiStateSnapshot& s = State().snapshot;
  s.mounted = true;
  s.mountPoint = u"Z:";
  s.mountedVaultId = "v1";
  s.mountedVaultName = u"工作";
  TempDir staging;
  UpdateInfo info;
  info.version = "9.9.9";
  info.sha256 = std::string(64, 'a');
  DialogScript script{[](HWND question) { PostMessageW(question, WM_COMMAND, IDYES, 0); }};
  g_script = &script;
  const UINT_PTR timer = SetTimer(nullptr, 0, 300, ActOnDialog);
  const bool started = app->StartUpdateInstall(info, staging.Child(u"Tessarine-9.9.9-win64.zip"));
  KillTimer(nullptr, timer);
  g_script = nullptr;
  EXPECT_TRUE(script.seen) << "the question was asked";
  EXPECT_FALSE(started);
  const std::u16string failure = u"暂存升级器失败（tessarine-cli.exe 缺失？）";
  EXPECT_EQ(State().snapshot.statusText, failure);
  EXPECT_TRUE(State().snapshot.mounted) << "the mount was left alone";
  const auto shot = ContentShot("install-failed-mounted");
  ASSERT_TRUE(shot);
  // "已挂载：工作 → Z:" ends before 130 DIPs; the failure runs on well past them.
  EXPECT_GT(CountNear(*shot, shotWindow->Handle(), {150, 545, 430, 565}, Rgb(ui_theme.text_dim),
                      24),
            40)
      << "the failure on the status line, not the mount line";
}

// Quitting while the service has not answered the mount request (it answers later, and opens
// the session only then): the session the request asked for is released by its identifier (the
// client's own) while the request is out, and the quit waits for the answer, whose session the
// job then frees. Once the quit has returned, the service holds no session.
TEST_F(GuiAppJobsTest, QuitWhileTheMountRequestIsOutReleasesItsSession) {
  LogIn({FakeVault::Custody("v1", "工作", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")});
  fake.SetFault(FakeRoute::Mount, FakeFault::Delay(2500));
  Start(true);
  app->Command(4, 0);
  ASSERT_TRUE(WaitUntil([&] { return fake.Requests(FakeRoute::Mount).size() == 1; }))
      << "the mount request never came";
  app->Quit();
  EXPECT_EQ(fake.SessionsOpened(), 1) << "the quit waited for the answer";
  EXPECT_TRUE(fake.Sessions().empty()) << "and the session it opened is released";
  const auto releases = fake.Requests(FakeRoute::Unmount);
  ASSERT_GE(releases.size(), 1u);
  const auto session = [](const RecordedRequest& r) {
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    return body.is_object() ? body.value("sessionId", std::string()) : std::string();
  };
  const std::string asked = session(fake.Requests(FakeRoute::Mount).front());
  EXPECT_FALSE(asked.empty());
  for (const RecordedRequest& r : releases) EXPECT_EQ(session(r), asked);
  app.reset();
}

// Quitting while a zero-knowledge vault's password prompt is open (the service has already
// opened a session for the mount) closes the prompt and releases that session before the
// program goes.
TEST_F(GuiAppJobsTest, QuitClosesThePasswordPromptAndReleasesTheSession) {
  LogIn({FakeVault::ZeroKnowledge("z1", "私人", "blob", KdfParamsToJson(NewKdfParams()))});
  ScopedEnv noPassword(kZkPasswordVariable, std::nullopt);
  Start(true);
  app->Command(4, 0);
  const HWND prompt = WaitForWindow(u"#32770", kZkPromptTitle, GetCurrentProcessId());
  ASSERT_NE(prompt, nullptr) << "the password prompt never opened";
  ASSERT_EQ(fake.Requests(FakeRoute::Mount).size(), 1u);
  app->Quit();
  EXPECT_FALSE(IsWindow(prompt)) << "the prompt is closed";
  EXPECT_TRUE(fake.Sessions().empty()) << "the service's session is released";
  EXPECT_FALSE(fake.Requests(FakeRoute::Unmount).empty());
  app.reset();
}

TaskQueue::TaskResult Prepared() {
  TaskQueue::TaskResult r;
  r.kind = TaskQueue::kKindMountPrepared;
  r.ok = true;
  r.vaultId = "v1";
  r.vaultName = u"工作";
  return r;
}

TEST_F(GuiAppTest, APreparedSessionRunsOnTheMountThreadWhichFreesIt) {
  Start(true);
  const auto slots = Access::Mounts(*app);
  slots->pending = std::make_unique<MountSession>();  // not prepared: its run ends at once
  Access::Deliver(*app, Prepared());
  EXPECT_EQ(State().snapshot.mountedVaultId, "v1");
  EXPECT_EQ(State().snapshot.mountedVaultName, u"工作");
  ASSERT_TRUE(WaitUntil([&] { return !Access::Mark(*app).Live(); }));
  std::lock_guard<std::mutex> lock(slots->mutex);
  EXPECT_EQ(slots->pending, nullptr);
  EXPECT_EQ(slots->active, nullptr);
}

TEST_F(GuiAppTest, ASecondMountIsRefusedWhileTheMountThreadRuns) {
  Start(true);
  const auto slots = Access::Mounts(*app);
  slots->pending = std::make_unique<MountSession>();
  Access::Mark(*app).Started();  // a session still running
  Access::Deliver(*app, Prepared());
  Access::Mark(*app).Ended();
  EXPECT_EQ(State().snapshot.statusText, kMountStillRunning);
  EXPECT_TRUE(State().snapshot.mountedVaultId.empty());
  EXPECT_EQ(slots->pending, nullptr) << "the prepared session is dropped";
  EXPECT_EQ(slots->active, nullptr);
}

// At quit a prepared session that was never promoted goes, and the slots are closed: a job
// still preparing one then frees it itself.
TEST_F(GuiAppTest, QuitFreesAPreparedSessionAndClosesTheSlots) {
  Start(true);
  std::shared_ptr<MountSlots> heldByJob = Access::Mounts(*app);
  heldByJob->pending = std::make_unique<MountSession>();
  app->Quit();
  PumpFor(50);
  app.reset();
  EXPECT_EQ(heldByJob->pending, nullptr);
  EXPECT_TRUE(heldByJob->closed);
  EXPECT_EQ(heldByJob.use_count(), 1);
}

// A worker thread that cannot start ends the program's start with a message.
TEST_F(GuiAppTest, AWorkerThatCannotStartEndsTheStartWithAMessage) {
  g_dialogSeen = false;
  ScopedFileFaults faults;  // resets every fault set of the process
  ThreadStartFaultHooks().start.Arm(1);
  const UINT_PTR timer = SetTimer(nullptr, 0, 500, ConfirmOpenDialog);
  app = std::make_unique<GuiApp>();
  EXPECT_FALSE(app->Create(GetModuleHandleW(nullptr), true));
  KillTimer(nullptr, timer);
  EXPECT_TRUE(g_dialogSeen) << "the message box was shown";
  app.reset();
}

TEST_F(GuiAppTest, QuitDestroysTheWindowsAndAsksTheLoopToEnd) {
  Start(false);
  const HWND tray = Access::Tray(*app);
  const HWND main = Access::Main(*app);
  app->Command(16, -1);
  EXPECT_FALSE(IsWindow(tray));
  EXPECT_FALSE(IsWindow(main));
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
  app.reset();
}

}  // namespace
}  // namespace test::gui
}  // namespace tsn
