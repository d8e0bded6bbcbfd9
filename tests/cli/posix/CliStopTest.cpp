// Stops of the built tessarine-cli whatever its terminal does: an output whose reader went away,
// a terminal that hangs up (twice), a hang-up the program was started to ignore, a stop at a
// password prompt or while the mount request waits on a slow service (the service's sessions
// checked), and a drive whose connection the kernel ended from outside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "tests/cli/posix/CliTerminalFixture.h"
#include "tests/support/VaultFixtures.h"

extern char** environ;

namespace tsn::cli_stop_test {
namespace {

using test::CliMount;
using test::FakeFault;
using test::FakeRoute;
using test::FakeVault;
using test::IsAnsweringMount;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

const char kGraceful[] = "\n收到退出信号，正在优雅卸载…\n";
const char kStillUsed[] = "仍有程序在使用这个盘";
const std::string kMiB(1 << 20, 'x');

bool WriteAll(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The built program with its standard output and error going into a pipe that the test reads
// and may close, as `tessarine-cli mount … 2>&1 | tee log` has them.
class PipedProgram {
 public:
  explicit PipedProgram(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    readEnd_ = pipeFds[0];
    std::vector<std::string> all = {TSN_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // As a shell starts it: SIGPIPE under its default action, whatever this process does.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
  }
  ~PipedProgram() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    CloseReader();
  }
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;

  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output_.find(text) == std::string::npos) {
      if (readEnd_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{readEnd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t got = ::read(readEnd_, buf, sizeof buf);
      if (got <= 0) return output_.find(text) != std::string::npos;
      output_.append(buf, static_cast<size_t>(got));
    }
    return true;
  }
  // The reader goes away (tee ended by the same Ctrl+C).
  void CloseReader() {
    if (readEnd_ >= 0) ::close(readEnd_);
    readEnd_ = -1;
  }
  void Signal(int sig) const { ::kill(pid_, sig); }
  // The exit code, or -1 when it was ended by a signal or did not end in time.
  int Wait() {
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int readEnd_ = -1;
  bool reaped_ = false;
  std::string output_;
};

class CliStop : public CliMount {
 protected:
  // The size of the largest file in the backing folder (names there are encrypted).
  uintmax_t LargestBackingFile() const {
    uintmax_t largest = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Backing())) {
      if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
    }
    return largest;
  }

  int OpenForWriting(const std::string& name) const {
    return ::open((MountPoint() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  }
};

// `| tee log` and one Ctrl+C: the reader is gone before the program says anything. The stop
// still happens, the open file is written back when it closes, and the program ends normally.
TEST_F(CliStop, OutputWhoseReaderWentAwayNeverEndsTheProgram) {
  PipedProgram program({"mount", Backing(), MountPoint(), "--offline"});
  ASSERT_TRUE(program.WaitFor("挂载 " + Backing() + " -> " + MountPoint())) << program.Output();
  ASSERT_TRUE(WaitUntil([&] { return IsAnsweringMount(MountPoint()); }));
  const int fd = OpenForWriting("kept.bin");
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, kMiB));

  program.CloseReader();
  program.Signal(SIGINT);
  // The drive leaves the folder tree while the file stays open: the stop was asked.
  EXPECT_TRUE(WaitUntil([&] { return !IsAnsweringMount(MountPoint()); }));
  EXPECT_TRUE(WriteAll(fd, kMiB)) << "the open file goes on working";
  EXPECT_EQ(::close(fd), 0);
  EXPECT_EQ(program.Wait(), 0) << "ended by SIGPIPE?";
  EXPECT_FALSE(test::IsMounted(MountPoint()));
  EXPECT_GE(LargestBackingFile(), uintmax_t{2} << 20) << "what was written is in the vault";
}

// Closing the terminal sends SIGHUP from the shell and from the kernel: one graceful stop that
// waits for the open file, never the forced end.
TEST_F(CliStop, HangUpsAreOneGracefulStop) {
  auto program = Start({"mount", Backing(), MountPoint(), "--passthrough"});
  ASSERT_TRUE(WaitMounted(*program)) << program->Output();
  const int fd = OpenForWriting("big.bin");
  ASSERT_GE(fd, 0);
  // One after the other (signals sent at once would be one): the shell's, then the kernel's.
  program->Signal(SIGHUP);
  ASSERT_TRUE(program->WaitFor(kGraceful)) << program->Output();
  program->Signal(SIGHUP);
  ASSERT_TRUE(program->WaitFor(kStillUsed)) << program->Output();
  EXPECT_THAT(program->Output(), Not(HasSubstr("再次收到退出信号")));
  EXPECT_TRUE(WriteAll(fd, kMiB)) << "the drive was not ended at once";
  EXPECT_EQ(::close(fd), 0);
  EXPECT_EQ(program->Wait(std::chrono::seconds(20)), 0) << program->Output();
  EXPECT_THAT(program->Output(), EndsWith(std::string(kGraceful) +
                                          "仍有程序在使用这个盘（工作目录在盘上，或打开着文件）：等它们离开后卸载（最多 10 "
                                          "秒；再按一次 Ctrl+C 立即强制卸载）…\n已卸载 (rc=0)\n"));
  EXPECT_EQ(std::filesystem::file_size(Backing() + "/big.bin"), kMiB.size());
}

// The signals a process ignores ("SigIgn" of its status), as a bit per signal number.
uint64_t IgnoredSignals(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// Started under nohup (SIGHUP ignored): a hang-up stays ignored, and Ctrl+C still stops.
TEST_F(CliStop, HangUpIgnoredAtStartStaysIgnored) {
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &saved), 0);
  auto program = Start({"mount", Backing(), MountPoint(), "--passthrough"});
  ::sigaction(SIGHUP, &saved, nullptr);
  ASSERT_TRUE(WaitMounted(*program)) << program->Output();
  EXPECT_NE(IgnoredSignals(program->Pid()) & (uint64_t{1} << (SIGHUP - 1)), 0u);
  program->Signal(SIGHUP);
  const int fd = OpenForWriting("after-hangup.txt");
  EXPECT_GE(fd, 0) << "still serving after the hang-up";
  if (fd >= 0) ::close(fd);
  program->Signal(SIGINT);
  EXPECT_EQ(program->Wait(std::chrono::seconds(20)), 0) << program->Output();
  EXPECT_THAT(program->Output(), EndsWith(std::string(kGraceful) + "已卸载 (rc=0)\n"));
}

// A vault of the service, its session requests, and what is still open there.
class CliStopService : public CliStop {
 protected:
  void PutCustodyVault() {
    service_.PutVault(FakeVault::Custody("v-a", "甲", Base64Encode(test::kMasterKey, 32)));
  }

