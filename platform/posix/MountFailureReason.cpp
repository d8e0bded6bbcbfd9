// Why a mount failed, said after its status number: here the driver is FUSE, and a Windows
// status number alone tells the user nothing.
#include "platform/MountPoint.h"
#include "platform/fsp/WinFsp.h"

namespace tsn::sys {

std::string MountFailureReason(uint32_t status) {
  switch (static_cast<NTSTATUS>(status)) {
    case STATUS_OBJECT_NAME_NOT_FOUND: return "（挂载点不存在）";
    case STATUS_OBJECT_PATH_NOT_FOUND: return "（挂载点所在的文件夹不存在）";
    case STATUS_OBJECT_NAME_COLLISION: return "（挂载点已被占用：已有文件系统挂载在此）";
    case STATUS_NOT_A_DIRECTORY: return "（挂载点不是文件夹）";
    case STATUS_OBJECT_NAME_INVALID: return "（挂载点名称无效）";
    case STATUS_ACCESS_DENIED: return "（无权访问挂载点）";
    case STATUS_NO_SUCH_DEVICE:
      return "（/dev/fuse 不可用：请安装 fuse3，并让当前用户可以读写 /dev/fuse）";
    case STATUS_UNSUCCESSFUL: return "（FUSE 拒绝了挂载）";
    default: return {};
  }
}

}  // namespace tsn::sys
