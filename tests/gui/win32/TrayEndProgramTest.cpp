// The built tray program under Wine ends while a mount is being prepared: by its quit command,
// or by the end of the user's session (logoff or shutdown, after which Windows may end the
// process at any time). The service answers the mount request only after the end began, and
// opens the session only then; or the password prompt of a zero-knowledge vault is open, with
// the session already open. Once the service has answered, it holds no session.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "core/crypto/KekCrypto.h"
#include "gui/app/ZkPassword.h"
#include "platform/Utf.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StoredLogin.h"
#include "tests/support/TempAppData.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn::test::gui {
namespace {

constexpr int kEndMenuMountRow0 = 40100;
constexpr int kEndMenuQuit = 40099;
constexpr int kEndWaitMs = 60000;  // a quit waits for the mount request's answer
constexpr char kEndCustodyKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

enum class EndBy { Quit, SessionEnd };
enum class EndStage { RequestOut, PasswordPrompt };

struct EndCase {
  const char* name;
  EndBy end;
  EndStage stage;
  int answerDelayMs;  // RequestOut: how long the service holds the mount request
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class TrayEnd : public ::testing::TestWithParam<EndCase> {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display: run under scripts/wine-env --display";
    ASSERT_TRUE(fake.Start());
    apiBase = std::make_unique<ScopedEnv>("TESSARINE_API_BASE", fake.BaseUrl());
  }

  static HWND TrayWindow(const Program& program) {
    return program.WindowOfClass(u"TessarineTrayWnd");
  }

  TempAppData appData;
  FakeVaultService fake;
  std::unique_ptr<ScopedEnv> apiBase;
  ScopedEnv noPassword{kZkPasswordVariable, std::nullopt};
};

TEST_P(TrayEnd, LeavesNoSessionAtTheServiceOnceItHasAnswered) {
  const EndCase& c = GetParam();
  ASSERT_TRUE(StoreLogin(fake));
  if (c.stage == EndStage::RequestOut) {
    fake.PutVault(FakeVault::Custody("v1", "工作", kEndCustodyKey));
    fake.SetFault(FakeRoute::Mount, FakeFault::Delay(c.answerDelayMs));
  } else {
    fake.PutVault(FakeVault::ZeroKnowledge("v1", "私人", "blob", KdfParamsToJson(NewKdfParams())));
  }
  auto program = Program::Start(ToUtf16(TSN_GUI_PATH), {u"--minimized"});
  ASSERT_TRUE(program);
  HWND tray = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (tray = TrayWindow(*program)) != nullptr; }));
  // The row's mount works once the first refresh has listed the vault; a mount under way
  // refuses the repeats.
  ASSERT_TRUE(WaitUntil([&] {
    if (!fake.Requests(FakeRoute::Mount).empty()) return true;
    PostMessageW(tray, WM_COMMAND, kEndMenuMountRow0, 0);
    return false;
  }, 20000)) << "the mount request never came";
  if (c.stage == EndStage::PasswordPrompt) {
    ASSERT_NE(WaitForWindow(u"#32770", kZkPromptTitle, program->Id()), nullptr)
        << "the password prompt never opened";
    ASSERT_EQ(fake.Sessions().size(), 1u) << "the service opened the session before the prompt";
  } else {
    ASSERT_EQ(fake.SessionsOpened(), 0) << "the mount request is still out";
  }

  if (c.end == EndBy::Quit) {
    PostMessageW(tray, WM_COMMAND, kEndMenuQuit, 0);
    EXPECT_EQ(program->WaitForExit(kEndWaitMs), 0u);
  } else {
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(tray, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                  kWaitMs, &answer),
              0);
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "a session end is never refused";
    SendMessageTimeoutW(tray, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, kEndWaitMs,
                        &answer);
    program.reset();  // Windows ends the process once it has returned
  }
  // The service answers (and opens the session) when its delay is over, whether or not the
  // program is still there to read it.
  ASSERT_TRUE(WaitUntil([&] { return fake.SessionsOpened() == 1; }, kEndWaitMs));
  EXPECT_TRUE(fake.Sessions().empty()) << "the session the mount opened was released";
  EXPECT_FALSE(fake.Requests(FakeRoute::Unmount).empty());
}

// The quit's answer comes later than the quit used to wait; a session end's within the time
// Windows gives it.
INSTANTIATE_TEST_SUITE_P(
    Ends, TrayEnd,
    ::testing::Values(
        EndCase{"QuitWhileTheRequestIsOut", EndBy::Quit, EndStage::RequestOut, 13000},
        EndCase{"SessionEndWhileTheRequestIsOut", EndBy::SessionEnd, EndStage::RequestOut, 3000},
        EndCase{"QuitAtThePasswordPrompt", EndBy::Quit, EndStage::PasswordPrompt, 0},
        EndCase{"SessionEndAtThePasswordPrompt", EndBy::SessionEnd, EndStage::PasswordPrompt, 0}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tsn::test::gui
