// The built tessarine-cli, run as a program against the fake vault service with a private
// application-data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliMain.h"
#include "platform/StateFile.h"
#include "platform/WinError.h"
#include "tests/cli/CliServiceFixture.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/HiddenFormats.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestBrowser.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

using test::FakeRoute;

// Keeps the expected padding readable as counts: "  tessarine-cli login" is 21 characters, and 32
// spaces bring it to 53.
std::string Spaces(size_t n) { return std::string(n, ' '); }

// The usage text, byte for byte: descriptions start after 53 characters.
const std::string kUsage =
    "Tessarine 客户端\n"
    "  tessarine-cli login" + Spaces(32) + "扫码登录（浏览器确认）\n"
    "  tessarine-cli logout" + Spaces(31) + "退出登录\n"
    "  tessarine-cli whoami" + Spaces(31) + "当前用户\n"
    "  tessarine-cli vaults" + Spaces(31) + "保险库列表\n"
    "  tessarine-cli mkvault <名称> [--password]" + Spaces(12) + "创建保险库（--password=零知识模式）\n"
    "  tessarine-cli wrap-mode <vaultId> <custody|password> 包裹模式迁移\n"
    "  tessarine-cli mount <后备目录> <X:> [--vault <id>]" + Spaces(5) + "在线挂载（服务端取钥；\n" +
    Spaces(53) + "服务端不可达且离线缓存有效时自动离线挂载）\n"
    "  tessarine-cli mount <后备目录> <X:> --offline" + Spaces(10) + "离线开发模式\n"
    "  tessarine-cli mount <后备目录> <X:> --passthrough" + Spaces(6) + "直通模式（不加密）\n"
    "  tessarine-cli migrate <后备目录> [--vault <id>] [--offline]\n" +
    Spaces(53) + "v1 旧格式文件原地迁移为 v2\n"
    "  tessarine-cli selftest" + Spaces(29) + "加密自测\n"
    "  环境变量 TESSARINE_API_BASE 可指向本机服务端（仅 http://localhost 开发用）\n";

// The quoting hint that each "extra argument" refusal appends after the word it names.
const std::string kQuoteHint = "（路径中有空格时请用引号把整个路径括起来）";

using test::kNoLogin;

// The comparison is byte for byte, so any change to the program's help text must be made here as
// well.
TEST(CliUsage, TextIsExact) { EXPECT_EQ(UsageText(), kUsage); }

// Adds nothing to the fixture: each test gets its own fake service and its own application-data
// folder.
class CliProgram : public test::CliServiceTest {};

