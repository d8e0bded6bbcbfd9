// The built tessarine-cli on a terminal of its own: passwords typed at its prompts, real FUSE
// mounts stopped with Ctrl+C (SIGINT) or Ctrl+\ (SIGQUIT), and the offline grace run out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "core/crypto/KekCrypto.h"
#include "platform/BackingFolderLock.h"
#include "platform/posix/MountInfo.h"
#include "tests/cli/posix/CliTerminalFixture.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TerminalProgram.h"
#include "tests/support/VaultFixtures.h"
#include "tests/support/posix/FuseMount.h"

namespace tsn {
namespace {

using test::CliMount;
using test::CliTerminal;
using test::FakeRoute;
using test::FakeVault;
using test::IsAnsweringMount;
using test::TerminalProgram;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// Turns a raw 32-byte key into Base64 text, the form in which `FakeVault::Custody` takes the key
// the service holds for the user.
std::string TerminalKeyText(const uint8_t (&key)[32]) { return Base64Encode(key, 32); }

// The soft and hard core file size limits of a running process, as /proc/<pid>/limits shows
// them ("0 0": no core file at all).
std::string CoreLimitsOf(int pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  const std::string name = "Max core file size";
  for (std::string line; std::getline(limits, line);) {
    // Only the line that begins with the limit's name counts; the first such line gives the
    // answer.
    if (!line.starts_with(name)) continue;
    // The name is cut off first, because it holds spaces of its own; `>>` then skips the padding
    // and takes the next two words. For "Max core file size  0  0  bytes" this gives "0 0"; with
    // no limit it gives "unlimited unlimited".
    std::istringstream values(line.substr(name.size()));
    std::string soft, hard;
    values >> soft >> hard;
    return soft + " " + hard;
  }
  // Reached when the file is missing or has no such line, so a test comparing against "0 0" fails
  // instead of passing on an empty string.
  return "<none>";
}

// The master key the vault's wrapped key opens to under `password`, or nothing.
std::optional<std::string> OpenWrapped(const FakeVault& vault, const std::string& password) {
  // Every step below can fail, and any failure gives nothing. A wrong password therefore reads the
  // same as a vault that was never wrapped.
  KdfParams params;
  if (!KdfParamsFromJson(vault.kdfParams, params)) return std::nullopt;
  uint8_t kek[32];
  std::string err;
  // The password's UTF-8 bytes are passed as they are, so a typed "秘密-pw" must match the bytes the
  // program derived its key from.
  if (!DeriveKek(reinterpret_cast<const uint8_t*>(password.data()), password.size(), params, kek,
                 err)) {
    return std::nullopt;
  }
  uint8_t key[32];
  // A wrong key-encryption key makes the unwrap fail rather than give other bytes; the check on
  // `not-this-one` in the first test relies on this.
  if (!UnwrapMasterKey(vault.keyBlob, kek, vault.kdfParams, key)) return std::nullopt;
  // The 32 raw key bytes are returned as a string so that `EXPECT_EQ` can compare them with
  // `test::kMasterKey` byte for byte.
  return std::string(reinterpret_cast<const char*>(key), sizeof key);
}

TEST_F(CliTerminal, MkVaultZeroKnowledgeTypedTwice) {
  // A new password never comes from the variable.
  const test::ScopedEnv ignored("TESSARINE_ZK_PASSWORD", "not-this-one");
  // `--password` makes the program ask for the new password on its terminal; the variable set
  // above must not take the place of the typed one.
  auto program = Start({"mkvault", "机密", "--password"});
  ASSERT_TRUE(program->WaitFor("设置安全密码: ")) << program->Output();
  // This is checked while the program waits at the first prompt, before any key exists, so core
  // dumps must already be off from the start.
  EXPECT_EQ(CoreLimitsOf(program->Pid()), "0 0") << "no core file before the key is made";
  TypeNewPassword(*program, "秘密-pw", "秘密-pw");
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  const std::vector<FakeVault> vaults = service_.Vaults();
  ASSERT_EQ(vaults.size(), 1u);
  // Echo is off while typing, so each prompt is followed only by the newline the program writes
  // after Enter. The vault id comes from the service's own record.
  EXPECT_EQ(program->Output(),
            "⚠️ 零知识模式：服务端不保存也无法恢复密码，忘记安全密码 = 数据永久丢失！\n"
            "设置安全密码: \n确认安全密码: \n保险库已创建: vaultId=" +
                vaults[0].vaultId + "（USER_PASSWORD 零知识模式）\n");
  EXPECT_EQ(vaults[0].vaultName, "机密");
  EXPECT_EQ(vaults[0].wrapMode, "USER_PASSWORD");
  const auto key = OpenWrapped(vaults[0], "秘密-pw");
  ASSERT_TRUE(key.has_value()) << "the key opens under the typed password";
  // Proves the variable was ignored: its value does not open the wrapped key.
  EXPECT_FALSE(OpenWrapped(vaults[0], "not-this-one").has_value());
}

// Two entries that differ must end the run with exit code 1 before anything is sent that creates a
// vault.
TEST_F(CliTerminal, MkVaultEntriesThatDifferCreateNothing) {
  auto program = Start({"mkvault", "机密", "--password"});
  TypeNewPassword(*program, "abc", "abcd");
  EXPECT_EQ(program->Wait(), 1);
  EXPECT_THAT(program->Output(), EndsWith("\n创建失败: 两次输入不一致\n"));
  EXPECT_TRUE(service_.Vaults().empty());
}

TEST_F(CliTerminal, WrapModeToPasswordTypedTwice) {
  // The vault starts in custody mode, holding the known master key, so the result below can be
  // checked against that key.
  service_.PutVault(FakeVault::Custody("v-c", "托管", TerminalKeyText(test::kMasterKey)));
  auto program = Start({"wrap-mode", "v-c", "password"});
  TypeNewPassword(*program, "新密码", "新密码");
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_THAT(program->Output(), EndsWith("\n已迁移为 USER_PASSWORD（零知识） 模式\n"));
  const FakeVault vault = *service_.Vault("v-c");
  EXPECT_EQ(vault.wrapMode, "USER_PASSWORD");
  // The migration must rewrap the same master key, not make a new one; otherwise the data already
  // stored would no longer open.
  EXPECT_EQ(OpenWrapped(vault, "新密码"),
            std::string(reinterpret_cast<const char*>(test::kMasterKey), 32))
      << "the same master key, now wrapped";
  // The run leaves exactly one unmount request at the service and no session open.
  EXPECT_EQ(service_.Requests(FakeRoute::Unmount).size(), 1u);
  EXPECT_TRUE(service_.Sessions().empty());
}

// `RunProgram` is used here, not a terminal, so the error stream can be checked on its own.
TEST_F(CliTerminal, PathsThatAreNotTextAreRefused) {
  test::TempDir dir;
  // 0xFF can never appear in valid UTF-8, so this path can't be read as text. The string literal
  // is split so that "na" is not read as part of the hex escape.
  const std::string bad = dir.Native() + "/bad\xff" "name";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"mount", bad, dir.Native() + "/mnt", "--offline"},
        {"mount", dir.Native() + "/backing", bad, "--offline"},
        {"migrate", bad, "--offline"}}) {
    // Each of the three path positions is tried: the backing folder, the mount point and the
    // folder to migrate.
    const test::ProgramResult r = test::RunProgram(TSN_CLI_PATH, args);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    // The message shows the bad byte as the Unicode replacement character (U+FFFD, encoded as EF
    // BF BD), so the rejected path can still be printed.
    EXPECT_EQ(r.errors, "路径参数不是有效的文本（含无法识别的字符），已拒绝: " + dir.Native() +
                            "/bad\xEF\xBF\xBDname\n")
        << args[0];
  }
  // The refusal must come before any folder is made or any request is sent.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Native())) << "nothing was created";
  EXPECT_TRUE(service_.Requests().empty());
}

