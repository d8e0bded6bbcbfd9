// The built tray program end to end under Wine, driven from outside as a user would: the
// self-update from the automatic check through the download to the hand-over, after which the
// console program replaces the installation and starts the (new) tray program; and the
// migration of a folder with legacy files from the tray menu.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/CryptoUtil.h"
#include "core/format/VaultFileFormat.h"
#include "gui/dialogs/AppPrefs.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/gui/win32/DialogDriver.h"
#include "tests/support/ChildHelper.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StoredLogin.h"
#include "tests/support/TempAppData.h"
#include "tests/support/TempDir.h"
#include "tests/support/V1VaultWriter.h"
#include "tests/support/ZipWriter.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

constexpr int kTrayMenuMigrate = 40013;
constexpr int kTrayMenuCheckUpdate = 40014;
constexpr int kTrayMenuQuit = 40099;
constexpr int kSlowMs = 60000;  // downloads and hand-overs under Wine

std::u16string SelfPath() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return sys::FromWide(path, n);
}

// A click on a dialog's button as the dialog sees it, from another process.
void PostClick(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// An edit field's text in another process: only WM_GETTEXT asks the field itself.
std::u16string FieldText(HWND dialog, int id) {
  wchar_t text[1024] = {};
  SendMessageW(GetDlgItem(dialog, id), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return sys::FromWide(text, wcslen(text));
}

void KeepShot(HWND window, const char* label) {
  if (const auto shot = Screenshot::Of(window)) shot->SaveArtifact(label);
}

void CopyInto(const std::u16string& from, const std::u16string& folder) {
  std::filesystem::copy_file(FsPath(from), FsPath(sys::JoinPath(folder, sys::LastPathSegment(from))),
                             std::filesystem::copy_options::overwrite_existing);
}

class TrayFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display: run under scripts/wine-env --display";
    ASSERT_TRUE(fake.Start());
    apiBase = std::make_unique<ScopedEnv>("TESSARINE_API_BASE", fake.BaseUrl());
    tempEnv = std::make_unique<ScopedEnv>("TEMP", temp.Native());
  }

  // The tray program, once its (hidden) tray window exists.
  static std::unique_ptr<Program> StartTray(const std::u16string& exe) {
    auto program = Program::Start(exe, {u"--minimized"});
    if (program && !WaitUntil([&] { return TrayWindow(*program) != nullptr; })) return nullptr;
    return program;
  }

  static HWND TrayWindow(const Program& program) {
    return program.WindowOfClass(u"TessarineTrayWnd");
  }

  // The staging folders in the temporary folder.
  std::vector<std::filesystem::path> StagingFolders() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(temp.Path()))) {
      if (entry.path().filename().string().rfind("tsn-update-", 0) == 0) found.push_back(entry.path());
    }
    return found;
  }

  TempAppData appData;
  TempDir temp;
  FakeVaultService fake;
  std::unique_ptr<ScopedEnv> apiBase;
  std::unique_ptr<ScopedEnv> tempEnv;
};