// Each malformed command line must exit with 1 and print exactly the expected text across both
// streams.
TEST_F(CliProgram, ArgumentTable) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const std::vector<Case> cases = {
      {{}, kUsage},
      // A word that is no command is named, with control characters shown as escapes.
      {{"LOGIN"}, "未知命令: LOGIN\n" + kUsage},
      {{"login1"}, "未知命令: login1\n" + kUsage},
      {{"mont\x1b[2J", "b", "m"}, "未知命令: mont\\x1B[2J\n" + kUsage},
      // The words missing are named above the usage text.
      {{"mount", "d"}, "缺少参数: <X:>\n" + kUsage},
      {{"mkvault"}, "缺少参数: <名称>\n" + kUsage},
      {{"--apply-update", "a.zip", "dir", "0", "gui.exe"},
       "参数不足：--apply-update <zip> <targetDir> <waitPid> <relaunchExe> <sha256>\n"},
  };
  // All of these runs happen without a stored login, so none can be refused for that reason alone.
  for (const Case& c : cases) {
    const test::ProgramResult r = Run(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exitCode, 1) << what;
    EXPECT_EQ(r.output + r.errors, c.output) << what;
    // Only expected outputs that end with the full usage text are checked to be wholly on stderr;
    // the --apply-update case ends otherwise, so only its combined text is compared.
    if (c.output.size() >= kUsage.size() &&
        c.output.compare(c.output.size() - kUsage.size(), kUsage.size(), kUsage) == 0) {
      EXPECT_EQ(r.errors, c.output) << what << ": a mistake, on stderr";
    }
  }
  // None of these mistakes may reach the service, not even for a login check.
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(CliProgram, HelpIsTheUsageOnStandardOutput) {
  // Both spellings of the switch must print the usage on stdout and exit with 0, since help is no
  // mistake.
  for (const char* help : {"--help", "-h"}) {
    const test::ProgramResult r = Run({help});
    EXPECT_EQ(r.exitCode, 0) << help;
    EXPECT_EQ(r.output, kUsage) << help;
    EXPECT_EQ(r.errors, "") << help;
  }
  // A command's own usage lines, wherever the switch stands among its arguments.
  const struct {
    std::vector<std::string> args;
    std::string usage;
  } commands[] = {
      {{"mount", "--help"},
       "  tessarine-cli mount <后备目录> <X:> [--vault <id>]" + Spaces(5) + "在线挂载（服务端取钥；\n" +
           Spaces(53) + "服务端不可达且离线缓存有效时自动离线挂载）\n"
           "  tessarine-cli mount <后备目录> <X:> --offline" + Spaces(10) + "离线开发模式\n"
           "  tessarine-cli mount <后备目录> <X:> --passthrough" + Spaces(6) + "直通模式（不加密）\n"},
      {{"mkvault", "工作", "-h"},
       "  tessarine-cli mkvault <名称> [--password]" + Spaces(12) + "创建保险库（--password=零知识模式）\n"},
      {{"vaults", "--help"}, "  tessarine-cli vaults" + Spaces(31) + "保险库列表\n"},
  };
  // A command's help prints a "用法:" header followed by only that command's lines, even when the
  // switch follows the name in the mkvault case.
  for (const auto& c : commands) {
    const test::ProgramResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args[0];
    EXPECT_EQ(r.output, "用法:\n" + c.usage) << c.args[0];
    EXPECT_EQ(r.errors, "") << c.args[0];
  }
  // An error goes to the standard error stream, and only there.
  const test::ProgramResult r = Run({"whoami"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, kNoLogin);

  // After "--" it is a word like any other: a vault may be called that.
  StoreLogin();
  // Because "--" ends the options, "--help" becomes the vault name, so the run needs a login and
  // must create the vault.
  const test::ProgramResult named = Run({"mkvault", "--", "--help"});
  EXPECT_EQ(named.exitCode, 0) << named.errors;
  // rfind with a start position of 0 can only match at the front, so it tests that the output
  // begins with the creation message.
  EXPECT_EQ(named.output.rfind("保险库已创建: ", 0), 0u) << named.output;
}

TEST_F(CliProgram, UnknownOptionsAndExtraWordsAreRefusedBeforeAnythingHappens) {
  // A stored login makes sure each refusal comes from the command line itself, and lets the last
  // check show that the refused logout changed nothing.
  StoreLogin();
  test::TempDir dir;
  // These paths are never created; the check after the loop that the temporary folder is still
  // empty depends on that.
  const std::string b = dir.Native() + "/b";
  const std::string m = dir.Native() + "/m";
  const std::string mountUsage =
      "  tessarine-cli mount <后备目录> <X:> [--vault <id>]" + Spaces(5) + "在线挂载（服务端取钥；\n" +
      Spaces(53) + "服务端不可达且离线缓存有效时自动离线挂载）\n"
      "  tessarine-cli mount <后备目录> <X:> --offline" + Spaces(10) + "离线开发模式\n"
      "  tessarine-cli mount <后备目录> <X:> --passthrough" + Spaces(6) + "直通模式（不加密）\n";
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const std::vector<Case> cases = {
      {{"mount", b, m, "--read-only"}, "未知选项: --read-only\n用法:\n" + mountUsage},
      {{"mount", b, m, "--ofline"}, "未知选项: --ofline\n用法:\n" + mountUsage},
      {{"mount", "-o", "ro", b, m}, "未知选项: -o\n用法:\n" + mountUsage},
      {{"mount", b, m, "--vault"}, "选项 --vault 缺少保险库标识\n用法:\n" + mountUsage},
      // A value never begins with "--": that is the next option, after a forgotten value.
      {{"mount", b, m, "--vault", "--offline"}, "选项 --vault 缺少保险库标识\n用法:\n" + mountUsage},
      // Options that each name where the key comes from contradict each other.
      {{"mount", b, m, "--offline", "--passthrough"},
       "选项 --offline 与 --passthrough 互相矛盾，不能同时使用\n用法:\n" + mountUsage},
      {{"mount", "--passthrough", b, m, "--vault", "v-1"},
       "选项 --passthrough 与 --vault 互相矛盾，不能同时使用\n用法:\n" + mountUsage},
      {{"mount", b, m, "--vault", "v-1", "--offline"},
       "选项 --offline 与 --vault 互相矛盾，不能同时使用\n用法:\n" + mountUsage},
      {{"migrate", b, "--offline", "--vault", "v-1"},
       "选项 --offline 与 --vault 互相矛盾，不能同时使用\n用法:\n  tessarine-cli migrate <后备目录> "
       "[--vault <id>] [--offline]\n" + Spaces(53) + "v1 旧格式文件原地迁移为 v2\n"},
      {{"migrate", b, "--passthrough"},
       "未知选项: --passthrough\n用法:\n  tessarine-cli migrate <后备目录> [--vault <id>] [--offline]\n" +
           Spaces(53) + "v1 旧格式文件原地迁移为 v2\n"},
      {{"mkvault", "工作", "--pass"},
       "未知选项: --pass\n用法:\n  tessarine-cli mkvault <名称> [--password]" + Spaces(12) +
           "创建保险库（--password=零知识模式）\n"},
      {{"vaults", "--all"}, "未知选项: --all\n用法:\n  tessarine-cli vaults" + Spaces(31) + "保险库列表\n"},
      {{"logout", "-f"}, "未知选项: -f\n用法:\n  tessarine-cli logout" + Spaces(31) + "退出登录\n"},
      // Options stand anywhere, so a command that lacks its words still shows the whole text,
      // under the words it lacks.
      {{"mount", "--offline", b}, "缺少参数: <X:>\n" + kUsage},
      {{"mount", "--passthrough"}, "缺少参数: <后备目录> <X:>\n" + kUsage},
      {{"wrap-mode", "v-1"}, "缺少参数: <custody|password>\n" + kUsage},
      // An option counts once: a second one is refused, never taken instead of the first.
      {{"mount", b, m, "--vault", "v-1", "--vault", "v-2"}, "选项 --vault 只能给一次\n用法:\n" + mountUsage},
      {{"mount", b, "--offline", m, "--offline"}, "选项 --offline 只能给一次\n用法:\n" + mountUsage},
      {{"mkvault", "--password", "工作", "--password"},
       "选项 --password 只能给一次\n用法:\n  tessarine-cli mkvault <名称> [--password]" + Spaces(12) +
           "创建保险库（--password=零知识模式）\n"},
      // What was typed is named with its escapes shown, not acted on by the terminal.
      {{"mount", b, m, "--\x1b[2Jx"}, "未知选项: --\\x1B[2Jx\n用法:\n" + mountUsage},
      {{"mount", b, "\x1b]0;t\x07", m}, "多余的参数: \\x1B]0;t\\x07" + kQuoteHint + "\n用法:\n" + mountUsage},
      // A path with a space typed without quotes comes as two words: nothing is made of it, and
      // the word named is the first one too many, not the mount point after it.
      {{"mount", dir.Native() + "/Work", "Files", m, "--offline"},
       "多余的参数: Files" + kQuoteHint + "\n用法:\n" + mountUsage},
      {{"migrate", b, "c", "--offline"},
       "多余的参数: c" + kQuoteHint +
           "\n用法:\n  tessarine-cli migrate <后备目录> [--vault <id>] [--offline]\n" +
           Spaces(53) + "v1 旧格式文件原地迁移为 v2\n"},
      {{"mkvault", "工作", "文件"},
       "多余的参数: 文件" + kQuoteHint + "\n用法:\n  tessarine-cli mkvault <名称> [--password]" +
           Spaces(12) + "创建保险库（--password=零知识模式）\n"},
      {{"wrap-mode", "v-1", "custody", "now"},
       "多余的参数: now" + kQuoteHint +
           "\n用法:\n  tessarine-cli wrap-mode <vaultId> <custody|password> 包裹模式迁移\n"},
      {{"login", "me"},
       "多余的参数: me" + kQuoteHint + "\n用法:\n  tessarine-cli login" + Spaces(32) +
           "扫码登录（浏览器确认）\n"},
      {{"selftest", "all"},
       "多余的参数: all" + kQuoteHint + "\n用法:\n  tessarine-cli selftest" + Spaces(29) + "加密自测\n"},
  };
  // Each case must exit with 1, with the exact message on stderr and nothing on stdout.
  for (const Case& c : cases) {
    const test::ProgramResult r = Run(c.args);
    // Failures are labelled with the first and last words, since the command alone does not tell
    // the cases apart.
    EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.errors, c.output) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.output, "") << c.args[0] << " " << c.args.back();
  }
  // No refused command line may have asked the service for anything.
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.Native())) << "nothing was made";
  // "-o" and "Files" would be relative paths in the working folder had they been taken as a
  // backing folder or a mount point.
  EXPECT_FALSE(std::filesystem::exists("-o"));
  EXPECT_FALSE(std::filesystem::exists("Files"));
  // whoami still succeeds, so the refused "logout -f" deleted no token.
  EXPECT_EQ(Run({"whoami"}).exitCode, 0) << "the refused logout kept the login";
}

