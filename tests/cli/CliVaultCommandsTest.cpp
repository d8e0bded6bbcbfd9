// The vault commands of the built tessarine-cli (mkvault, wrap-mode, mount, migrate) against the
// fake vault service, with a private application-data folder and no terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/CryptoUtil.h"
#include "core/file/FileCrypto.h"
#include "core/crypto/KekCrypto.h"
#include "core/format/VaultFileFormat.h"
#include "core/migrate/VaultMigrator.h"
#include "core/names/NameCrypto.h"
#include "platform/BackingFolderLock.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/cli/CliServiceFixture.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/V1VaultWriter.h"
#include "tests/support/VaultFixtures.h"
#include "tests/support/Wine.h"

namespace tsn {
namespace {

using test::FakeFault;
using test::FakeRoute;
using test::FakeVault;
using testing::HasSubstr;
using testing::StartsWith;

using test::kNoLogin;
// Printed when a mount uses the local development key; the mount option table checks that only
// offline mounts which reach the file system show it.
const std::string kDevKeyWarning = "⚠️ 离线开发模式（本机开发密钥，生产禁用）\n";

// The base64 form of a 32-byte key: 44 characters, the form of a custody vault's keyBlob.
std::string KeyText(const uint8_t (&key)[32]) { return Base64Encode(key, 32); }

class CliVaultCommands : public test::CliServiceTest {
 protected:
  // Counts Unmount requests; the tests read each one as the release of one key session.
  size_t Releases() const { return service_.Requests(FakeRoute::Unmount).size(); }

  test::TempDir runtime_;
  // runtime_ is declared before runtimeEnv_, so it is built first and its path exists when the
  // variable is set to it.
  test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.Native()};
  // nullopt means the variable is absent, so a password or offline switch in the outer environment
  // cannot reach the program.
  test::ScopedEnv password_{"TESSARINE_ZK_PASSWORD", std::nullopt};
  test::ScopedEnv simulate_{"TESSARINE_SIMULATE_OFFLINE", std::nullopt};
};

TEST_F(CliVaultCommands, MkVaultCustody) {
  StoreLogin();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"mkvault", "工作"}, {"mkvault", "照片"}}) {
    const test::ProgramResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::vector<FakeVault> vaults = service_.Vaults();
    ASSERT_FALSE(vaults.empty());
    const FakeVault& made = vaults.back();
    EXPECT_EQ(r.output, "保险库已创建: vaultId=" + made.vaultId + "（SERVER_CUSTODY 托管模式）\n");
    EXPECT_EQ(made.vaultName, args[1]);
    EXPECT_EQ(made.wrapMode, "SERVER_CUSTODY");
    // value_or gives an empty vector for a blob that is no base64, so the size check fails instead
    // of throwing.
    EXPECT_EQ(Base64Decode(made.keyBlob).value_or(std::vector<uint8_t>()).size(), 32u);
  }
}

