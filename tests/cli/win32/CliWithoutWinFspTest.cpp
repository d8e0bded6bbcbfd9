// Windows: the built tessarine-cli on a machine without WinFsp. It starts (the library is loaded
// only when a mount creates its file system), and the mount then fails with the message that
// WinFsp is missing on the standard error stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/Utf.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

using testing::HasSubstr;

// Sends what the programs started meanwhile write to their standard error stream into a file
// (they inherit this process's standard error handle), and gives it back.
class CapturedErrors {
 public:
  explicit CapturedErrors(const std::u16string& path) : path_(path), saved_(GetStdHandle(STD_ERROR_HANDLE)) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    file_ = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (file_ != INVALID_HANDLE_VALUE) SetStdHandle(STD_ERROR_HANDLE, file_);
  }
  ~CapturedErrors() { Restore(); }
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;

  std::string Text() {
    Restore();
    std::string text;
    HANDLE in = CreateFileW(reinterpret_cast<const wchar_t*>(path_.c_str()), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(in);
    return text;
  }

 private:
  void Restore() {
    if (file_ == INVALID_HANDLE_VALUE) return;
    SetStdHandle(STD_ERROR_HANDLE, saved_);
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

  std::u16string path_;
  HANDLE saved_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST(CliWithoutWinFspTest, StartsAndFailsTheMountWithTheMessage) {
  test::TempDir dir;
  const std::string backing = dir.Native() + "\\backing";
  CapturedErrors errors(dir.Child(u"stderr.txt"));
  const test::ProgramResult mount =
      test::RunProgram(TSN_CLI_PATH, {"mount", backing, "X:", "--passthrough"}, 60);
  const std::string stderrText = errors.Text();
  EXPECT_EQ(mount.exitCode, 1);
  EXPECT_THAT(mount.output, HasSubstr("挂载 " + backing + " -> X: (直通)"));
  EXPECT_THAT(stderrText, HasSubstr("[tessarine] WinFsp 未安装："));
  EXPECT_THAT(stderrText, HasSubstr("winfsp-x64.dll"));
  EXPECT_THAT(stderrText, HasSubstr("[tessarine] Mount 失败: NTSTATUS=0xc0000135"));
}

}  // namespace
}  // namespace tsn