// The vault's two-hour grace is expected to show in the program's first line of output.
TEST_F(CliMount, ServiceVaultUntilCtrlC) {
  FakeVault vault = FakeVault::Custody("v-a", "甲", TerminalKeyText(test::kMasterKey));
  vault.offlineGraceHours = 2;
  service_.PutVault(vault);
  auto program = Start({"mount", Backing(), MountPoint(), "--vault", "v-a"});
  ASSERT_TRUE(WaitMounted(*program)) << program->Output();
  // This is checked while mounted, when the process does hold the key.
  EXPECT_EQ(CoreLimitsOf(program->Pid()), "0 0") << "a process that holds a key dumps no core";
  struct stat backing {};
  ASSERT_EQ(::stat(Backing().c_str(), &backing), 0);
  EXPECT_EQ(backing.st_mode & 0777, 0700u) << "the new backing folder is the user's alone";

  const std::string plain = "挂载里写入的明文内容";
  const std::string file = MountPoint() + "/笔记.txt";
  // The temporary stream is closed at the end of this statement, so the text has gone through the
  // mount before it is read back.
  std::ofstream(file, std::ios::binary) << plain;
  std::ifstream back(file, std::ios::binary);
  const std::string read((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, plain) << "written and read back through the mount";
  // The reader is closed before the signal, so no handle into the mount stays open while the
  // program unmounts.
  back.close();
  EXPECT_TRUE(service_.Requests(FakeRoute::Unmount).empty());

  // SIGINT is what Ctrl+C sends. It must lead to a graceful unmount with exit code 0 and a single
  // unmount request to the service.
  program->Signal(SIGINT);
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_EQ(program->Output(),
            "已从服务端取回密钥（保险库 v-a，离线宽限 2 小时）\n"
            "后备目录不存在，将在此新建一个保险库: " + Backing() + "\n"
            "挂载 " + Backing() + " -> " + MountPoint() + " (加密)\n"
            "\n收到退出信号，正在优雅卸载…\n"
            "会话释放已通知（离线时通知失败则由服务端 TTL 兜底过期）\n"
            "已卸载 (rc=0)\n");
  EXPECT_FALSE(IsAnsweringMount(MountPoint())) << "the mount point is gone";
  EXPECT_EQ(service_.Requests(FakeRoute::Unmount).size(), 1u);
  EXPECT_TRUE(service_.Sessions().empty());

  // In the backing folder: one file, neither its name nor its content in plain.
  int files = 0;
  // Only regular files are counted, and the lock file is left out. Exactly one stored file must
  // remain for the one file written, and neither its name nor its bytes may contain the plain
  // text.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Backing())) {
    if (!entry.is_regular_file() ||
        entry.path().filename() == std::filesystem::path(u8".tessarine.lock")) {
      continue;
    }
    ++files;
    EXPECT_EQ(entry.path().filename().string().find("笔记"), std::string::npos);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.find(plain), std::string::npos);
  }
  EXPECT_EQ(files, 1);
}