TEST_F(CliVaultCommands, MkVaultFailures) {
  // Without a login nothing is asked, not even the password.
  const test::ProgramResult noLogin = Run({"mkvault", "工作", "--password"});
  EXPECT_EQ(noLogin.exitCode, 1);
  EXPECT_EQ(noLogin.errors, kNoLogin);

  StoreLogin();
  // No terminal and no input: both entries are read, both empty.
  const test::ProgramResult empty = Run({"mkvault", "工作", "--password"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_THAT(empty.output, HasSubstr("忘记安全密码 = 数据永久丢失！\n"));
  EXPECT_EQ(empty.errors, "创建失败: 安全密码不能为空\n");

  // The HTTP status is 200 but the body's code is 400; the program reports the body's message, and
  // no vault is kept.
  service_.SetFault(FakeRoute::CreateVault,
                    FakeFault::Answer(200, R"({"code":400,"message":"名称已存在","data":null})"));
  const test::ProgramResult refused = Run({"mkvault", "工作"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.errors, "创建失败: 名称已存在\n");
  EXPECT_TRUE(service_.Vaults().empty());
}

// The name is checked as the tray program checks it, before the login or any password.
TEST_F(CliVaultCommands, MkVaultRefusesNamesTheTrayRefuses) {
  StoreLogin();
  const struct {
    std::string name;
    std::string output;
  } cases[] = {
      {"", "创建失败: 名称不能为空: \n"},
      {" \t\xe3\x80\x80", "创建失败: 名称不能只有空白:  \\x09\xe3\x80\x80\n"},  // U+3000 too
      {"evil\x1b]0;PWNED\x07", "创建失败: 名称不能包含控制字符: evil\\x1B]0;PWNED\\x07\n"},
      {"a\xc2\x85" "b", "创建失败: 名称不能包含控制字符: a\\u0085b\n"},
      {std::string(65, 'a'), "创建失败: 名称过长（最多 64 字符）: " + std::string(65, 'a') + "\n"},
      {"a/b", "创建失败: 名称不能包含  \\ / : * ? \" < > |  字符: a/b\n"},
      {"工作.", "创建失败: 名称不能以点号结尾: 工作.\n"},
      {"con", "创建失败: 名称为系统保留字，请换一个: con\n"},
  };
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& c : cases) all.emplace_back(c.name, c.output);
#ifndef _WIN32  // a Windows command line carries text, never bytes that are no UTF-8
  // The byte that is no UTF-8 is shown as a replacement character in the message.
  all.emplace_back("bad\xff", "创建失败: 名称不是有效的文本（含无法识别的字符）: bad\xef\xbf\xbd\n");
#endif
  for (const auto& [name, output] : all) {
    // "--password" stands before "--", so empty stdout shows the name was refused before the
    // zero-knowledge warning or any prompt.
    const test::ProgramResult r = Run({"mkvault", "--password", "--", name});
    EXPECT_EQ(r.exitCode, 1) << output;
    EXPECT_EQ(r.errors, output);
    EXPECT_EQ(r.output, "") << "no warning, no password asked";
  }
  EXPECT_TRUE(service_.Requests().empty());
  // 64 units is exactly the limit, so this name must be created.
  const test::ProgramResult fits = Run({"mkvault", std::string(64, 'a')});
  EXPECT_EQ(fits.exitCode, 0) << fits.errors;
}

TEST_F(CliVaultCommands, MkVaultPasswordSwitchStandsAnywhereAndOptionsAreNoNames) {
  StoreLogin();
  // Before the name: still zero-knowledge (no terminal, so both entries are empty).
  const test::ProgramResult before = Run({"mkvault", "--password", "秘密"});
  EXPECT_EQ(before.exitCode, 1);
  EXPECT_THAT(before.output, StartsWith("⚠️ 零知识模式"));
  EXPECT_EQ(before.errors, "创建失败: 安全密码不能为空\n");

  // A misspelled switch is refused as an unknown option and is never taken as the name.
  const test::ProgramResult option = Run({"mkvault", "--pasword", "秘密"});
  EXPECT_EQ(option.exitCode, 1);
  EXPECT_THAT(option.errors, StartsWith("未知选项: --pasword\n用法:\n  tessarine-cli mkvault "));
  // After "--" a name may start with "-".
  const test::ProgramResult dashed = Run({"mkvault", "--", "-草稿"});
  EXPECT_EQ(dashed.exitCode, 0) << dashed.output;
  ASSERT_EQ(service_.Vaults().size(), 1u);
  EXPECT_EQ(service_.Vaults()[0].vaultName, "-草稿");
  // Clearing the requests makes the CreateVault check below see only the run that has no name.
  service_.ClearRequests();
  const test::ProgramResult noName = Run({"mkvault", "--password"});
  EXPECT_EQ(noName.exitCode, 1);
  // A missing name prints the full usage text, not just the mkvault line.
  EXPECT_THAT(noName.errors, StartsWith("缺少参数: <名称>\nTessarine 客户端\n"));
  EXPECT_TRUE(service_.Requests(FakeRoute::CreateVault).empty());
}

TEST_F(CliVaultCommands, WrapModeToCustodyWithThePasswordFromTheEnvironment) {
  StoreLogin();
  PutZeroKnowledgeVault("v-zk", "旧密码");
  test::ScopedEnv password("TESSARINE_ZK_PASSWORD", "旧密码");
  const test::ProgramResult r = Run({"wrap-mode", "v-zk", "custody"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "已迁移为 SERVER_CUSTODY（服务端托管） 模式\n");
  const FakeVault vault = *service_.Vault("v-zk");
  EXPECT_EQ(vault.wrapMode, "SERVER_CUSTODY");
  // The custody keyBlob is the base64 of the key the password unwrapped, so the migration kept the
  // master key.
  EXPECT_EQ(vault.keyBlob, KeyText(test::kMasterKey)) << "the same master key, now in custody";
  EXPECT_TRUE(vault.kdfParams.empty());
  // One release, and no session is left afterwards on the service.
  EXPECT_EQ(Releases(), 1u);
  EXPECT_TRUE(service_.Sessions().empty());
}

TEST_F(CliVaultCommands, WrapModeFailuresReleaseTheSessionOnce) {
  StoreLogin();
  service_.PutVault(FakeVault::Custody("v-c", "托管", KeyText(test::kMasterKey)));
  PutZeroKnowledgeVault("v-zk", "对的密码");
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> password;
    std::string output;
  };
  // The custody vault needs no password, so its case fails on the mode comparison alone.
  const std::vector<Case> cases = {
      {{"wrap-mode", "v-c", "custody"}, std::nullopt, "迁移失败: 目标模式与当前一致，无需迁移\n"},
      {{"wrap-mode", "v-zk", "password"}, "对的密码", "迁移失败: 目标模式与当前一致，无需迁移\n"},
      // The password comes before the comparison: a wrong one fails first.
      {{"wrap-mode", "v-zk", "password"}, "错的密码", "迁移失败: 安全密码错误或密钥数据损坏\n"},
      {{"wrap-mode", "v-zk", "custody"}, "错的密码", "迁移失败: 安全密码错误或密钥数据损坏\n"},
      // No terminal and no variable: an empty password.
      {{"wrap-mode", "v-zk", "custody"}, std::nullopt, "安全密码: \n迁移失败: 安全密码不能为空\n"},
  };
  for (const Case& c : cases) {
    service_.ClearRequests();
    // Sets or removes the variable for this case only, as the case's password asks.
    const test::ScopedEnv password("TESSARINE_ZK_PASSWORD", c.password);
    const test::ProgramResult r = Run(c.args);
    const std::string what = c.args[1] + " " + c.args[2] + " " + c.password.value_or("-");
    EXPECT_EQ(r.exitCode, 1) << what;
    EXPECT_EQ(r.output + r.errors, c.output) << what;
    EXPECT_THAT(r.errors, StartsWith("迁移失败: ")) << what;
    // Every failure after the key session was opened releases it exactly once, and never asks for
    // the change itself.
    EXPECT_EQ(Releases(), 1u) << what;
    EXPECT_TRUE(service_.Requests(FakeRoute::ChangeWrapMode).empty()) << what;
  }
  EXPECT_TRUE(service_.Sessions().empty());
  // The zero-knowledge vault is still in password mode after all the failures.
  EXPECT_EQ(service_.Vault("v-zk")->wrapMode, "USER_PASSWORD");

  // Refused by the service after the key was read: released too.
  service_.ClearRequests();
  // The refusal comes in the body of a 200 answer, after the key was unwrapped; the session must
  // still be released once.
  service_.SetFault(FakeRoute::ChangeWrapMode,
                    FakeFault::Answer(200, R"({"code":403,"message":"无权修改","data":null})"));
  const test::ScopedEnv password("TESSARINE_ZK_PASSWORD", "对的密码");
  const test::ProgramResult refused = Run({"wrap-mode", "v-zk", "custody"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.errors, "迁移失败: 无权修改\n");
  EXPECT_EQ(Releases(), 1u);
}

TEST_F(CliVaultCommands, WrapModeRefusedBeforeAnySession) {
  // A target in capitals: its usage line, before the login is looked at.
  const test::ProgramResult usage = Run({"wrap-mode", "v-c", "CUSTODY"});
  EXPECT_EQ(usage.exitCode, 1);
  EXPECT_EQ(usage.errors, "用法: tessarine-cli wrap-mode <vaultId> <custody|password>\n");
  EXPECT_EQ(Run({"wrap-mode", "v-c", "custody"}).errors, kNoLogin);

  StoreLogin();
  // No such vault means no session was opened, so there is nothing to release and no change
  // request.
  const test::ProgramResult missing = Run({"wrap-mode", "v-none", "custody"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.errors, StartsWith("读取当前模式失败: "));
  EXPECT_EQ(Releases(), 0u);
  EXPECT_TRUE(service_.Requests(FakeRoute::ChangeWrapMode).empty());
}

// The mount options, in any order, seen through what the program does. The backing folder is
// held as a migration holds it, so each mount that gets as far as the file system fails there
// at once.
TEST_F(CliVaultCommands, MountOptionTable) {
  StoreLogin();
  service_.PutVault(FakeVault::Custody("v-a", "甲", KeyText(test::kMasterKey)));
  service_.PutVault(FakeVault::Custody("v-b", "乙", KeyText(test::kOtherMasterKey)));
  test::TempDir dir;
  const std::string backing = dir.Native() + "/backing";
  const std::string point = dir.Native() + "/m";
  ASSERT_TRUE(test::MakeFolder(ToUtf16(backing)));
  ASSERT_TRUE(test::MakeFolder(ToUtf16(point)));
  // The lock stays held for the whole test, so every mount that reaches the file system fails with
  // the in-use message.
  auto lock = sys::BackingFolderLock::TryAcquire(ToUtf16(backing));
  ASSERT_TRUE(lock.has_value());
  // Told once the mount gets as far as the file system.
  const std::string held = "后备目录正被另一个挂载或迁移使用（同一后备目录同时只能挂载或迁移一次）: " + backing + "\n";

  struct Case {
    std::vector<std::string> options;
    std::string expect;      // a piece of the output
    std::string vaultMounted;  // the vault the service mounted; empty: no service request
  };
  const std::vector<Case> cases = {
      {{"--offline"}, held, ""},
      {{"--passthrough"}, held, ""},
      {{"--vault", "v-a"}, held, "v-a"},
      // Never the last one silently: an option counts once.
      {{"--vault", "v-a", "--vault", "v-b"}, "选项 --vault 只能给一次\n", ""},
      {{"--offline", "--offline"}, "选项 --offline 只能给一次\n", ""},
  };
  for (const Case& c : cases) {
    // Clearing the requests lets each case's Mount and Unmount counts be read on their own.
    service_.ClearRequests();
    std::vector<std::string> args = {"mount", backing, point};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::ProgramResult r = Run(args);
    std::string what;
    for (const std::string& o : c.options) what += o + " ";
    EXPECT_EQ(r.exitCode, 1) << what;
    EXPECT_THAT(r.output + r.errors, HasSubstr(c.expect)) << what;
    const auto mounts = service_.Requests(FakeRoute::Mount);
    if (c.vaultMounted.empty()) {
      EXPECT_TRUE(mounts.empty()) << what;
    } else {
      ASSERT_EQ(mounts.size(), 1u) << what;
      EXPECT_THAT(mounts[0].path, HasSubstr("/vaults/" + c.vaultMounted + "/mount")) << what;
      // The vault exists, so a session was opened; the release must then be both printed and sent
      // once.
      const bool opened = service_.Vault(c.vaultMounted).has_value();
      EXPECT_EQ(r.output.find("会话释放已通知") != std::string::npos, opened) << what;
      EXPECT_EQ(Releases(), opened ? 1u : 0u) << what;
    }
    // Nothing was mounted, so nothing is said to be unmounted.
    EXPECT_EQ(r.output.find("已卸载"), std::string::npos) << what;
    // The development key is named only where it is used.
    const bool devKey = c.expect == held && c.options[0] == "--offline";
    EXPECT_EQ(r.output.find(kDevKeyWarning) != std::string::npos, devKey) << what << r.output;
    // A failed mount must not remove a backing folder that existed before.
    EXPECT_TRUE(std::filesystem::exists(backing)) << what << ": a folder that was there stays";
  }
}

TEST_F(CliVaultCommands, MountSaysWhatItDoesWithTheBackingFolder) {
  StoreLogin();
  service_.PutVault(FakeVault::Custody("v-a", "甲", KeyText(test::kMasterKey)));
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFileBytes(dir.Child(u"file"), "x"));
  const std::string file = dir.Native() + "/file";

  // A file where the folder should be: said before any key is asked for.
  const test::ProgramResult notFolder = Run({"mount", file, "Q:", "--vault", "v-a"});
  EXPECT_EQ(notFolder.exitCode, 1);
  EXPECT_EQ(notFolder.errors, "后备目录不是文件夹: " + file + "\n");
  EXPECT_TRUE(service_.Requests(FakeRoute::Mount).empty());

  const std::string backing = dir.Native() + "/new/deeper/backing";
  // The nested backing folder does not exist, and the mount point is a file.
  const test::ProgramResult made = Run({"mount", backing, file, "--vault", "v-a"});
  EXPECT_EQ(made.exitCode, 1);
  // Neither outcome may leave the parent folders behind.
  EXPECT_FALSE(std::filesystem::exists(dir.Native() + "/new"));
  if (test::RunningUnderWine()) {
    // Windows leaves the mount point to the driver: a missing backing folder becomes a new
    // vault, and goes again with the folders made for it when the mount then fails.
    EXPECT_THAT(made.output, HasSubstr("后备目录不存在，将在此新建一个保险库: " + backing + "\n"));
    return;
  }
  // Elsewhere the mount point (a file) is looked at first: nothing is announced, made or asked.
  EXPECT_EQ(made.output, "");
  EXPECT_EQ(made.errors, "挂载点不是文件夹: " + file + "\n");
  EXPECT_TRUE(service_.Requests(FakeRoute::Mount).empty());
}

TEST_F(CliVaultCommands, KeyThatOpensNoNameOfTheFolderIsRefused) {
  StoreLogin();
  service_.PutVault(FakeVault::Custody("v-a", "甲", KeyText(test::kMasterKey)));
  test::TempDir dir;
  const std::string point = dir.Native() + "/m";
  ASSERT_TRUE(test::MakeFolder(ToUtf16(point)));
  const std::string backing = dir.Native() + "/backing";
  const std::string notVault = "后备目录里是不属于保险库的普通文件（挂载会把加密文件混入其中），已拒绝；"
                               "新保险库请用空文件夹或尚不存在的路径: " + backing + "\n";
  const std::string refused = "密钥与此后备目录不符（其中的加密文件名无一能用此密钥解开；请检查 "
                              "--vault、配置文件夹或后备目录是否选对）: " + backing + "\n";
  // Encrypts a plain name under the name key derived from the given master key, as a vault would
  // store it on disk.
  const auto nameUnder = [](const uint8_t (&key)[32], const std::string& plain) {
    std::string nameKey = DeriveNameKey(key);
    return EncryptName(plain, nameKey);
  };
  ASSERT_TRUE(std::filesystem::create_directory(backing));
  const auto put = [&](const std::string& name) {
    ASSERT_TRUE(test::WriteFileBytes(ToUtf16(backing + "/" + name), "x"));
  };
  // The files in the folder add up from case to case: each case sees the files of the cases before
  // it.
  put("notes.txt");  // plain names are no vault entries: alone, they make no vault
  // Held as a migration holds it: a mount that gets as far as the file system fails there.
  auto lock = sys::BackingFolderLock::TryAcquire(ToUtf16(backing));
  ASSERT_TRUE(lock.has_value());
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string newName;  // added to the folder before the run
    std::string refusal;  // empty: it mounts
  };
  const Case cases[] = {
      {"only plain names", {"--vault", "v-a"}, "", notVault},
      {"another key's names", {"--vault", "v-a"}, nameUnder(test::kOtherMasterKey, "a.txt"), refused},
      {"a new development key", {"--offline"}, "", refused},
      {"one name of the vault's own key", {"--vault", "v-a"}, nameUnder(test::kMasterKey, "b.txt"),
       ""},
  };
  for (const Case& c : cases) {
    if (!c.newName.empty()) put(c.newName);
    service_.ClearRequests();
    std::vector<std::string> args = {"mount", backing, point};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::ProgramResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << c.what;
    // The in-use message appears exactly in the case that passes the key check.
    EXPECT_EQ(r.errors.find("后备目录正被另一个挂载或迁移使用（同一后备目录同时只能挂载或迁移一次）: ") != std::string::npos, c.refusal.empty())
        << c.what << "\n" << r.output << r.errors;
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.errors, c.refusal) << c.what;
    }
    // The plain-names case is not checked for a release; every other --vault case must release its
    // session once.
    if (c.options[0] == "--vault" && c.refusal != notVault) {
      EXPECT_EQ(Releases(), 1u) << c.what << ": the session is released";
    }
  }
}