// A service address the program refuses is an error, and no request goes anywhere: not to the
// address, not to the production service in its place.
TEST_F(CliProgram, RefusedServiceAddressIsAnError) {
  StoreLogin();
  // Each refused value points at the live fake service's own port, so a request that went through
  // would be recorded there.
  const std::string port = std::to_string(service_.Port());
  for (const std::string& value : {"HTTP://localhost:" + port, "https://127.0.0.1:" + port,
                                   std::string("LOCALHOST")}) {
    // This value replaces the fixture's address only within this iteration's scope.
    test::ScopedEnv env("TESSARINE_API_BASE", value);
    for (const char* command : {"whoami", "vaults", "logout"}) {
      const test::ProgramResult r = Run({command});
      EXPECT_EQ(r.exitCode, 1) << value << " " << command;
      EXPECT_EQ(r.output, "") << value << " " << command;
      // The message must begin with the refusal of the variable and must name the refused value,
      // saying that no request was sent.
      EXPECT_EQ(r.errors.rfind("环境变量 TESSARINE_API_BASE 的值不可用（", 0), 0u) << r.errors;
      EXPECT_NE(r.errors.find("未发送任何请求: " + value + "\n"), std::string::npos) << r.errors;
    }
  }
  // Together with the check above, this shows that the program did not fall back to another
  // address.
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_EQ(Run({"whoami"}).exitCode, 0) << "the refused logout kept the login";
}