TEST_F(CliMount, CtrlBackslashUnmountsToo) {
  // In passthrough mode no service is involved, so no request at all is expected below.
  auto program = Start({"mount", Backing(), MountPoint(), "--passthrough"});
  ASSERT_TRUE(WaitMounted(*program)) << program->Output();
  program->Signal(SIGQUIT);
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_THAT(program->Output(), EndsWith(" (直通)\n\n收到退出信号，正在优雅卸载…\n已卸载 (rc=0)\n"));
  EXPECT_FALSE(IsAnsweringMount(MountPoint()));
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(CliMount, VolumeIsListedUnderItsBackingFolderEscapedForTheMountTable) {
  // Spaces and a comma: each would split a mount option or the mount table's line unescaped.
  // The folder is named by a path that climbs back, and listed where it is.
  const std::string real = dir_.Native() + "/Work Files, 2";
  // The folder is reached through `mnt/..`. This only resolves because `SetUp` has already created
  // `mnt`.
  ASSERT_TRUE(std::filesystem::create_directory(real));
  auto program =
      Start({"mount", dir_.Native() + "/mnt/../Work Files, 2", MountPoint(), "--passthrough"});
  // `WaitMounted` can't be used here, because the program prints the path as given and not
  // `Backing()`; so only the line's ending is waited for.
  ASSERT_TRUE(program->WaitFor(" (直通)\n")) << program->Output();
  bool answering = false;
  // Polls for at most 500 × 20 ms = 10 s until the mount point reports a device of its own.
  for (int i = 0; i < 500 && !(answering = IsAnsweringMount(MountPoint())); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(answering) << program->Output();
  std::string source;
  for (const sys::MountInfoEntry& m : sys::ReadMountInfo()) {
    if (m.mountPoint == MountPoint()) source = m.source;
  }
  // The mount table must show the resolved path, with its spaces and comma intact after reading
  // back, rather than the `..` form that was passed.
  EXPECT_EQ(source, std::filesystem::canonical(real).string());
  program->Signal(SIGINT);
  EXPECT_EQ(program->Wait(), 0) << program->Output();
}

// A drive taken away is a failure: its last line goes to the error stream, and only there.
TEST_F(CliMount, ForcedEndIsToldOnTheErrorStream) {
  // With the service stopped and offline simulated, a 1-second heartbeat and a 2-second grace make
  // the forced unmount happen on its own, well within the run's limit of 60.
  service_.Stop();
  const test::ScopedEnv simulate("TESSARINE_SIMULATE_OFFLINE", "1");
  const test::ScopedEnv beat("TESSARINE_BEAT_INTERVAL_SECONDS", "1");
  const test::ScopedEnv grace("TESSARINE_OFFLINE_GRACE_SECONDS", "2");
  const test::ProgramResult r =
      test::RunProgram(TSN_CLI_PATH, {"mount", Backing(), MountPoint(), "--offline"}, 60);
  EXPECT_EQ(r.exitCode, 1) << r.output << r.errors;
  const std::string line = "⛔ 已因离线宽限到期强制卸载：仍在进行的读写已被中断，未保存的修改可能丢失\n";
  // The forced-end line must be the last text on the error stream and must not appear at all on
  // standard output.
  EXPECT_THAT(r.errors, EndsWith(line));
  EXPECT_EQ(r.output.find(line), std::string::npos);
}

TEST_F(CliMount, SimulatedOfflineGraceUnmountsByItself) {
  service_.Stop();  // no service at all
  const test::ScopedEnv simulate("TESSARINE_SIMULATE_OFFLINE", "1");
  const test::ScopedEnv beat("TESSARINE_BEAT_INTERVAL_SECONDS", "1");
  const test::ScopedEnv grace("TESSARINE_OFFLINE_GRACE_SECONDS", "3");
  auto program = Start({"mount", Backing(), MountPoint(), "--offline"});
  ASSERT_TRUE(WaitMounted(*program)) << program->Output();
  // The drive was taken away, not unmounted at the user's wish: the exit code and the last line
  // say so.
  EXPECT_EQ(program->Wait(std::chrono::seconds(30)), 1) << program->Output();
  const std::string& out = program->Output();
  const std::string reason = "模拟断线（TESSARINE_SIMULATE_OFFLINE）";
  EXPECT_THAT(out, StartsWith("⚠️ 离线开发模式（本机开发密钥，生产禁用）\n"
                              "后备目录不存在，将在此新建一个保险库: " + Backing() + "\n"
                              "⚠️ 开发自检：模拟断线心跳（TESSARINE_SIMULATE_OFFLINE），宽限 3 秒\n"
                              "挂载 " + Backing() + " -> " + MountPoint() + " (加密)\n"
                              "\n⚠️ 服务器不可达（" + reason + "）：进入离线宽限（3 秒），"
                              "联网恢复自动解除，到期将自动卸载\n"
                              "\r⏳ 离线宽限剩余 "));
  // The last tick is padded with spaces so it covers any longer earlier tick, and then ended by
  // the newline of the expiry line.
  EXPECT_THAT(out, EndsWith("（" + reason + "）          "
                            "\n⛔ 离线宽限已到期，正在自动卸载（请立即保存工作）…\n"
                            "⛔ 已因离线宽限到期强制卸载：仍在进行的读写已被中断，未保存的修改可能丢失\n"));
  // The ticks share one line: each begins with a carriage return, none ends it.
  const size_t firstTick = out.find("\r⏳");
  const size_t expired = out.find("\n⛔");
  ASSERT_NE(firstTick, std::string::npos);
  // Everything from the first tick up to the expiry line must hold no newline, so each tick
  // overwrites the one before it.
  EXPECT_EQ(out.substr(firstTick, expired - firstTick).find('\n'), std::string::npos);
  EXPECT_FALSE(IsAnsweringMount(MountPoint()));
}

}  // namespace
}  // namespace tsn
