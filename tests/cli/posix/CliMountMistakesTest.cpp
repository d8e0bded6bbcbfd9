// Mistakes made at the console with the built tessarine-cli: mounts that would wait on
// themselves or hide files, signals that end a mount, a mount left behind by a killed process,
// a configuration folder still to be made, and failures whose numbers need a reason on Linux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "platform/BackingFolderLock.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "tests/cli/posix/CliTerminalFixture.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"
#include "tests/support/posix/FuseMount.h"

namespace tsn {
namespace {

using test::CliMount;
using test::CliTerminal;
using test::FakeRoute;
using test::FakeVault;
using test::ProgramResult;
using testing::EndsWith;
using testing::HasSubstr;

// The program run to its end with its standard error merged into the output.
ProgramResult RunWithErrors(const std::vector<std::string>& args) {
  // The shell's "$0" becomes TSN_CLI_PATH and "$@" the args appended below. exec replaces the
  // shell, so the exit code is the program's own, and 2>&1 sends error lines into the output.
  // Results from this helper are therefore checked in `output`, never in `errors`.
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>&1", TSN_CLI_PATH};
  shell.insert(shell.end(), args.begin(), args.end());
  return test::RunProgram("/bin/sh", shell);
}

// The refusal line expected for every overlapping pair below, matched with HasSubstr rather than
// as a whole line.
const char kOverlap[] = "挂载点与后备目录是同一文件夹或互相包含（挂载后会读写自身而卡死），已拒绝";

// Each test builds its paths under Dir(), the native path of its own temporary folder.
class CliMountPlace : public CliTerminal {
 protected:
  std::string Dir() const { return dir_.Native(); }
  test::TempDir dir_;
};

TEST_F(CliMountPlace, MountsThatWouldServeThemselvesAreRefused) {
  const std::string v = Dir() + "/v";
  const std::string m = Dir() + "/m";
  ASSERT_TRUE(std::filesystem::create_directory(v));
  ASSERT_TRUE(std::filesystem::create_directory(m));
  // create_directories makes w and w/inner in one call, for the case where the mount point lies
  // inside the backing folder.
  ASSERT_TRUE(std::filesystem::create_directories(Dir() + "/w/inner"));
  // link points at v, so the two cases reached through it only count as overlaps if the program
  // resolves the link before comparing.
  ASSERT_EQ(::symlink(v.c_str(), (Dir() + "/link").c_str()), 0);
  const struct {
    std::string backing;
    std::string mountPoint;
  } cases[] = {
      {v, v},                          // the same folder
      {v + "/", v + "/./"},            // the same, written differently
      {m + "/back", m},                // the backing folder (still to be made) inside
      {m + "/a/../back", m},           // the same through a name that climbs back
      {Dir() + "/w", Dir() + "/w/inner"},  // the mount point inside the backing folder
      {Dir() + "/link", v},            // the same folder reached through a link
      {Dir() + "/link/sub", v},        // inside it through a link
  };
  // Each pair is a separate run, and `what` names the pair in any failed expectation.
  for (const auto& c : cases) {
    const ProgramResult r = Run({"mount", c.backing, c.mountPoint, "--offline"});
    const std::string what = c.backing + " -> " + c.mountPoint;
    EXPECT_EQ(r.exitCode, 1) << what;
    EXPECT_THAT(r.errors, HasSubstr(kOverlap)) << what << "\n" << r.errors;
    // No mount line may be printed, so the refusal comes before the program announces anything.
    EXPECT_EQ(r.output.find("挂载 "), std::string::npos) << what;
  }
  // m/back is the one backing folder still to be made; m staying empty shows the overlap check ran
  // before any folder was created.
  EXPECT_TRUE(std::filesystem::is_empty(m)) << "no backing folder was made";
  EXPECT_FALSE(test::IsMounted(v));
  EXPECT_FALSE(test::IsMounted(m));
}

TEST_F(CliMountPlace, NonEmptyMountPointIsRefused) {
  const std::string m = Dir() + "/m";
  ASSERT_TRUE(std::filesystem::create_directory(m));
  // A single file makes the mount point non-empty; mounting over it would hide keep.txt.
  std::ofstream(m + "/keep.txt") << "mine";
  const ProgramResult r = Run({"mount", Dir() + "/backing", m, "--offline"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.errors, EndsWith("挂载点文件夹不是空的（挂载后其中的文件将被遮住），请换一个空文件夹: " +
                                 m + "\n"));
  EXPECT_FALSE(test::IsMounted(m));
  // The backing path did not exist before the run, and it still must not, so the check came before
  // the backing folder was made.
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/backing"));
}

TEST_F(CliMountPlace, FolderOfOrdinaryFilesIsNoVault) {
  const std::string backing = Dir() + "/Documents";
  const std::string m = Dir() + "/m";
  // An ordinary folder with a subfolder and a file, holding nothing of a vault.
  ASSERT_TRUE(std::filesystem::create_directories(backing + "/photos"));
  ASSERT_TRUE(std::filesystem::create_directory(m));
  std::ofstream(backing + "/report.txt") << "mine";
  const ProgramResult r = Run({"mount", backing, m, "--offline"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.errors, EndsWith("后备目录里是不属于保险库的普通文件（挂载会把加密文件混入其中），已拒绝；"
                                 "新保险库请用空文件夹或尚不存在的路径: " + backing + "\n"));
  // The offline development-mode line never appears, so the refusal came before any key was read
  // or made.
  EXPECT_EQ(r.output.find("离线开发模式"), std::string::npos) << "refused before any key";
  EXPECT_FALSE(test::IsMounted(m));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(backing)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, so the names are sorted before comparing with the
  // exact expected pair.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"photos", "report.txt"})) << "nothing was added";
}

TEST_F(CliMountPlace, MissingConfigFolderIsMadePrivate) {
  const std::string config = Dir() + "/not/yet";
  // Neither "not" nor "not/yet" exists, so the program has to make both levels and its own
  // subfolder.
  const test::ScopedEnv xdg("XDG_CONFIG_HOME", config);
  ASSERT_TRUE(std::filesystem::create_directory(Dir() + "/backing"));
  ASSERT_TRUE(std::filesystem::create_directory(Dir() + "/m"));
  // The development key is read (and made) in the configuration folder; the backing folder is
  // held as a migration holds it, so the mount itself fails once the key was had.
  auto lock = sys::BackingFolderLock::TryAcquire(ToUtf16(Dir() + "/backing"));
  // The lock stays held for the whole run, so the mount fails with the busy line only after the
  // key step has passed.
  ASSERT_TRUE(lock.has_value());
  const ProgramResult r = Run({"mount", Dir() + "/backing", Dir() + "/m", "--offline"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.errors, HasSubstr("后备目录正被另一个挂载或迁移使用（同一后备目录同时只能挂载或迁移一次）: " + Dir() + "/backing\n"));
  // No error line about the development key: making and reading it in the new folder went without
  // complaint.
  EXPECT_EQ(r.errors.find("开发密钥"), std::string::npos) << r.errors;
  // lstat does not follow a link, so a symlink in place of a folder cannot pass. st_mode & 0777
  // keeps only the permission bits; for example 040700 gives 0700.
  for (const std::string& folder : {Dir() + "/not", config, config + "/Tessarine"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

TEST_F(CliMountPlace, MountPointAndBackingPathAreCheckedBeforeAnythingIsMade) {
  ASSERT_TRUE(test::WriteFileBytes(ToUtf16(Dir() + "/file"), "x"));
  ASSERT_TRUE(std::filesystem::create_directory(Dir() + "/m"));
  // dangling points at Dir()/gone, which is never made.
  ASSERT_EQ(::symlink((Dir() + "/gone").c_str(), (Dir() + "/dangling").c_str()), 0);
  const std::string fresh = Dir() + "/new-vault";
  const struct {
    std::string backing;
    std::string mountPoint;
    std::string line;
  } cases[] = {
      {fresh, Dir() + "/missing",
       "挂载点不存在（请先建好一个空文件夹，或用盘符如 Z:）: " + Dir() + "/missing\n"},
      {fresh, Dir() + "/file", "挂载点不是文件夹: " + Dir() + "/file\n"},
      {Dir() + "/dangling", Dir() + "/m",
       "后备目录是指向不存在位置的符号链接: " + Dir() + "/dangling\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = Run({"mount", c.backing, c.mountPoint, "--offline"});
    EXPECT_EQ(r.exitCode, 1);
    // Empty output: no mount announced and no key asked for before the refusal.
    EXPECT_EQ(r.output, "") << "nothing announced, no key asked for";
    // The whole error stream must equal the one line, so exactly one message is printed.
    EXPECT_EQ(r.errors, c.line);
  }
  // fresh is the backing path in two cases and must never be made, and gone must not be created
  // through the link.
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/gone"));
}

TEST_F(CliMountPlace, FailureNumbersComeWithAReason) {
  const std::string backing = Dir() + "/backing";
  ASSERT_TRUE(std::filesystem::create_directory(backing));

  // The backing folder held by a migration.
  ASSERT_TRUE(std::filesystem::create_directory(Dir() + "/mnt"));
  auto lock = sys::BackingFolderLock::TryAcquire(ToUtf16(backing));
  ASSERT_TRUE(lock.has_value());
  // RunWithErrors merges the error lines into output, so the busy message is checked in
  // held.output.
  const ProgramResult held = RunWithErrors({"mount", backing, Dir() + "/mnt", "--offline"});
  EXPECT_EQ(held.exitCode, 1);
  // Told in words, and no mount announced before.
  EXPECT_THAT(held.output, EndsWith("后备目录正被另一个挂载或迁移使用（同一后备目录同时只能挂载或迁移一次）: " +
                                    backing + "\n"));
  EXPECT_EQ(held.output.find("挂载 " + backing), std::string::npos) << held.output;
  // The lock is released before the next part so it cannot affect the service check.
  lock.reset();

  // The service not listening.
  service_.Stop();
  // With the fake service stopped, the vaults query cannot connect; the refusal must be told in
  // words, not as a bare number.
  const ProgramResult refused = Run({"vaults"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.errors,
            "查询失败: 网络请求失败: 无法连接服务器：连接被拒绝或网络不通\n");
}

// The per-user folder that drive letters are mounted in, made by someone else (or open to
// others): named, with the system's words for the refusal.
TEST_F(CliMountPlace, ForeignDriveFolderIsNamed) {
  const std::string runtime = Dir() + "/runtime";
  // The drive-letter folder is tessarine-<euid> under XDG_RUNTIME_DIR; for example, euid 1000
  // gives runtime/tessarine-1000.
  const std::string drives = runtime + "/tessarine-" + std::to_string(::geteuid());
  ASSERT_TRUE(std::filesystem::create_directories(drives));
  // 0755 lets other users read and enter the folder, which the program must refuse.
  ASSERT_EQ(::chmod(drives.c_str(), 0755), 0);
  const test::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
  const ProgramResult r = Run({"mount", Dir() + "/backing", "Q:", "--offline"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.errors, "挂载点不可用: Q:（文件夹 " + drives + " 须为当前用户所有且他人无权访问）: " +
                          sys::WinErrorText(sys::kErrAccessDenied) + "\n");
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/backing")) << "nothing was made";
}

TEST_F(CliMountPlace, UnusableFuseDeviceIsNamedWithAHint) {
  // Only root can mount a tmpfs over /dev in a new mount namespace, and unshare is needed to make
  // one.
  if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "needs root and unshare to hide /dev/fuse from the program";
  }
  ASSERT_TRUE(std::filesystem::create_directory(Dir() + "/mnt"));
  // In a mount namespace of its own, /dev is an empty folder.
  const ProgramResult r = test::RunProgram(
      "/usr/bin/unshare",
      {"-m", "--propagation", "private", "/bin/sh", "-c",
       "mount -t tmpfs none /dev && exec \"$0\" \"$@\" 2>&1", TSN_CLI_PATH, "mount",
       Dir() + "/backing", Dir() + "/mnt", "--offline"});
  // The shell runs exec only after its own mount succeeds, so no mount line means the namespace
  // step failed; that is a skip, not a failure.
  if (r.output.find("挂载 ") == std::string::npos) GTEST_SKIP() << "no namespace: " << r.output;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.output, EndsWith("[tessarine] Mount 失败: NTSTATUS=0xc000000e（/dev/fuse 不可用：请安装 "
                                 "fuse3，并让当前用户可以读写 /dev/fuse）\n"));
}

// A mount of the vault in "v-a", stopped by a signal other than the keys.
class CliMountSignals : public CliMount, public testing::WithParamInterface<int> {};

TEST_P(CliMountSignals, EndLikeCtrlCAndReleaseTheSession) {
  // A custody vault whose key the service holds, so the mount needs no password.
  service_.PutVault(FakeVault::Custody("v-a", "甲", Base64Encode(test::kMasterKey, 32)));
  auto program = Start({"mount", Backing(), MountPoint(), "--vault", "v-a"});
  ASSERT_TRUE(WaitMounted(*program)) << program->Output();
  // GetParam is SIGTERM or SIGHUP, one per instantiation.
  program->Signal(GetParam());
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_THAT(program->Output(),
              EndsWith(" (加密)\n\n收到退出信号，正在优雅卸载…\n"
                       "会话释放已通知（离线时通知失败则由服务端 TTL 兜底过期）\n已卸载 (rc=0)\n"));
  EXPECT_FALSE(test::IsMounted(MountPoint()));
  // Exactly one release reaches the service, and the service ends with no sessions left.
  EXPECT_EQ(service_.Requests(FakeRoute::Unmount).size(), 1u);
  EXPECT_TRUE(service_.Sessions().empty());
}

INSTANTIATE_TEST_SUITE_P(TermAndHangUp, CliMountSignals, testing::Values(SIGTERM, SIGHUP));

class CliStaleMount : public CliMount {
 protected:
  void TearDown() override {
    // A killed process can leave its mount behind. MNT_DETACH removes it even when its connection
    // is dead, before the base TearDown runs.
    if (test::IsMounted(MountPoint())) ::umount2(MountPoint().c_str(), MNT_DETACH);
    CliMount::TearDown();
  }
};

TEST_F(CliStaleMount, MountOfAKilledProcessIsClearedAndTheMountGoesOn) {
  {
    auto killed = Start({"mount", Backing(), MountPoint(), "--passthrough"});
    ASSERT_TRUE(WaitMounted(*killed)) << killed->Output();
    // SIGKILL gives the program no chance to unmount, so the kernel keeps a mount that no process
    // serves.
    killed->Signal(SIGKILL);
    killed->Wait();
  }
  struct statfs st {};
  // statfs on a mount whose serving process is gone fails with ENOTCONN; this confirms the stale
  // mount exists before the second run.
  ASSERT_NE(::statfs(MountPoint().c_str(), &st), 0);
  ASSERT_EQ(errno, ENOTCONN) << "the killed process left its mount behind";

  auto program = Start({"mount", Backing(), MountPoint(), "--passthrough"});
  ASSERT_TRUE(WaitMounted(*program)) << program->Output();
  // StartsWith: the clearing notice must be the program's first line, printed before it mounts.
  EXPECT_THAT(program->Output(),
              testing::StartsWith("已清除挂载点上残留的失效挂载（挂载它的进程已结束）: " +
                                  MountPoint() + "\n"));
  std::ofstream(MountPoint() + "/x.txt") << "x";
  EXPECT_TRUE(std::filesystem::exists(Backing() + "/x.txt")) << "the new mount serves";
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_FALSE(test::IsMounted(MountPoint()));
}

TEST_F(CliStaleMount, ALiveVaultIsNeverTakenOver) {
  auto live = Start({"mount", Backing(), MountPoint(), "--passthrough"});
  ASSERT_TRUE(WaitMounted(*live)) << live->Output();
  // The second run targets the mount point a live process is serving; it must refuse without
  // making its backing folder `other`.
  const ProgramResult second = Run({"mount", dir_.Native() + "/other", MountPoint(), "--passthrough"});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.errors, "挂载点已被占用（已有文件系统挂载在此）: " + MountPoint() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.Native() + "/other"));
  std::ofstream(MountPoint() + "/x.txt") << "x";
  EXPECT_TRUE(std::filesystem::exists(Backing() + "/x.txt")) << "the first mount still serves";
  live->Signal(SIGTERM);
  EXPECT_EQ(live->Wait(), 0) << live->Output();
}

TEST_F(CliStaleMount, AnotherFileSystemAtTheMountPointIsLeftAlone) {
  // Mounting a tmpfs needs privilege; without it the test is skipped.
  if (::mount("none", MountPoint().c_str(), "tmpfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  const ProgramResult r = Run({"mount", Backing(), MountPoint(), "--passthrough"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.errors, "挂载点已被占用（已有文件系统挂载在此）: " + MountPoint() + "\n");
  // The tmpfs is left mounted for CliStaleMount::TearDown to detach.
  EXPECT_TRUE(test::IsMounted(MountPoint())) << "not ours: never unmounted";
}

}  // namespace
}  // namespace tsn