TEST_F(CliVaultCommands, MountWithoutVaultOnTwoVaultsPrintsTheTable) {
  StoreLogin();
  service_.PutVault(FakeVault::Custody("v-a", "甲", KeyText(test::kMasterKey)));
  service_.PutVault(FakeVault::Custody("v-b", "乙", KeyText(test::kOtherMasterKey)));
  test::TempDir dir;
  // The mount has no --vault and the account has two vaults.
  const test::ProgramResult r = Run({"mount", dir.Native() + "/b", "Q:"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string spaces(21, ' ');
  // The table goes to stdout so the user can choose an id; "甲" is 2 columns wide, padded with 23
  // spaces to the same width as "名称" with 21.
  EXPECT_EQ(r.output,
            "vaultId                " "名称" + spaces + "包裹模式" + std::string(9, ' ') + "algoVer\n"
            "v-a                    " "甲" + std::string(23, ' ') + "SERVER_CUSTODY   2\n"
            "v-b                    " "乙" + std::string(23, ' ') + "SERVER_CUSTODY   2\n");
  EXPECT_EQ(r.errors, "存在多个保险库，请指定 --vault <id>\n");
  EXPECT_TRUE(service_.Requests(FakeRoute::Mount).empty());
}

class CliMigrate : public CliVaultCommands {
 protected:
  void SetUp() override {
    CliVaultCommands::SetUp();
    // Every migrate test starts logged in, with custody vault v-m holding kMasterKey.
    StoreLogin();
    service_.PutVault(FakeVault::Custody("v-m", "旧库", KeyText(test::kMasterKey)));
  }

  std::u16string File(const std::u16string& name) const { return dir_.Child(name); }
  // A file below the folder as the migration names it (native separators).
  std::string Shown(std::initializer_list<std::u16string_view> parts) const {
    std::u16string path = dir_.Path();
    for (std::u16string_view part : parts) path = sys::JoinPath(path, part);
    return ToUtf8(path);
  }
  // Reads the 16-bit little-endian version at kHdrVersion; the bytes 02 00 give 2, and a file too
  // short to hold it gives 0.
  static uint16_t VersionOf(const std::u16string& path) {
    const std::string bytes = test::ReadFileBytes(path);
    if (bytes.size() < kHdrVersion + 2) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[kHdrVersion]) |
                                 static_cast<uint8_t>(bytes[kHdrVersion + 1]) << 8);
  }

  test::TempDir dir_;
};

