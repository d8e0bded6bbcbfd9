// Ending a mount of the built tessarine-cli while a program still uses the drive: Ctrl+C lets a
// file open on it be written to its end and closed; a second Ctrl+C, or the end of the wait,
// ends the drive at once, and the last line and the exit code say what that cut off (nothing
// for a working folder, reads for a file open to read, possibly changes for one open to write).
// Stopping never waits on a service that does not answer. The volume is listed under its
// backing folder's absolute path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "platform/posix/MountInfo.h"
#include "tests/cli/posix/CliTerminalFixture.h"
#include "tests/support/VaultFixtures.h"

namespace tsn {
namespace {

using test::CliMount;
using test::FakeFault;
using test::FakeRoute;
using test::FakeVault;
using test::IsAnsweringMount;
using testing::EndsWith;
using testing::HasSubstr;

const char kGraceful[] = "\n收到退出信号，正在优雅卸载…\n";
const std::string kMiB(1 << 20, 'x');
const std::string kForcedEnd = "⛔ 已强制卸载：仍在进行的读写已被中断，未保存的修改可能丢失\n";
const char kStillUsed[] = "仍有程序在使用这个盘（工作目录在盘上，或打开着文件）：等它们离开后卸载（最多 10 "
                          "秒；再按一次 Ctrl+C 立即强制卸载）…\n";
const char kSecondPress[] = "\n再次收到退出信号，立即强制卸载（仍在进行的读写将被中断）…\n";

bool WriteAll(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

class CliMountStop : public CliMount {
 protected:
  // The passthrough mount, with a file opened for writing on it and its first MiB written.
  int StartWithOpenFile(std::unique_ptr<test::TerminalProgram>& program) {
    program = Start({"mount", Backing(), MountPoint(), "--passthrough"});
    if (!WaitMounted(*program)) return -1;
    const int fd = ::open((MountPoint() + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && !WriteAll(fd, kMiB)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  off_t BackingSize() const {
    struct stat st {};
    return ::stat((Backing() + "/big.bin").c_str(), &st) == 0 ? st.st_size : -1;
  }
};

TEST_F(CliMountStop, CtrlCLetsTheOpenFileBeWrittenAndClosed) {
  std::unique_ptr<test::TerminalProgram> program;
  const int fd = StartWithOpenFile(program);
  ASSERT_GE(fd, 0) << program->Output();

  // The volume is listed under the backing folder's absolute path, as a volume of this system.
  const std::vector<sys::MountInfoEntry> mounts = sys::ReadMountInfo();
  const auto listed = std::find_if(mounts.begin(), mounts.end(), [&](const sys::MountInfoEntry& m) {
    return m.mountPoint == MountPoint();
  });
  ASSERT_NE(listed, mounts.end());
  EXPECT_EQ(listed->source, std::filesystem::canonical(Backing()).string());
  EXPECT_EQ(listed->fsType, "fuse.tessarine");

  program->Signal(SIGINT);
  ASSERT_TRUE(program->WaitFor(kGraceful)) << program->Output();
  for (int i = 0; i < 250 && IsAnsweringMount(MountPoint()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(IsAnsweringMount(MountPoint())) << "nothing new is opened on the drive";
  EXPECT_TRUE(WriteAll(fd, kMiB)) << "the open file goes on working";
  EXPECT_EQ(::close(fd), 0);
  EXPECT_EQ(program->Wait(std::chrono::seconds(20)), 0) << program->Output();
  EXPECT_THAT(program->Output(), EndsWith(std::string(" (直通)\n") + kGraceful + "已卸载 (rc=0)\n"));
  EXPECT_EQ(BackingSize(), 2 << 20);
}

TEST_F(CliMountStop, SecondCtrlCEndsTheDriveAtOnceAndSaysSo) {
  std::unique_ptr<test::TerminalProgram> program;
  const int fd = StartWithOpenFile(program);
  ASSERT_GE(fd, 0) << program->Output();
  program->Signal(SIGINT);
  ASSERT_TRUE(program->WaitFor(kStillUsed)) << program->Output();
  program->Signal(SIGINT);
  EXPECT_EQ(program->Wait(std::chrono::seconds(20)), 1) << program->Output();
  EXPECT_THAT(program->Output(), EndsWith(kSecondPress + kForcedEnd));
  EXPECT_FALSE(WriteAll(fd, kMiB)) << "the drive is gone";
  ::close(fd);
  EXPECT_FALSE(test::IsMounted(MountPoint()));
}

TEST_F(CliMountStop, FileKeptOpenPastTheWaitIsCutOff) {
  std::unique_ptr<test::TerminalProgram> program;
  const int fd = StartWithOpenFile(program);
  ASSERT_GE(fd, 0) << program->Output();
  program->Signal(SIGINT);
  EXPECT_EQ(program->Wait(std::chrono::seconds(30)), 1) << program->Output();
  EXPECT_THAT(program->Output(),
              EndsWith("等了 10 秒仍有程序在使用这个盘，强制卸载…\n" + kForcedEnd));
  EXPECT_FALSE(WriteAll(fd, kMiB));
  ::close(fd);
}

// A process whose working folder is `folder` until it is destroyed.
class WorkingFolderHolder {
 public:
  explicit WorkingFolderHolder(const std::string& folder) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(folder.c_str()) != 0) ::_exit(1);
      for (;;) ::pause();
    }
  }
  ~WorkingFolderHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  WorkingFolderHolder(const WorkingFolderHolder&) = delete;
  WorkingFolderHolder& operator=(const WorkingFolderHolder&) = delete;

  // True once the process works in `folder`.
  bool In(const std::string& folder) const {
    for (int i = 0; pid_ > 0 && i < 250; ++i) {
      std::error_code ec;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/cwd", ec) == folder) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

// What a forced end cut off decides its last line and exit code: a working folder on the drive
// is no open file and loses nothing; a file open to read loses no change.
TEST_F(CliMountStop, ForcedEndTellsWhatItCutOff) {
  const struct {
    const char* what;
    bool openToRead;  // else only a working folder on the drive
    int exitCode;
    std::string lastLine;
  } cases[] = {
      {"working folder", false, 0,
       "已卸载 (rc=0)：强制卸载时盘上没有打开的文件，没有数据丢失（以它为工作目录的程序需换个目录）\n"},
      {"file open to read", true, 1,
       "⛔ 已强制卸载：1 个打开的文件的读取已被中断（没有为写入打开的文件，数据无损）\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto program = Start({"mount", Backing(), MountPoint(), "--passthrough"});
    ASSERT_TRUE(WaitMounted(*program)) << program->Output();
    int fd = -1;
    std::unique_ptr<WorkingFolderHolder> holder;
    if (c.openToRead) {
      const std::string file = MountPoint() + "/read.txt";
      const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(made, 0);
      ASSERT_TRUE(WriteAll(made, "text"));
      ASSERT_EQ(::close(made), 0);
      fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
    } else {
      holder = std::make_unique<WorkingFolderHolder>(MountPoint());
      ASSERT_TRUE(holder->In(MountPoint()));
    }
    program->Signal(SIGINT);
    ASSERT_TRUE(program->WaitFor(kStillUsed)) << program->Output();
    program->Signal(SIGINT);
    EXPECT_EQ(program->Wait(std::chrono::seconds(20)), c.exitCode) << program->Output();
    EXPECT_THAT(program->Output(), EndsWith(kSecondPress + c.lastLine));
    EXPECT_THAT(program->Output(), testing::Not(HasSubstr("可能丢失")));
    if (fd >= 0) ::close(fd);
    holder.reset();
    EXPECT_FALSE(test::IsMounted(MountPoint()));
  }
}

// A mount of a vault of the service whose heartbeat and release get no answer at all.
class CliMountSilentService : public CliMount {
 protected:
  void SetUp() override {
    CliMount::SetUp();
    if (IsSkipped()) return;
    service_.PutVault(FakeVault::Custody("v-a", "甲", Base64Encode(test::kMasterKey, 32)));
    service_.SetFault(FakeRoute::Heartbeat, FakeFault::Of(FakeFault::Kind::Hang));
    service_.SetFault(FakeRoute::Unmount, FakeFault::Of(FakeFault::Kind::Hang));
  }

  // Mounted, with a heartbeat out that gets no answer.
  std::unique_ptr<test::TerminalProgram> StartWithBeatOut() {
    const test::ScopedEnv interval("TESSARINE_BEAT_INTERVAL_SECONDS", "1");
    auto program = Start({"mount", Backing(), MountPoint(), "--vault", "v-a"});
    EXPECT_TRUE(WaitMounted(*program)) << program->Output();
    for (int i = 0; i < 250 && service_.Requests(FakeRoute::Heartbeat).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(service_.Requests(FakeRoute::Heartbeat).empty());
    return program;
  }

  static constexpr char kNotReleased[] = "⚠️ 会话释放未能通知服务（";
};

// Ctrl+C ends the run within seconds, with exit code 0 when the drive came down cleanly: the
// heartbeat out is left behind, and the release, bounded to a few seconds, is told as failed.
TEST_F(CliMountSilentService, CtrlCNeverWaitsOnTheService) {
  auto program = StartWithBeatOut();
  const auto pressed = std::chrono::steady_clock::now();
  program->Signal(SIGINT);
  EXPECT_EQ(program->Wait(std::chrono::seconds(15)), 0) << program->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(8));
  const std::string out = program->Output();
  EXPECT_THAT(out, HasSubstr(std::string(kGraceful) + kNotReleased));
  EXPECT_THAT(out, EndsWith("：服务端将在会话超时后自行结束它\n已卸载 (rc=0)\n"));
  EXPECT_THAT(out, testing::Not(HasSubstr("仍有程序")));
  EXPECT_EQ(service_.Requests(FakeRoute::Unmount).size(), 1u) << "the release was sent";
}

// Once the drive is gone, a second Ctrl+C ends the wait for the service's answer at once.
TEST_F(CliMountSilentService, SecondCtrlCEndsTheWaitForTheRelease) {
  auto program = StartWithBeatOut();
  program->Signal(SIGINT);
  for (int i = 0; i < 250 && service_.Requests(FakeRoute::Unmount).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(service_.Requests(FakeRoute::Unmount).empty()) << program->Output();
  const auto pressed = std::chrono::steady_clock::now();
  program->Signal(SIGINT);
  EXPECT_EQ(program->Wait(std::chrono::seconds(15)), 0) << program->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(2500))
      << "the release's own deadline is 4 seconds";
  // The press is told once its stop is asked, so the release's line may come before it.
  const std::string released = std::string(kNotReleased) +
                               "停止时不再等服务应答）：服务端将在会话超时后自行结束它\n";
  EXPECT_THAT(program->Output(), HasSubstr("\n收到退出信号，不再等服务应答会话释放…\n"));
  EXPECT_THAT(program->Output(), HasSubstr(released));
  EXPECT_THAT(program->Output(), EndsWith("\n已卸载 (rc=0)\n"));
}

}  // namespace
}  // namespace tsn
