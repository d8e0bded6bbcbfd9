// Ending a mount of the built tessarine-cli while a program still has a file open on the drive:
// Ctrl+C lets that file be written to its end and closed; a second Ctrl+C, or the end of the
// wait, ends the drive at once, and the last line and the exit code 1 say so. The volume is
// listed under its backing folder's absolute path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/MountInfo.h"
#include "tests/cli/posix/CliTerminalFixture.h"

namespace tsn {
namespace {

using test::CliMount;
using test::IsAnsweringMount;
using testing::EndsWith;
using testing::HasSubstr;

const char kGraceful[] = "\n收到退出信号，正在优雅卸载…\n";
const std::string kMiB(1 << 20, 'x');
const std::string kForcedEnd = "⛔ 已强制卸载：仍在进行的读写已被中断，未保存的修改可能丢失\n";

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
  ASSERT_TRUE(program->WaitFor("仍有文件在这个盘上打开：等它们关闭后卸载（最多 10 秒；再按一次 Ctrl+C "
                               "立即强制卸载）…\n"))
      << program->Output();
  program->Signal(SIGINT);
  EXPECT_EQ(program->Wait(std::chrono::seconds(20)), 1) << program->Output();
  EXPECT_THAT(program->Output(),
              EndsWith("\n再次收到退出信号，立即强制卸载（仍在进行的读写将被中断）…\n" + kForcedEnd));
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
              EndsWith("等了 10 秒仍有文件打开，强制卸载（它们的读写被中断）…\n" + kForcedEnd));
  EXPECT_FALSE(WriteAll(fd, kMiB));
  ::close(fd);
}

}  // namespace
}  // namespace tsn