  // The session identifiers the mount requests asked for, and those released.
  std::vector<std::string> Asked(FakeRoute route) const {
    std::vector<std::string> ids;
    for (const test::RecordedRequest& r : service_.Requests(route)) {
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (body.is_object() && body.contains("sessionId")) ids.push_back(body["sessionId"]);
    }
    return ids;
  }

  test::ScopedEnv password_{"TESSARINE_ZK_PASSWORD", std::nullopt};
};

// Ctrl+C at the password prompt of a zero-knowledge vault (mount, migrate, wrap-mode): the
// prompt ends, the session the mount request opened is released, and the command ends with the
// exit code of a stop; the terminal echoes again.
TEST_F(CliStopService, StopAtThePasswordPromptReleasesTheSession) {
  PutZeroKnowledgeVault("v-z", "pw");
  std::filesystem::create_directories(Backing());
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* lastLine;
  } cases[] = {
      {{"mount", Backing(), MountPoint(), "--vault", "v-z"}, 0, "已停止：未挂载（收到退出信号）\n"},
      {{"migrate", Backing(), "--vault", "v-z"}, 130, "已停止：未迁移（收到退出信号）\n"},
      {{"wrap-mode", "v-z", "custody"}, 130, "已停止：包裹模式未改（收到退出信号）\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    service_.ClearRequests();
    auto program = Start(c.args);
    ASSERT_TRUE(program->WaitFor("安全密码: ")) << program->Output();
    program->Signal(SIGINT);
    EXPECT_EQ(program->Wait(std::chrono::seconds(20)), c.exitCode) << program->Output();
    EXPECT_THAT(program->Output(), EndsWith(c.lastLine));
    EXPECT_EQ(Asked(FakeRoute::Mount).size(), 1u);
    EXPECT_EQ(Asked(FakeRoute::Unmount), Asked(FakeRoute::Mount));
    EXPECT_TRUE(service_.Sessions().empty());
    EXPECT_THAT(service_.Vault("v-z")->wrapMode, "USER_PASSWORD");
  }
}

// Ctrl+C while the mount request waits on a slow service: an answer within the wait is released
// at once; without one the session is released by its identifier, and when the service had not
// opened it yet ("released": false) it is released again once the answer comes.
TEST_F(CliStopService, StopDuringASlowMountRequestReleasesTheSessionItOpens) {
  PutCustodyVault();
  const struct {
    int delayMs;
    size_t releases;
    const char* told;
  } cases[] = {
      {2000, 1, "收到退出信号：等服务应答挂载请求"},
      {9000, 2, "⚠️ 会话释放未被服务接受（挂载请求可能尚未到达服务）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delayMs);
    service_.ClearRequests();
    service_.SetFault(FakeRoute::Mount, FakeFault::Delay(c.delayMs));
    auto program = Start({"mount", Backing(), MountPoint(), "--vault", "v-a"});
    ASSERT_TRUE(WaitUntil([&] { return !service_.Requests(FakeRoute::Mount).empty(); }));
    program->Signal(SIGINT);
    EXPECT_EQ(program->Wait(std::chrono::seconds(30)), 0) << program->Output();
    EXPECT_THAT(program->Output(), HasSubstr(c.told));
    EXPECT_THAT(program->Output(), EndsWith("已停止：未挂载（收到退出信号）\n"));
    ASSERT_EQ(Asked(FakeRoute::Mount).size(), 1u);
    EXPECT_EQ(Asked(FakeRoute::Unmount),
              std::vector<std::string>(c.releases, Asked(FakeRoute::Mount)[0]));
    EXPECT_TRUE(service_.Sessions().empty()) << "the session the answer opened is released";
    EXPECT_FALSE(test::IsMounted(MountPoint()));
  }
}

// The request takes long, and a release by identifier already went out: a second Ctrl+C ends the
// wait for the answer at once, saying the service ends the session by itself.
TEST_F(CliStopService, SecondStopEndsTheWaitForASlowAnswer) {
  PutCustodyVault();
  service_.SetFault(FakeRoute::Mount, FakeFault::Delay(20000));
  auto program = Start({"mount", Backing(), MountPoint(), "--vault", "v-a"});
  ASSERT_TRUE(WaitUntil([&] { return !service_.Requests(FakeRoute::Mount).empty(); }));
  program->Signal(SIGINT);
  ASSERT_TRUE(program->WaitFor("⚠️ 会话释放未被服务接受")) << program->Output();
  program->Signal(SIGINT);
  EXPECT_EQ(program->Wait(std::chrono::seconds(10)), 0) << program->Output();
  EXPECT_THAT(program->Output(),
              EndsWith("再次收到退出信号，不再等服务应答：会话将由服务端在超时后结束（未挂载）\n"));
}

// The minor number of the FUSE connection that serves `folder`.
std::string ConnectionOf(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return {};
  return std::to_string(minor(st.st_dev));
}

// The kernel ends the connection while the volume stays mounted (a forced unmount with a file
// open, an abort through the FUSE control file system): the drive is detached, the program says
// it was ended from outside and what may be lost, and exits with 3.
TEST_F(CliStop, ConnectionEndedFromOutsideIsADriveLost) {
  test::TempDir control;
  const bool haveControl =
      ::mount("fusectl", control.Native().c_str(), "fusectl", 0, nullptr) == 0;
  const struct {
    const char* what;
    bool throughControl;
  } cases[] = {{"umount -f with a file open", false}, {"abort through fusectl", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.throughControl && !haveControl) {
      std::printf("fusectl cannot be mounted here: %s not tried\n", c.what);
      continue;
    }
    auto program = Start({"mount", Backing(), MountPoint(), "--offline"});
    ASSERT_TRUE(WaitMounted(*program)) << program->Output();
    const int fd = OpenForWriting("open.bin");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, "written"));
    if (c.throughControl) {
      std::ofstream abort(control.Native() + "/" + ConnectionOf(MountPoint()) + "/abort");
      abort << "1" << std::flush;
      ASSERT_TRUE(abort.good());
    } else {
      EXPECT_NE(::umount2(MountPoint().c_str(), MNT_FORCE), 0) << "a file is open";
    }
    EXPECT_EQ(program->Wait(std::chrono::seconds(20)), 3) << program->Output();
    EXPECT_THAT(program->Output(), HasSubstr("⛔ 驱动器已丢失：这个盘被外部结束了"));
    EXPECT_THAT(program->Output(), Not(HasSubstr("已卸载 (rc=0)")));
    ::close(fd);
    EXPECT_FALSE(test::IsMounted(MountPoint())) << "the dead mount is detached";
  }
  if (haveControl) ::umount2(control.Native().c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace tsn::cli_stop_test