TEST_F(CliProgram, ServiceOnIpv6Loopback) {
  // A second fake service on the IPv6 loopback; the test is skipped when it cannot be started
  // there.
  test::FakeVaultService v6;
  if (!v6.Start("::1")) GTEST_SKIP() << "no IPv6 loopback here";
  v6.AddToken("tok-6", {{"nickName", "六"}});
  // The login is saved against the IPv6 service's own base URL, and its token is registered with
  // that service.
  AuthClient auth(v6.BaseUrl());
  auth.token = "tok-6";
  auth.profile = {{"nickName", "六"}};
  std::string err;
  ASSERT_TRUE(auth.Save(err)) << err;
  test::ScopedEnv env("TESSARINE_API_BASE", v6.BaseUrl());
  // The base URL must use the bracketed form of an IPv6 host.
  ASSERT_EQ(v6.BaseUrl().rfind("http://[::1]:", 0), 0u);
  const test::ProgramResult r = Run({"whoami"});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  // The profile has no userCode, so the user number is shown as "-".
  EXPECT_EQ(r.output, "昵称: 六\n用户编号: -\n");
  EXPECT_EQ(v6.Requests(FakeRoute::Me).size(), 1u);
}

TEST_F(CliProgram, LoginThroughTheBrowserThenWhoAmI) {
  // The test browser records the pages the program opens; without it the test is skipped.
  test::TestBrowser browser;
  if (!browser.Available()) GTEST_SKIP() << "no stand-in browser on this system";
  test::FakeTicketPlan plan;
  plan.token = "tok-login";
  plan.profile = {{"nickName", "小明"}, {"userCode", "U-42"}};
  // The ticket plan decides what the fake service answers to the login: here a token and a profile
  // with a nick name and user code.
  service_.SetTicketPlan(plan);

  const test::ProgramResult login = Run({"login"});
  ASSERT_EQ(login.exitCode, 0) << login.output;
  // Waits for the one page that login opens, so its address can be compared with the printed
  // prompt.
  const std::vector<std::string> opened = browser.WaitForOpened(1);
  ASSERT_EQ(opened.size(), 1u);
  const std::string page = opened[0];
  EXPECT_EQ(login.output, "请在浏览器中完成登录并确认（页面：" + page + "）\n登录成功：小明\n");
  // The service still holds the new token, so login did not log it out again.
  EXPECT_TRUE(service_.HasToken("tok-login"));

  const test::ProgramResult who = Run({"whoami"});
  EXPECT_EQ(who.exitCode, 0);
  EXPECT_EQ(who.output, "昵称: 小明\n用户编号: U-42\n");
  const auto me = service_.Requests(FakeRoute::Me);
  ASSERT_EQ(me.size(), 1u);
  // whoami must send the token that login stored as a bearer header in its one request.
  EXPECT_EQ(me[0].Header("Authorization").value_or(""), "Bearer tok-login");
}