TEST_F(TrayFlows, SelfUpdateHandsOverAndTheNewTrayProgramStarts) {
  // A test installation: the tray program and the console program, and a file to be replaced.
  TempDir install;
  CopyInto(ToUtf16(TSN_GUI_PATH), install.Path());
  CopyInto(ToUtf16(TSN_CLI_PATH), install.Path());
  const std::u16string tray = install.Child(u"tessarine-gui.exe");
  ASSERT_TRUE(WriteFileBytes(install.Child(u"readme.txt"), "old"));

  // The package's "tray program" is this test program, which, started with TSN_TEST_HELPER
  // set, only records how it was started into the marker file.
  const std::string helper = ReadFileText(SelfPath()).value();
  const std::string package =
      BuildZip({ZipItem("tessarine-gui.exe", helper, 0), ZipItem("readme.txt", "new"),
                ZipItem("docs/added.txt", "added")})
          .bytes;
  ASSERT_TRUE(WriteFileBytes(temp.Child(u"digest-source"), package));
  const std::string sha = Sha256FileHex(temp.Child(u"digest-source")).value();
  fake.PutFile("/pkg/Tessarine-5.1.0-win64.zip", package);
  fake.SetLatestRelease({{"version", "5.1.0"},
                         {"buildNo", 50100},
                         {"url", fake.BaseUrl() + "/pkg/Tessarine-5.1.0-win64.zip"},
                         {"sha256", sha},
                         {"fileSize", package.size()},
                         {"notes", "测试升级"}});
  const std::u16string marker = temp.Child(u"relaunched.txt");
  ScopedEnv helperEnv("TSN_TEST_HELPER", "record:" + ToUtf8(marker));
  ScopedEnv password("TESSARINE_ZK_PASSWORD", "not for children");

  const auto program = StartTray(tray);
  ASSERT_TRUE(program);
  // Offered, downloaded and checked; the installation question is answered with `answer`.
  const auto downloadAndAnswer = [&](const char* round, int answer) {
    SCOPED_TRACE(round);
    const HWND prompt = WaitForWindow(kDialogClass, u"检查更新 - 岚匣加密磁盘", program->Id(), 20000);
    ASSERT_NE(prompt, nullptr);
    KeepShot(prompt, "prompt");
    PostClick(prompt, 174);  // "立即升级"

    const HWND download = WaitForWindow(kDialogClass, u"下载升级包 v5.1.0", program->Id());
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return ControlText(download, 182) == u"关闭"; }, kSlowMs));
    EXPECT_EQ(ControlText(download, 181), u"下载完成，SHA-256 校验通过");
    KeepShot(download, "downloaded");
    PostClick(download, 182);

    const HWND question = WaitForWindow(kDialogClass, u"在线升级 - 岚匣加密磁盘", program->Id());
    ASSERT_NE(question, nullptr);
    KeepShot(question, "question");
    ASSERT_EQ(StagingFolders().size(), 1u) << "the package waits in its staging folder";
    PostClick(question, answer);
    ASSERT_TRUE(WaitForWindowGone(question));
  };
  // The automatic check, 3 s after the start, finds the release and asks. Declined, the
  // package is not kept: its staging folder goes at once.
  downloadAndAnswer("declined", IDNO);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(WaitUntil([&] { return StagingFolders().empty(); }))
      << "the declined package's staging folder is left behind";
  const HWND trayWindow = TrayWindow(*program);
  ASSERT_NE(trayWindow, nullptr) << "the tray program runs on";
  // Asked again from the tray menu, and this time installed.
  PostMessageW(trayWindow, WM_COMMAND, kTrayMenuCheckUpdate, 0);
  downloadAndAnswer("installed", IDYES);
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_EQ(program->WaitForExit(kSlowMs), 0u) << "the tray program quits for the hand-over";
  const auto recorded = WaitForFile(marker, std::chrono::milliseconds(kSlowMs));
  ASSERT_TRUE(recorded) << "the new tray program was never started";
  EXPECT_NE(recorded->find("zk=unset"), std::string::npos) << *recorded;
  EXPECT_EQ(recorded->find("arg="), std::string::npos) << "started without arguments";
  EXPECT_NE(recorded->find("tsn-update-"), std::string::npos) << "in the staging folder";

  EXPECT_EQ(ReadFileText(install.Child(u"readme.txt")), "new");
  EXPECT_EQ(ReadFileText(sys::JoinPath(install.Child(u"docs"), u"added.txt")), "added");
  EXPECT_EQ(ReadFileText(tray), helper);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(FsPath(install.Path()))) {
    EXPECT_NE(entry.path().extension(), ".tsnbak") << entry.path();
  }
  // The staging folder keeps the staged console program; the package is gone.
  const std::vector<std::filesystem::path> staging = StagingFolders();
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(staging[0] / "tessarine-cli.exe"));
  EXPECT_FALSE(std::filesystem::exists(staging[0] / "Tessarine-5.1.0-win64.zip"));
  const auto downloads = fake.Requests(FakeRoute::File);
  EXPECT_EQ(downloads.size(), 2u);
}

TEST_F(TrayFlows, MigratesAFolderOfLegacyFilesFromTheTrayMenu) {
  uint8_t key[32];
  for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(0x40 + i);
  ASSERT_TRUE(StoreLogin(fake));
  fake.PutVault(FakeVault::Custody("v1", "工作", Base64Encode(key, sizeof key)));
  TempDir backing;
  ASSERT_TRUE(WriteV1VaultFile(backing.Child(u"a"), key, "甲"));
  ASSERT_TRUE(WriteV1VaultFile(backing.Child(u"b"), key, std::string(3000, 'b')));
  ASSERT_TRUE(WriteFileBytes(backing.Child(u"plain"), "not a vault file"));
  VaultDirPrefs dirs;
  dirs.Load();
  dirs.Set("v1", backing.Path());
  dirs.Save();

  const auto program = StartTray(ToUtf16(TSN_GUI_PATH));
  ASSERT_TRUE(program);
  const HWND trayWindow = TrayWindow(*program);
  ASSERT_NE(trayWindow, nullptr);
  // The menu item works once the first refresh has listed the vault.
  HWND setup = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    PostMessageW(trayWindow, WM_COMMAND, kTrayMenuMigrate, 0);
    setup = WaitForWindow(kDialogClass, u"迁移旧格式文件（v1→v2）", program->Id(), 500);
    return setup != nullptr;
  }, 20000));
  EXPECT_EQ(FieldText(setup, 151), backing.Path()) << "the vault's stored folder";
  PostClick(setup, 154);  // "开始迁移"

  const HWND progress = WaitForWindow(kDialogClass, u"迁移旧格式 - 工作", program->Id());
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return ControlText(progress, 162) == u"关闭"; }, kSlowMs));
  EXPECT_EQ(ControlText(progress, 161), u"迁移完成：2 个文件已升级为 v2（共扫描 3 个文件）");
  KeepShot(progress, "summary");
  PostClick(progress, 162);
  ASSERT_TRUE(WaitForWindowGone(progress));

  for (const char16_t* name : {u"a", u"b"}) {
    const std::string bytes = ReadFileText(backing.Child(name)).value();
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(HeaderVersion(reinterpret_cast<const uint8_t*>(bytes.data())), kVaultVersion)
        << ToUtf8(name);
  }
  EXPECT_EQ(fake.Requests(FakeRoute::Unmount).size(), 1u) << "the service session is released";

  PostMessageW(trayWindow, WM_COMMAND, kTrayMenuQuit, 0);
  EXPECT_EQ(program->WaitForExit(), 0u);
}

}  // namespace
}  // namespace tsn::test::gui
