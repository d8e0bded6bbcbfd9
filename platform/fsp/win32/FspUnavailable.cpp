// Windows: this build carries no file-system driver, so a volume cannot be created or mounted.
// Everything else links and answers harmlessly.
#include <io.h>

#include <cstdio>

#include "platform/ConsoleOutput.h"
#include "platform/fsp/FspExtensions.h"
#include "platform/fsp/WinFsp.h"

namespace {

NTSTATUS ReportUnavailable() {
  tsn::sys::WriteErr("[tessarine] WinFsp 未安装：此版本不含 WinFsp 驱动，无法挂载加密盘。\n");
  std::fflush(stderr);
  return STATUS_DLL_NOT_FOUND;
}

}  // namespace

NTSTATUS FspFileSystemCreate(PCWSTR /*DevicePath*/, const FSP_FSCTL_VOLUME_PARAMS* /*VolumeParams*/,
                             const FSP_FILE_SYSTEM_INTERFACE* /*Interface*/,
                             FSP_FILE_SYSTEM** PFileSystem) {
  if (PFileSystem != nullptr) *PFileSystem = nullptr;
  return ReportUnavailable();
}

NTSTATUS FspFileSystemSetMountPointEx(FSP_FILE_SYSTEM* /*FileSystem*/, PWSTR /*MountPoint*/,
                                      PVOID /*SecurityDescriptor*/) {
  return ReportUnavailable();
}

VOID FspFileSystemRemoveMountPoint(FSP_FILE_SYSTEM* /*FileSystem*/) {}

NTSTATUS FspFileSystemStartDispatcher(FSP_FILE_SYSTEM* /*FileSystem*/, ULONG /*ThreadCount*/) {
  return STATUS_INVALID_DEVICE_REQUEST;
}

VOID FspFileSystemStopDispatcher(FSP_FILE_SYSTEM* /*FileSystem*/) {}

VOID FspFileSystemDelete(FSP_FILE_SYSTEM* /*FileSystem*/) {}

VOID FspDebugLogSetHandle(HANDLE /*Handle*/) {}

namespace tsn::sys {

HANDLE FspStandardErrorHandle() {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
}

void FspSetFileInfoQuery(FSP_FILE_SYSTEM* /*fileSystem*/, FspFileInfoQuery /*query*/) {}

void FspSetFileWriteBack(FSP_FILE_SYSTEM* /*fileSystem*/, FspFileWriteBack /*writeBack*/) {}

void FspSetDirectoryLister(FSP_FILE_SYSTEM* /*fileSystem*/, FspDirectoryLister /*lister*/) {}

}  // namespace tsn::sys