TEST_F(CliProgram, LoginRefused) {
  test::TestBrowser browser;
  if (!browser.Available()) GTEST_SKIP() << "no stand-in browser on this system";
  test::FakeTicketPlan plan;
  // A ticket that ends as expired must make login fail with the expired message and exit with 1.
  plan.finalStatus = "expired";
  service_.SetTicketPlan(plan);
  const test::ProgramResult r = Run({"login"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("登录失败: ticket 已过期，请重新 login\n"), std::string::npos) << r.errors;
}

TEST_F(CliProgram, WhoAmIReadsOnlyStringFields) {
  // userCode is a number here, so only the string nickName is shown and the user number is "-".
  StoreLogin("tok-1", {{"nickName", "阿强"}, {"userCode", 12345}});
  const test::ProgramResult r = Run({"whoami"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "昵称: 阿强\n用户编号: -\n");
}

TEST_F(CliProgram, WhoAmIRefusedByTheService) {
  StoreLogin("tok-1", {{"nickName", "阿强"}});
  // The service answers with 401 and a body code of 401; whoami must report a failed login check
  // with exit code 1.
  service_.SetFault(FakeRoute::Me, {test::FakeFault::Kind::Answer, 401,
                                    std::string(R"({"code":401,"message":"令牌失效","data":null})")});
  const test::ProgramResult r = Run({"whoami"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.errors.rfind("登录校验失败: ", 0), 0u) << r.errors;
}

TEST_F(CliProgram, CommandsWithoutAStoredLogin) {
  for (const char* command : {"whoami", "vaults"}) {
    const test::ProgramResult r = Run({command});
    EXPECT_EQ(r.exitCode, 1) << command;
    EXPECT_EQ(r.errors, kNoLogin) << command;
  }
  // A token file that cannot be read is the same as none, and the service is not asked.
  ASSERT_TRUE(test::WriteFileBytes(AuthClient::StoragePath(), "not a protected blob"));
  const test::ProgramResult r = Run({"whoami"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.errors, kNoLogin);
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(CliProgram, VaultsEmptyAndTable) {
  StoreLogin("tok-v", {{"nickName", "阿强"}});
  const test::ProgramResult empty = Run({"vaults"});
  EXPECT_EQ(empty.exitCode, 0);
  // An empty list is a success: exit code 0 and a hint to create a vault with mkvault.
  EXPECT_EQ(empty.output, "（没有保险库，先用 mkvault <名称> 创建）\n");

  test::FakeVault first;
  first.vaultId = "v-1";
  first.vaultName = "工作";
  // 44 characters is the base64 length of 32 bytes, ceil(32 / 3) * 4.
  first.keyBlob = std::string(44, 'A');
  service_.PutVault(first);
  // Copies the first vault and overrides its id, name, wrap mode and algorithm version.
  test::FakeVault second = first;
  second.vaultId = "vault-with-a-long-identifier-0001";
  second.vaultName = "photos";
  second.wrapMode = "USER_PASSWORD";
  second.algoVer = 1;
  service_.PutVault(second);

  // A name made to take over the terminal: its title, then its colours.
  test::FakeVault evil = first;
  evil.vaultId = "v-\xc2\x9b" "2";  // a C1 control
  evil.vaultName = "evil\x1b]0;PWNED\x07\x1b[31mRED";
  service_.PutVault(evil);

  const test::ProgramResult table = Run({"vaults"});
  EXPECT_EQ(table.exitCode, 0);
  // Widths count terminal columns: "名称" takes 4 of the 24, "包裹模式" 8 of the 16.
  EXPECT_EQ(table.output,
            "vaultId                " "名称" + Spaces(21) + "包裹模式" + Spaces(9) + "algoVer\n"
            "v-1                    " "工作" + Spaces(21) + "SERVER_CUSTODY   2\n"
            "vault-with-a-long-identifier-0001 photos                   USER_PASSWORD    1\n"
            "v-\\u009B2" + Spaces(14) + "evil\\x1B]0;PWNED\\x07\\x1B[31mRED SERVER_CUSTODY   2\n");
  // No raw escape byte may reach stdout from any field.
  EXPECT_EQ(table.output.find('\x1b'), std::string::npos);
}

// A bidirectional control or an invisible format character from the service is shown as its
// escape wherever it comes (a vault's name in the table, measured as shown; the account's nick
// name; a service refusal), and a new vault name holding one is refused before any request.
TEST_F(CliProgram, HiddenFormatCharactersAreShownEscapedAndRefusedInNewNames) {
  StoreLogin("tok-h", {{"nickName", "阿强"}});
  test::FakeVault vault;
  vault.vaultId = "v-1";
  vault.keyBlob = std::string(44, 'A');
  const std::string header =
      "vaultId                " "名称" + Spaces(21) + "包裹模式" + Spaces(9) + "algoVer\n";
  // Each entry gives a code point and the escape text the program is expected to print for it.
  for (const test::HiddenFormat& c : test::kHiddenFormats) {
    SCOPED_TRACE(c.escape);
    const std::string hidden = test::Utf8Of(c.cp);
    const std::string shown = "report" + std::string(c.escape) + "exe.txt";
    vault.vaultName = "report" + hidden + "exe.txt";
    service_.PutVault(vault);
    const test::ProgramResult table = Run({"vaults"});
    EXPECT_EQ(table.exitCode, 0);
    // The name column is 24 wide and the shown name is ASCII, so 24 - shown.size() spaces pad the
    // escaped form; the raw name is not what is measured.
    EXPECT_EQ(table.output, header + "v-1" + Spaces(20) + shown + Spaces(24 - shown.size()) +
                                " SERVER_CUSTODY   2\n");

    // Re-stores the same token with a nick name that holds the character, so whoami shows it as
    // its escape.
    StoreLogin("tok-h", {{"nickName", "阿" + hidden + "强"}});
    const test::ProgramResult who = Run({"whoami"});
    EXPECT_EQ(who.output, "昵称: 阿" + std::string(c.escape) + "强\n用户编号: -\n")
        << "exit " << who.exitCode << ": " << who.errors;

    // The refusal message from the service holds the character; the fault is cleared right after
    // the run so the next iteration lists vaults again.
    service_.SetFault(FakeRoute::ListVaults,
                      {test::FakeFault::Kind::Answer, 403,
                       R"({"code":403,"message":"无权访问 )" + hidden + R"(v-1","data":null})"});
    const test::ProgramResult refused = Run({"vaults"});
    service_.ClearFaults();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("无权访问 " + std::string(c.escape) + "v-1"), std::string::npos)
        << refused.errors;
    // The raw character must not appear anywhere in the error, not only at the place it was found.
    EXPECT_EQ(refused.errors.find(hidden), std::string::npos) << refused.errors;

    // CreateVault requests are counted before the run, so an unchanged count after it shows the
    // name was refused before any request.
    const size_t created = service_.Requests(FakeRoute::CreateVault).size();
    const test::ProgramResult made = Run({"mkvault", "report" + hidden + "exe.txt"});
    EXPECT_EQ(made.exitCode, 1);
    EXPECT_EQ(made.errors, "创建失败: 名称不能包含双向控制符或不可见的格式字符（会让名称显示得与实际不同）: " +
                               shown + "\n");
    EXPECT_EQ(service_.Requests(FakeRoute::CreateVault).size(), created);
  }
  // The joiners and a flag's tag characters build what is shown: they stay, and may name a vault.
  const std::string flag = "\xf0\x9f\x8f\xb4\xf3\xa0\x81\xa7\xf3\xa0\x81\xa2\xf3\xa0\x81\xbf";
  // Exit code 0 means the name passed every check and the service created the vault.
  const test::ProgramResult made = Run({"mkvault", "旗" + flag});
  EXPECT_EQ(made.exitCode, 0) << made.errors;
}

TEST_F(CliProgram, VaultsListFailure) {
  StoreLogin("tok-v", {{"nickName", "阿强"}});
  // The body carries code 500, and the program must report a query failure with exit code 1.
  service_.SetFault(FakeRoute::ListVaults, {test::FakeFault::Kind::Answer, 0,
                                            std::string(R"({"code":500,"message":"坏了","data":null})")});
  const test::ProgramResult r = Run({"vaults"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.errors.rfind("查询失败: ", 0), 0u) << r.errors;
}

TEST_F(CliProgram, LogoutWithAndWithoutAToken) {
  // Logging out with no stored token still succeeds and sends the service nothing.
  const test::ProgramResult none = Run({"logout"});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.output, "已退出登录\n");
  EXPECT_TRUE(service_.Requests(FakeRoute::Logout).empty());

  StoreLogin("tok-out", {{"nickName", "阿强"}});
  const test::ProgramResult r = Run({"logout"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "已退出登录\n");
  // The service no longer holds the token, and the local login is gone too, so whoami gets the
  // no-login message.
  EXPECT_FALSE(service_.HasToken("tok-out"));
  EXPECT_EQ(Run({"whoami"}).errors, kNoLogin);
}

TEST_F(CliProgram, LogoutWarnsWhenTheTokenFileStays) {
  // A folder in place of the token file cannot be deleted as a file.
  ASSERT_EQ(sys::CreateStateFolder(AuthClient::StoragePath()), sys::kErrSuccess);
  const test::ProgramResult r = Run({"logout"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "已退出登录\n");
  // The warning goes to stderr and begins with the file that stayed, followed by a Windows error
  // code.
  EXPECT_EQ(r.errors.rfind("警告: 令牌文件未能删除（winerr=", 0), 0u) << r.errors;
}

TEST_F(CliProgram, SelfTestPasses) {
  // The self test needs neither a login nor the service, and every step must report PASS.
  const test::ProgramResult r = Run({"selftest"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output,
            "[PASS] EncryptFile (v2)\n[PASS] DecryptFile\n[PASS] RA open\n"
            "[PASS] RA cross-chunk write\n[PASS] RA cross-chunk readback\n"
            "[PASS] wrong master key rejected\n[PASS] name roundtrip (utf8)\nselftest OK\n");
}

}  // namespace
}  // namespace tsn