TEST_F(CliMigrate, LegacyFilesAreRewrittenAndTheSessionReleased) {
  // One file sits in a subfolder, so the scan must descend into folders.
  const std::u16string b = sys::JoinPath(File(u"sub"), u"b");
  ASSERT_TRUE(test::MakeFolder(File(u"sub")));
  ASSERT_TRUE(test::WriteV1VaultFile(File(u"a"), test::kMasterKey, "第一份", 16));
  ASSERT_TRUE(test::WriteV1VaultFile(b, test::kMasterKey, test::PatternBytes(100, 1)));
  const std::string native = dir_.Native();
  const test::ProgramResult r = Run({"migrate", native, "--vault", "v-m"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, StartsWith("已从服务端取回密钥（保险库 v-m"));
  EXPECT_THAT(r.output, HasSubstr("\n扫描 " + native + " …\n"));
  EXPECT_THAT(r.output, HasSubstr("  已迁移: " + Shown({u"a"}) + "\n"));
  EXPECT_THAT(r.output, HasSubstr("  已迁移: " + Shown({u"sub", u"b"}) + "\n"));
  // Two files rewritten and none failed; the run ends by saying that the session was released.
  EXPECT_THAT(r.output, testing::EndsWith("迁移完成：2 个文件已升级为 v2，0 个失败（会话已释放）\n"));
  EXPECT_EQ(VersionOf(File(u"a")), kVaultVersion);
  EXPECT_EQ(VersionOf(b), kVaultVersion);
  std::string err;
  // The rewritten file must still decrypt under the same key to its original content.
  ASSERT_TRUE(DecryptVaultFile(File(u"a"), File(u"a.plain"), test::kMasterKey, err)) << err;
  EXPECT_EQ(test::ReadFileBytes(File(u"a.plain")), "第一份");
  EXPECT_EQ(Releases(), 1u);
  EXPECT_TRUE(service_.Sessions().empty());
}

TEST_F(CliMigrate, NothingLegacyGivesZeros) {
  ASSERT_TRUE(test::WriteFileBytes(File(u"plain.txt"), "not a vault file"));
  // A vault file that is version 2 already.
  std::string err;
  ASSERT_TRUE(test::WriteV1VaultFile(File(u"legacy"), test::kMasterKey, "旧"));
  // Migrated once outside the program, this file is already version 2 and must not be counted
  // again.
  ASSERT_EQ(MigrateLegacyFile(File(u"legacy"), test::kMasterKey, err), kMigrateRewritten) << err;
  const test::ProgramResult r = Run({"migrate", dir_.Native(), "--vault", "v-m"});
  EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
  // Only the end of the output is fixed: the scan line followed by zero rewritten and zero failed.
  EXPECT_THAT(r.output, testing::EndsWith("小时）\n扫描 " + dir_.Native() +
                                          " …\n迁移完成：0 个文件已升级为 v2，0 个失败（会话已释放）\n"));
}

// As a mount refuses it, before any key is asked for: nothing there is a vault's.
TEST_F(CliMigrate, FolderOfOrdinaryFilesIsRefused) {
  // Only ordinary files, including one in a subfolder, so the migration is refused before the
  // service is asked for a key.
  ASSERT_TRUE(test::WriteFileBytes(File(u"notes.txt"), "not a vault file"));
  ASSERT_TRUE(test::MakeFolder(File(u"photos")));
  ASSERT_TRUE(test::WriteFileBytes(sys::JoinPath(File(u"photos"), u"a.jpg"), "jpeg"));
  const test::ProgramResult r = Run({"migrate", dir_.Native(), "--vault", "v-m"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(r.errors, "迁移失败: 后备目录里没有保险库的文件，只有不属于保险库的普通文件，已拒绝: " +
                          dir_.Native() + "\n");
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(service_.Requests().empty()) << "no key was asked for";
}

TEST_F(CliMigrate, OneFailingFileFailsTheRun) {
  ASSERT_TRUE(test::WriteV1VaultFile(File(u"good"), test::kMasterKey, "好"));
  // This file is under another key; it fails on its own while the good one is still migrated.
  ASSERT_TRUE(test::WriteV1VaultFile(File(u"stranger"), test::kOtherMasterKey, "别人的"));
  const test::ProgramResult r = Run({"migrate", dir_.Native(), "--vault", "v-m"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_THAT(r.output, HasSubstr("  已迁移: " + Shown({u"good"}) + "\n"));
  EXPECT_THAT(r.output, HasSubstr("  失败: " + Shown({u"stranger"}) + " — 打开失败: "));
  EXPECT_THAT(r.output, testing::EndsWith("迁移完成：1 个文件已升级为 v2，1 个失败（会话已释放）\n"));
  // The failed file keeps its legacy version, and one failure makes the run exit with 1.
  EXPECT_EQ(VersionOf(File(u"stranger")), kVaultLegacyVersion);
}

TEST_F(CliMigrate, KeyOfAnotherVaultIsRefusedBeforeAnythingIsRewritten) {
  service_.PutVault(FakeVault::Custody("v-o", "别的库", KeyText(test::kOtherMasterKey)));
  const std::string nameKey = DeriveNameKey(test::kMasterKey);
  // The disk names are the encrypted forms under kMasterKey, so another key can open none of them.
  const std::u16string a = File(ToUtf16(MapName("a.txt", nameKey).diskName));
  const std::u16string b = File(ToUtf16(MapName("b.txt", nameKey).diskName));
  ASSERT_TRUE(test::WriteV1VaultFile(a, test::kMasterKey, "甲"));
  ASSERT_TRUE(test::WriteV1VaultFile(b, test::kMasterKey, "乙"));
  const test::ProgramResult r = Run({"migrate", dir_.Native(), "--vault", "v-o"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  // The refusal comes before the scan and still says that the session was released.
  EXPECT_THAT(r.errors, testing::EndsWith(
                            "迁移失败: 密钥与此后备目录不符（其中的加密文件名无一能用此密钥解开；请检查 "
                            "--vault、配置文件夹或后备目录是否选对）: " + dir_.Native() + "（会话已释放）\n"));
  EXPECT_EQ(r.output.find("扫描 "), std::string::npos) << "nothing was scanned";
  EXPECT_EQ(VersionOf(a), kVaultLegacyVersion);
  EXPECT_EQ(VersionOf(b), kVaultLegacyVersion);
  EXPECT_EQ(Releases(), 1u);

  // The vault's own key migrates the same folder.
  const test::ProgramResult own = Run({"migrate", dir_.Native(), "--vault", "v-m"});
  EXPECT_EQ(own.exitCode, 0) << own.output;
  EXPECT_EQ(VersionOf(a), kVaultVersion);
  EXPECT_EQ(VersionOf(b), kVaultVersion);
}

// A version-1 vault keeps its names plain: the key is judged by its files' headers, and one
// that opens none of them is told as the wrong key, not as damaged files.
TEST_F(CliMigrate, KeyOfAnotherVaultOnPlainNamesIsRefused) {
  service_.PutVault(FakeVault::Custody("v-o", "别的库", KeyText(test::kOtherMasterKey)));
  ASSERT_TRUE(test::MakeFolder(File(u"sub")));
  // Plain names, one of them in a subfolder, so only the file headers can show that the key is
  // wrong.
  ASSERT_TRUE(test::WriteV1VaultFile(sys::JoinPath(File(u"sub"), u"a.txt"), test::kMasterKey, "甲"));
  ASSERT_TRUE(test::WriteV1VaultFile(File(u"b.txt"), test::kMasterKey, "乙"));
  const test::ProgramResult r = Run({"migrate", dir_.Native(), "--vault", "v-o"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_THAT(r.errors, testing::EndsWith(
                            "迁移失败: 密钥与此后备目录不符（其中的保险库文件无一能用此密钥打开；请检查 "
                            "--vault、配置文件夹或后备目录是否选对）: " + dir_.Native() + "（会话已释放）\n"));
  EXPECT_EQ(r.output.find("扫描 "), std::string::npos) << "nothing was scanned";
  EXPECT_EQ(VersionOf(File(u"b.txt")), kVaultLegacyVersion);
  EXPECT_EQ(Releases(), 1u);
}

TEST_F(CliMigrate, FolderInUseIsRefused) {
  ASSERT_TRUE(test::WriteV1VaultFile(File(u"a"), test::kMasterKey, "x"));
  // The lock is taken before the run, so the migration is refused after the key was fetched, and
  // releases it.
  auto lock = sys::BackingFolderLock::TryAcquire(dir_.Path());  // as a running mount holds it
  ASSERT_TRUE(lock.has_value());
  const test::ProgramResult r = Run({"migrate", dir_.Native(), "--vault", "v-m"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.errors, testing::EndsWith(
                            "迁移失败: 后备目录正在被挂载或迁移使用，请先卸载后再迁移（会话已释放）\n"));
  EXPECT_EQ(VersionOf(File(u"a")), kVaultLegacyVersion);
  EXPECT_EQ(Releases(), 1u);
}

TEST_F(CliMigrate, FolderThatIsNotThereFailsBeforeAnyKey) {
  ASSERT_TRUE(test::WriteFileBytes(File(u"file"), "x"));
  const struct {
    std::string path;
    std::string output;
  } cases[] = {
      {Shown({u"missing"}), "迁移失败: 后备目录不存在: " + Shown({u"missing"}) + "\n"},
      {Shown({u"file"}), "迁移失败: 后备目录不是文件夹: " + Shown({u"file"}) + "\n"},
  };
  for (const auto& c : cases) {
    const test::ProgramResult r = Run({"migrate", c.path, "--vault", "v-m"});
    EXPECT_EQ(r.exitCode, 1) << c.path;
    EXPECT_EQ(r.errors, c.output);
  }
  EXPECT_TRUE(service_.Requests().empty()) << "no key was asked for";
}

TEST_F(CliMigrate, KeyNotObtained) {
  service_.PutVault(FakeVault::Custody("v-n", "另一个", KeyText(test::kOtherMasterKey)));
  // With v-n added the account has two vaults and no --vault is given; unlike mount, migrate
  // prints no table.
  const test::ProgramResult r = Run({"migrate", dir_.Native()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "") << "no table for migrate";
  EXPECT_EQ(r.errors, "存在多个保险库，请指定 --vault <id>\n");
}

}  // namespace
}  // namespace tsn
