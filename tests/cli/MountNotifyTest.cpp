// The console's last line of a mount, by the file system's result.
#include <gtest/gtest.h>

#include <string>

#include "cli/MountNotify.h"

namespace tsn {
namespace {

TEST(MountNotify, TheLastLineSaysHowTheDriveEnded) {
  const struct {
    long long result;
    std::string line;
  } cases[] = {
      {0, "已卸载 (rc=0)\n"},
      {1, ""},  // nothing was mounted: the failure has been told already
      {2, "已卸载 (rc=2)\n"},
      {kUnmountedDriveLost,
       "⛔ 驱动器已丢失：这个盘被外部结束了（WinFsp 的服务或驱动被停止，或 FUSE 连接被中断、"
       "被强制卸载）；已写到盘上的内容已写回后备目录，仍在用它的程序此后的读写都已失败，"
       "它们尚未写入的修改已丢失\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(MountEventText(MountEvent::Unmounted, std::string(), c.result), c.line);
  }
}

}  // namespace
}  // namespace tsn
