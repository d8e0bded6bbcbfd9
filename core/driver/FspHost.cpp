// One mount of a file system through the driver.
#include <cassert>
#include <cstring>

#include "core/driver/FspAdapter.h"
#include "platform/fsp/FileTime.h"
#include "platform/fsp/FspExtensions.h"

namespace Fsp {
namespace {

constexpr UINT32 kVolumeSerialNumber = 0x5A51564C;
constexpr UINT32 kFileInfoTimeoutMs = 1000;
constexpr char16_t kFileSystemName[] = u"Tessarine";

}  // namespace

FSP_FSCTL_VOLUME_PARAMS FileSystemHost::VolumeParams(UINT64 creationTime) {
  FSP_FSCTL_VOLUME_PARAMS params;
  std::memset(&params, 0, sizeof params);
  params.Version = 0;
  params.SectorSize = 4096;
  params.SectorsPerAllocationUnit = 1;
  params.VolumeCreationTime = creationTime;
  params.VolumeSerialNumber = kVolumeSerialNumber;
  params.FileInfoTimeout = kFileInfoTimeoutMs;
  params.CasePreservedNames = 1;
  params.UnicodeOnDisk = 1;
  params.PostCleanupWhenModifiedOnly = 1;
  params.PassQueryDirectoryPattern = 1;
  params.FlushAndPurgeOnCleanup = 1;
  params.UmFileContextIsUserContext2 = 1;
  // At most 15 units, so that the name keeps its terminating zero.
  for (size_t i = 0; i + 1 < FSP_FSCTL_VOLUME_FSNAME_UNITS && kFileSystemName[i] != 0; ++i) {
    params.FileSystemName[i] = kFileSystemName[i];
  }
  return params;
}

// The library's RemoveMountPoint and Delete do not stop a dispatcher that runs: whoever started
// it has waited for its end (DispatcherStopped) before the host ends. A dispatcher that ended by
// itself (the driver stopped the file system) is stopped here all the same, first: its threads
// are joined and its handles closed only by the library's stop.
FileSystemHost::~FileSystemHost() {
  FSP_FILE_SYSTEM* fileSystem;
  {
    std::lock_guard<std::mutex> guard(lock_);
    StopDispatcherLocked();
    fileSystem = fspFileSystem_;
    fspFileSystem_ = nullptr;
    assert(!dispatcherStarted_ || fileSystem_.DispatcherStopped().IsSet());
  }
  if (fileSystem != nullptr) {
    FspFileSystemRemoveMountPoint(fileSystem);
    FspFileSystemDelete(fileSystem);
  }
}

NTSTATUS FileSystemHost::Mount(PWSTR mountPoint, PVOID securityDescriptor, ULONG debugLog,
                               const std::u16string& source) {
  if (FileSystem() != nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  const FSP_FSCTL_VOLUME_PARAMS params = VolumeParams(tsn::sys::FileTimeNow());
  FSP_FILE_SYSTEM* created = nullptr;
  NTSTATUS status =
      FspFileSystemCreate(FSP_FSCTL_DISK_DEVICE_NAME, &params, fileSystem_.Interface(), &created);
  if (!NT_SUCCESS(status)) return status;
  created->UserContext = &fileSystem_;
  if (debugLog != 0) {
    FspDebugLogSetHandle(tsn::sys::FspStandardErrorHandle());
    created->DebugLog = debugLog;
  }
  if (!source.empty()) tsn::sys::FspSetVolumeSource(created, source);
  status = FspFileSystemSetMountPointEx(created, mountPoint, securityDescriptor);
  if (!NT_SUCCESS(status)) {
    FspFileSystemDelete(created);
    return status;
  }
  std::lock_guard<std::mutex> guard(lock_);
  fspFileSystem_ = created;
  return status;
}

FSP_FILE_SYSTEM* FileSystemHost::FileSystem() {
  std::lock_guard<std::mutex> guard(lock_);
  return fspFileSystem_;
}

NTSTATUS FileSystemHost::StartDispatcher(ULONG threadCount) {
  std::lock_guard<std::mutex> guard(lock_);
  if (fspFileSystem_ == nullptr || dispatcherStarted_) return STATUS_INVALID_DEVICE_REQUEST;
  const NTSTATUS status = FspFileSystemStartDispatcher(fspFileSystem_, threadCount);
  if (!NT_SUCCESS(status)) return status;
  dispatcherStarted_ = true;
  if (stopRequested_.load()) StopDispatcherLocked();
  return status;
}

void FileSystemHost::RequestStop() {
  stopRequested_.exchange(true);
  std::lock_guard<std::mutex> guard(lock_);
  StopDispatcherLocked();
}

void FileSystemHost::StopDispatcherLocked() {
  if (fspFileSystem_ == nullptr || !dispatcherStarted_ || dispatcherStopped_) return;
  dispatcherStopped_ = true;
  FspFileSystemStopDispatcher(fspFileSystem_);
}

}  // namespace Fsp
