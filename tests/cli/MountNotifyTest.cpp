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
       "⛔ 驱动器已丢失：驱动结束了这个盘（WinFsp 的服务或驱动被停止，或 FUSE 连接中断）；"
       "仍打开的文件已写回，此后对它的读写都已失败\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(MountEventText(MountEvent::Unmounted, std::string(), c.result), c.line);
  }
}

}  // namespace
}  // namespace tsn
