// Windows: no file-system driver ships with this build, so mounting fails with a clear status.
#include <gtest/gtest.h>

#include "platform/fsp/FspExtensions.h"
#include "platform/fsp/WinFsp.h"

namespace tsn {
namespace {

TEST(FspUnavailableTest, CreatingAFileSystemFailsAndTheRestIsHarmless) {
  FSP_FSCTL_VOLUME_PARAMS params{};
  FSP_FILE_SYSTEM_INTERFACE table{};
  FSP_FILE_SYSTEM* fileSystem = reinterpret_cast<FSP_FILE_SYSTEM*>(&params);
  EXPECT_EQ(FspFileSystemCreate(FSP_FSCTL_DISK_DEVICE_NAME, &params, &table, &fileSystem),
            STATUS_DLL_NOT_FOUND);
  EXPECT_EQ(fileSystem, nullptr);
  EXPECT_EQ(FspFileSystemSetMountPointEx(nullptr, nullptr, nullptr), STATUS_DLL_NOT_FOUND);
  FspFileSystemStopDispatcher(nullptr);
  FspFileSystemRemoveMountPoint(nullptr);
  FspFileSystemDelete(nullptr);
  FspDebugLogSetHandle(sys::FspStandardErrorHandle());
  sys::FspSetFileInfoQuery(nullptr, nullptr);
}

}  // namespace
}  // namespace tsn
