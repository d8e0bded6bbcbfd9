// Windows: the driver interface of WinFsp.h served by the installed WinFsp library. Each function
// forwards to the library's export of the same name, found when the library was loaded; the
// records and the callback table already have the library's layout (WinFsp.h).
#include <io.h>

#include <cstdio>
#include <string>

#include "platform/ConsoleOutput.h"
#include "platform/fsp/DirInfoPage.h"
#include "platform/fsp/FspExtensions.h"
#include "platform/fsp/WinFsp.h"
#include "platform/fsp/win32/WinFspLibrary.h"

namespace {

using tsn::sys::winfsp::Export;

// The loaded library's export, as the function type the library defines for it; null while the
// library is not loaded.
template <class Function>
Function Bound(Export which) {
  return reinterpret_cast<Function>(tsn::sys::winfsp::Function(which));
}

using CreateFn = NTSTATUS (*)(PWSTR, const FSP_FSCTL_VOLUME_PARAMS*, const FSP_FILE_SYSTEM_INTERFACE*,
                              FSP_FILE_SYSTEM**);
using SetMountPointFn = NTSTATUS (*)(FSP_FILE_SYSTEM*, PWSTR, PVOID);
using StartFn = NTSTATUS (*)(FSP_FILE_SYSTEM*, ULONG);
using FileSystemFn = VOID (*)(FSP_FILE_SYSTEM*);
using AddDirInfoFn = BOOLEAN (*)(FSP_FSCTL_DIR_INFO*, PVOID, ULONG, PULONG);
using SetHandleFn = VOID (*)(HANDLE);

}  // namespace

NTSTATUS FspFileSystemCreate(PCWSTR DevicePath, const FSP_FSCTL_VOLUME_PARAMS* VolumeParams,
                             const FSP_FILE_SYSTEM_INTERFACE* Interface,
                             FSP_FILE_SYSTEM** PFileSystem) {
  if (PFileSystem == nullptr) return STATUS_INVALID_PARAMETER;
  *PFileSystem = nullptr;
  std::string err;
  if (!tsn::sys::FspDriverAvailable(err)) {
    tsn::sys::WriteErr("[tessarine] " + err + "\n");
    std::fflush(stderr);
    return STATUS_DLL_NOT_FOUND;
  }
  // The library takes the device name as a writable pointer but only reads it.
  return Bound<CreateFn>(Export::kFileSystemCreate)(const_cast<PWSTR>(DevicePath), VolumeParams,
                                                    Interface, PFileSystem);
}

NTSTATUS FspFileSystemSetMountPointEx(FSP_FILE_SYSTEM* FileSystem, PWSTR MountPoint,
                                      PVOID SecurityDescriptor) {
  const auto function = Bound<SetMountPointFn>(Export::kSetMountPointEx);
  if (function == nullptr) return STATUS_DLL_NOT_FOUND;
  return function(FileSystem, MountPoint, SecurityDescriptor);
}

VOID FspFileSystemRemoveMountPoint(FSP_FILE_SYSTEM* FileSystem) {
  if (const auto function = Bound<FileSystemFn>(Export::kRemoveMountPoint)) function(FileSystem);
}

NTSTATUS FspFileSystemStartDispatcher(FSP_FILE_SYSTEM* FileSystem, ULONG ThreadCount) {
  const auto function = Bound<StartFn>(Export::kStartDispatcher);
  if (function == nullptr) return STATUS_DLL_NOT_FOUND;
  return function(FileSystem, ThreadCount);
}

VOID FspFileSystemStopDispatcher(FSP_FILE_SYSTEM* FileSystem) {
  if (const auto function = Bound<FileSystemFn>(Export::kStopDispatcher)) function(FileSystem);
}

VOID FspFileSystemDelete(FSP_FILE_SYSTEM* FileSystem) {
  if (const auto function = Bound<FileSystemFn>(Export::kFileSystemDelete)) function(FileSystem);
}

// Before the library is loaded no file system exists to list; a listing made meanwhile (the
// file-system tests call the callbacks themselves) gets the same page from our own packing.
BOOLEAN FspFileSystemAddDirInfo(FSP_FSCTL_DIR_INFO* DirInfo, PVOID Buffer, ULONG Length,
                                PULONG PBytesTransferred) {
  if (const auto function = Bound<AddDirInfoFn>(Export::kAddDirInfo)) {
    return function(DirInfo, Buffer, Length, PBytesTransferred);
  }
  return tsn::sys::AppendDirInfo(DirInfo, Buffer, Length, PBytesTransferred);
}

VOID FspDebugLogSetHandle(HANDLE Handle) {
  if (const auto function = Bound<SetHandleFn>(Export::kDebugLogSetHandle)) function(Handle);
}

namespace tsn::sys {

bool FspDriverAvailable(std::string& err) { return winfsp::Load(err); }

HANDLE FspStandardErrorHandle() {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
}

// WinFsp asks none of the questions these answer on Linux.
void FspSetFileInfoQuery(FSP_FILE_SYSTEM* /*fileSystem*/, FspFileInfoQuery /*query*/) {}

void FspSetFileWriteBack(FSP_FILE_SYSTEM* /*fileSystem*/, FspFileWriteBack /*writeBack*/) {}

void FspSetDirectoryLister(FSP_FILE_SYSTEM* /*fileSystem*/, FspDirectoryLister /*lister*/) {}

void FspSetRemovalCheck(FSP_FILE_SYSTEM* /*fileSystem*/, FspRemovalCheck /*check*/) {}

void FspSetCaseSensitiveNames(FSP_FILE_SYSTEM* /*fileSystem*/, BOOLEAN /*caseSensitive*/) {}

void FspSetVolumeSource(FSP_FILE_SYSTEM* /*fileSystem*/, const std::u16string& /*folder*/) {}

}  // namespace tsn::sys
